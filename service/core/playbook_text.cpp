#include "core/playbook_text.h"

#include <cstdint>
#include <set>

namespace morvex::service::playbooks {

namespace {

const std::set<std::string> kStop = {
    "a",    "an",   "and",  "are", "as",   "at",     "be",   "by",   "can", "do",
    "for",  "from", "get",  "have", "help", "how",   "i",    "in",   "is",  "it",
    "me",   "my",   "need", "of",  "on",   "or",     "please", "so", "that", "the",
    "to",   "want", "with", "you", "your", "的",     "了",   "和",   "在",  "我",
    "我们", "要",   "想",   "帮",  "帮我", "一个",   "怎么", "如何"};

// One UTF-8 code point from `s` at `i` (advancing it); malformed bytes read as U+FFFD.
uint32_t next_code_point(const std::string& s, size_t& i) {
  unsigned char b = s[i];
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  uint32_t cp = len == 1 ? b : b & (0xFF >> (len + 1));
  for (int k = 1; k < len; ++k) {
    unsigned char cont = s[i + k];
    if ((cont & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cont & 0x3F);
  }
  i += len;
  return cp;
}

bool is_word_char(uint32_t cp) {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  // Punctuation, spaces and symbols outside ASCII that queries commonly hold.
  if (cp <= 0xBF || cp == 0xD7 || cp == 0xF7) return false;
  if (cp >= 0x2000 && cp <= 0x2BFF) return false;  // general punctuation, arrows, symbols
  if (cp >= 0x3000 && cp <= 0x303F) return false;  // CJK punctuation
  if (cp >= 0xFF00 && cp <= 0xFF0F) return false;  // full-width punctuation
  if (cp >= 0xFF1A && cp <= 0xFF20) return false;
  if (cp >= 0xFF3B && cp <= 0xFF40) return false;
  if (cp >= 0xFF5B && cp <= 0xFF65) return false;
  if (cp == 0xFFFD || cp == 0xFEFF) return false;
  return true;
}

bool is_cjk(uint32_t cp) {
  return (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0x4E00 && cp <= 0x9FFF);
}

}  // namespace

std::string lower_ascii(std::string s) {
  for (auto& ch : s) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return s;
}

std::vector<std::string> tokenize(const std::string& query) {
  std::vector<std::string> out;
  auto flush = [&](std::vector<std::string>& chars, bool cjk) {
    if (cjk) {
      for (size_t k = 0; k + 1 < chars.size(); ++k) {
        std::string piece = chars[k] + chars[k + 1];
        if (!kStop.count(piece)) out.push_back(piece);
      }
    } else if (chars.size() > 1) {
      std::string word;
      for (const auto& ch : chars) word += ch;
      if (!kStop.count(word)) out.push_back(word);
    }
    chars.clear();
  };
  std::vector<std::string> chars;
  bool cjk = false;
  size_t i = 0;
  while (i < query.size()) {
    size_t start = i;
    uint32_t cp = next_code_point(query, i);
    if (!is_word_char(cp)) {
      flush(chars, cjk);
      cjk = false;
      continue;
    }
    chars.push_back(lower_ascii(query.substr(start, i - start)));
    cjk = cjk || is_cjk(cp);
  }
  flush(chars, cjk);
  return out;
}

}  // namespace morvex::service::playbooks
