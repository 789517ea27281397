#include "host/open_pattern.h"

#include <array>

namespace morvex::host {

namespace {

bool is_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool matches_open_pattern(std::string_view url) {
  // Prefixes are matched exactly, letter case included, as the pattern does.
  static constexpr std::array<std::string_view, 4> kPrefixes = {"mailto:", "tel:", "http://",
                                                                "https://"};
  for (std::string_view prefix : kPrefixes) {
    if (url.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = url.substr(prefix.size());
    // \w+ then .+ : the first word character, then one more character that
    // is not a line break ('.' does not match '\n').
    return rest.size() >= 2 && is_word(rest[0]) && rest[1] != '\n';
  }
  return false;
}

}  // namespace morvex::host
