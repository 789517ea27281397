/*
 * Searches a received mail's subject and body for a verification code. strip_links first looks for
 * a code named in a URL query parameter and then blanks out every URL. find_verification_code then
 * finds keyword positions in a lower-cased copy. It scans a byte window after each keyword, then a
 * window before each, through first_token. code_shape and joined decide which tokens count.
 */
#include "core/mail/codes.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace morvex::service::mail {

namespace {

bool alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool digit(char c) { return c >= '0' && c <= '9'; }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// All-digit tokens of 4 to 8 pass, except 4-digit ones starting with 19 or 20: "1234" passes,
// "2024" does not. Mixed tokens need capitals or digits only, at least 6 long, with at least 2
// digits: "AB12CD" passes, "ab12cd" does not.
bool code_shape(std::string_view t) {
  if (t.size() < 4 || t.size() > 8) return false;
  size_t digits = std::count_if(t.begin(), t.end(), digit);
  if (digits == t.size()) {
    if (t.size() == 4 && (t.substr(0, 2) == "19" || t.substr(0, 2) == "20")) return false;
    return true;
  }
  bool upper = std::all_of(t.begin(), t.end(), [](char c) {
    return digit(c) || (c >= 'A' && c <= 'Z');
  });
  return upper && t.size() >= 6 && digits >= 2;
}

// Is the token text[b, e) joined to another number (date, time, phone, decimal)?
bool joined(std::string_view text, size_t b, size_t e) {
  auto joiner = [](char c) { return c == '-' || c == '/' || c == ':' || c == '.' || c == ' '; };
  // For example, "3456" in "12:3456" is joined by the ':' before it, and "1234" in "1234-56" is
  // joined by what follows.
  if (b >= 1 && text[b - 1] == '+') return true;
  if (b >= 2 && joiner(text[b - 1]) && digit(text[b - 2])) return true;
  if (e + 1 < text.size() && joiner(text[e]) && digit(text[e + 1])) return true;
  return false;
}

// The first code-shaped token in text[from, to).
std::string first_token(std::string_view text, size_t from, size_t to) {
  to = std::min(to, text.size());
  size_t i = from;
  // Do not start inside a token that began before the window.
  while (i > 0 && i < to && alnum(text[i]) && alnum(text[i - 1])) ++i;
  while (i < to) {
    if (!alnum(text[i])) {
      ++i;
      continue;
    }
    size_t e = i;
    while (e < text.size() && alnum(text[e])) ++e;
    std::string_view t = text.substr(i, e - i);
    if (code_shape(t) && !joined(text, i, e)) return std::string(t);
    i = e;
  }
  return "";
}

// URLs replaced by spaces; query parameters that name a code are reported.
std::string strip_links(std::string_view text, std::string& linked_code) {
  std::string out(text);
  for (const char* scheme : {"http://", "https://"}) {
    size_t at = 0;
    while ((at = lower_ascii(out).find(scheme, at)) != std::string::npos) {
      size_t end = at;
      while (end < out.size() && !std::isspace(static_cast<unsigned char>(out[end])) &&
             out[end] != '"' && out[end] != '<' && out[end] != '>' && out[end] != ')') {
        ++end;
      }
      std::string url = out.substr(at, end - at);
      size_t q = url.find('?');
      // Only the first named parameter across all links is kept; for example, "?a=1&code=AB12"
      // gives "AB12", and parsing stops at '#'.
      while (linked_code.empty() && q != std::string::npos) {
        size_t amp = url.find_first_of("&#", q + 1);
        std::string pair = url.substr(q + 1, amp == std::string::npos ? std::string::npos
                                                                      : amp - q - 1);
        size_t eq = pair.find('=');
        if (eq != std::string::npos) {
          std::string key = lower_ascii(pair.substr(0, eq));
          std::string value = pair.substr(eq + 1);
          static const char* names[] = {"code", "otp", "pin", "passcode", "verification_code",
                                        "verify_code"};
          bool named = std::any_of(std::begin(names), std::end(names),
                                   [&](const char* n) { return key == n; });
          if (named && value.size() >= 4 && value.size() <= 8 &&
              std::all_of(value.begin(), value.end(), alnum)) {
            linked_code = value;
          }
        }
        q = amp == std::string::npos || url[amp] == '#' ? std::string::npos : amp;
      }
      // The URL is overwritten with spaces, so numbers inside it can never be picked as codes
      // later.
      std::fill(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(end), ' ');
      at = end;
    }
  }
  return out;
}

}  // namespace

std::string find_verification_code(std::string_view subject, std::string_view body) {
  std::string linked;
  std::string text = strip_links(std::string(subject) + "\n" + std::string(body), linked);
  // A code taken from a link takes precedence over any keyword match.
  if (!linked.empty()) return linked;
  std::string low = lower_ascii(text);
  static const char* keywords[] = {"code",   "otp",    "passcode", "pin",    "one-time",
                                   "验证码", "校验码", "动态码",   "确认码", "安全码",
                                   "驗證碼"};
  struct Hit {
    size_t at, len;
  };
  std::vector<Hit> hits;
  for (const char* k : keywords) {
    std::string_view kw(k);
    bool ascii = static_cast<unsigned char>(kw[0]) < 0x80;
    for (size_t at = low.find(kw); at != std::string::npos; at = low.find(kw, at + 1)) {
      // An English keyword must stand as a word ("pin" is not in "shopping").
      if (ascii && ((at > 0 && alnum(low[at - 1])) ||
                    (at + kw.size() < low.size() && alnum(low[at + kw.size()]) &&
                     low[at + kw.size()] != 's'))) {
        continue;
      }
      hits.push_back({at, kw.size()});
    }
  }
  // Hits are sorted by position, so the earliest keyword's window is tried first.
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.at < b.at; });
  // Windows in bytes: Chinese characters take three.
  for (const Hit& h : hits) {
    // The after-window is 75 bytes and the before-window 45; every after-window is tried before
    // any before-window.
    std::string after = first_token(text, h.at + h.len, h.at + h.len + 75);
    if (!after.empty()) return after;
  }
  for (const Hit& h : hits) {
    std::string before = first_token(text, h.at > 45 ? h.at - 45 : 0, h.at);
    if (!before.empty()) return before;
  }
  return "";
}

}  // namespace morvex::service::mail
