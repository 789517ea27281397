// Checks on the parts of a request that the HTTP layer would refuse to send.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvex::transport {

// An HTTP token (RFC 9110 tchar+): method names and header names.
bool is_token(std::string_view s);

// A header value may hold any byte but controls other than tab (and DEL).
bool is_valid_header_value(std::string_view s);

// The first header that cannot be sent, as a short description, if any.
std::optional<std::string> header_problem(
    const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace morvex::transport
