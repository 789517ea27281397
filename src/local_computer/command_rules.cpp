// The command allowlist and the folder argument rules of "dir <folder>".
#include <array>
#include <string_view>

#include "local_computer/local_computer.h"
#include "local_computer/text.h"

namespace morvex::local_computer {
namespace {

// Punctuation refused anywhere in a dir argument; it is matched only against ASCII code points.
constexpr std::string_view kForbidden = "!%*?^\"'&|;`$><";

// True when any component split on '/' or '\\' is exactly "..", so "a\\..\\b" is refused but
// "a..b" passes. The loop runs up to i == size so the last component is checked too.
bool has_dotdot_segment(std::string_view arg) {
  size_t start = 0;
  for (size_t i = 0; i <= arg.size(); ++i) {
    if (i == arg.size() || arg[i] == '/' || arg[i] == '\\') {
      if (arg.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

// White space, control characters and the forbidden punctuation; any byte
// sequence that is not valid UTF-8 is refused too.
bool has_unsafe_char(std::string_view arg) {
  for (size_t i = 0; i < arg.size();) {
    char32_t c = 0;
    size_t len = decode_one(arg, i, &c);
    // A length of 0 from decode_one means the bytes could not be decoded, and the argument is
    // refused.
    if (len == 0) return true;
    // Catches C0 controls, DEL and the C1 range, plus Unicode spaces.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || is_unicode_space(c)) return true;
    if (c < 0x80 && kForbidden.find(static_cast<char>(c)) != std::string_view::npos) return true;
    i += len;
  }
  return false;
}

}  // namespace

bool dir_argument_allowed(std::string_view arg, const Roots& roots) {
  if (arg.empty()) return false;
  // Absolute paths are refused outright, and a leading '-' could be taken as an option rather than
  // a folder.
  if (arg.front() == '/' || arg.front() == '-') return false;
  if (has_unsafe_char(arg)) return false;
  if (has_dotdot_segment(arg)) return false;
  // The tilde is expanded only for the root test; the argument handed to the program stays as
  // written.
  return is_under_roots(expand_tilde(std::string(arg), roots), roots);
}

std::optional<std::vector<std::string>> map_command(std::string_view command_line,
                                                    const Roots& roots) {
  std::string_view line = trim_unicode_space(command_line);
  static constexpr std::array<std::string_view, 4> kPlain = {"pwd", "date", "whoami", "hostname"};
  for (auto plain : kPlain) {
    if (line == plain) return std::vector<std::string>{std::string(plain)};
  }
  // Only "dir" followed by one ASCII space qualifies; a bare "dir" or "DIR x" falls through to
  // nullopt.
  if (line.substr(0, 4) == "dir ") {
    std::string_view arg = trim_unicode_space(line.substr(4));
    if (dir_argument_allowed(arg, roots)) {
      return std::vector<std::string>{"dir", std::string(arg)};
    }
  }
  return std::nullopt;
}

}  // namespace morvex::local_computer
