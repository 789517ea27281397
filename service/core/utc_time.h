// Reading back the UTC times the service writes ("2026-05-01T10:00:00.000Z").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace morvex::service {

// Milliseconds since the epoch of "YYYY-MM-DDTHH:MM:SS[.fraction]Z"; nothing for any
// other text (no other zone, no missing part, no field out of its range).
std::optional<int64_t> parse_utc(const std::string& text);

}  // namespace morvex::service
