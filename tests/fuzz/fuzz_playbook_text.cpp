// The words of a scenario search. Invariants:
//  - every word is a piece of the lower-cased text itself, at least two characters
//    long, well-formed UTF-8, and holds no space, ASCII punctuation or upper-case
//    ASCII letter;
//  - reading the same text again gives the same words.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/playbook_text.h"

namespace {

namespace pb = morvex::service::playbooks;

size_t code_points(const std::string& s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = s[i];
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) std::abort();
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) std::abort();
    }
    i += len;
    ++n;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto words = pb::tokenize(text);
  std::string lowered = pb::lower_ascii(text);
  for (const auto& w : words) {
    if (lowered.find(w) == std::string::npos) std::abort();
    if (code_points(w) < 2) std::abort();
    for (unsigned char ch : w) {
      if (ch < 0x80 && !((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z'))) std::abort();
    }
  }
  if (pb::tokenize(text) != words) std::abort();
  return 0;
}
