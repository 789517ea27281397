// Numbered schema migrations. Migration N is element N-1; never edit a shipped one,
// add the next number instead. PRAGMA user_version records the last one applied.
#pragma once

#include <string>
#include <vector>

namespace morvex::service {

const std::vector<std::string>& migrations();

}  // namespace morvex::service
