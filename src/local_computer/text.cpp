#include "local_computer/text.h"

#include <cstring>
#include <vector>

namespace morvex::local_computer {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the sequence a lead byte starts and the allowed range of the
// second byte (the ranges that exclude overlong forms, surrogates and values
// above U+10FFFF). Length 0 for a byte that cannot start a sequence.
struct Lead {
  int length;
  unsigned char lo;
  unsigned char hi;
};

Lead lead_of(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// How many bytes from pos form a valid prefix of the sequence the lead byte
// announces; equals lead.length when the sequence is complete.
int valid_prefix(std::string_view s, size_t pos, const Lead& lead) {
  int k = 1;
  while (k < lead.length && pos + k < s.size()) {
    auto c = static_cast<unsigned char>(s[pos + k]);
    unsigned char lo = k == 1 ? lead.lo : 0x80;
    unsigned char hi = k == 1 ? lead.hi : 0xBF;
    if (c < lo || c > hi) break;
    ++k;
  }
  return k;
}

}  // namespace

size_t decode_one(std::string_view s, size_t pos, char32_t* out) {
  auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) {
    *out = b;
    return 1;
  }
  Lead lead = lead_of(b);
  if (lead.length == 0 || valid_prefix(s, pos, lead) != lead.length) return 0;
  char32_t c = b & (0xFF >> (lead.length + 1));
  for (int k = 1; k < lead.length; ++k) {
    c = (c << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
  }
  *out = c;
  return lead.length;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    Lead lead = lead_of(b);
    if (lead.length == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    int k = valid_prefix(s, i, lead);
    if (k == lead.length) {
      out.append(s.substr(i, k));
    } else {
      out.append(kReplacement);
    }
    i += k;
  }
  return out;
}

size_t count_chars(std::string_view utf8) {
  size_t n = 0;
  for (char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string_view take_chars(std::string_view utf8, size_t n) {
  size_t seen = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
      if (seen == n) return utf8.substr(0, i);
      ++seen;
    }
  }
  return utf8;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
  struct Piece {
    size_t pos;
    size_t len;
    bool space;
  };
  std::vector<Piece> pieces;
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    size_t len = decode_one(text, i, &c);
    bool space = len != 0 && is_unicode_space(c);
    if (len == 0) len = 1;
    pieces.push_back({i, len, space});
    i += len;
  }
  size_t first = 0;
  while (first < pieces.size() && pieces[first].space) ++first;
  size_t last = pieces.size();
  while (last > first && pieces[last - 1].space) --last;
  if (first == last) return text.substr(0, 0);
  size_t begin = pieces[first].pos;
  size_t end = pieces[last - 1].pos + pieces[last - 1].len;
  return text.substr(begin, end - begin);
}

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r: returns the message, which may or may not live in buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
  return utf8_lossy(msg) + " (os error " + std::to_string(err) + ")";
}

}  // namespace morvex::local_computer
