// The words of a scenario search: lower-cased runs of letters and digits, a word that
// holds a kana or CJK character turned into its overlapping two-character pieces,
// one-character words and common words dropped.
#pragma once

#include <string>
#include <vector>

namespace morvex::service::playbooks {

std::vector<std::string> tokenize(const std::string& text);

// ASCII letters in lower case; every other byte unchanged.
std::string lower_ascii(std::string s);

}  // namespace morvex::service::playbooks
