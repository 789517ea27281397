// Small text helpers shared by the host, the service and their standalone tools.
#pragma once

#include <string>

namespace morvex {

// The text without leading and trailing spaces, tabs and line breaks.
inline std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

}  // namespace morvex
