// Which URLs the page may open in the system browser.
#pragma once

#include <string_view>

namespace morvex::host {

// True when the URL matches ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ : one of
// the prefixes, a word character (ASCII letter, digit or '_') right after it,
// and at least one more character on the same line.
bool matches_open_pattern(std::string_view url);

}  // namespace morvex::host
