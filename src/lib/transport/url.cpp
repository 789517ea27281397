/*
 * Parses an absolute URL string into a `Url` record and writes it back as text. parse_url strips
 * the input and reads the scheme, then branches on the scheme: file, special (a scheme with a
 * default port), non-special with "//", absolute path, or opaque path. parse_authority splits off
 * the userinfo, host and port. parse_host sends bracketed text to the IPv6 parser, keeps
 * non-special hosts opaque, and passes special hosts through percent-decoding, IDNA (libidn2), a
 * forbidden-character check and IPv4 parsing. parse_path_query_fragment resolves dot segments and
 * percent-encodes each component, and href rebuilds the string from the stored fields.
 */
#include "transport/url.h"

#include <idn2.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace morvex::transport {
namespace {

// Each of these texts becomes the failure message of parse_url, either directly or passed up
// unchanged from the host, IPv4 and IPv6 parsers.
constexpr const char* kRelative = "relative URL without a base";
constexpr const char* kEmptyHost = "empty host";
constexpr const char* kBadPort = "invalid port number";
constexpr const char* kBadDomainChar = "invalid domain character";
constexpr const char* kBadIdna = "invalid international domain name";
constexpr const char* kBadIpv4 = "invalid IPv4 address";
constexpr const char* kBadIpv6 = "invalid IPv6 address";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects is_hex(c); OR-ing with 0x20 folds upper case to lower, e.g. 'B' (0x42) becomes 'b', and
// 'b' - 'a' + 10 gives 11.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
// ASCII-only folding: bytes at or above 0x80 pass through untouched, so UTF-8 text is never
// altered.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// parse_authority also uses this to drop a port equal to the scheme's default; a scheme with no
// default keeps any port given.
std::optional<int> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Special schemes treat a backslash as a slash, require a host (except file), decode and IDNA-map
// that host, and use the special query set.
bool special_scheme(std::string_view scheme) {
  return default_port(scheme).has_value() || scheme == "file";
}

// Percent-encode sets, each a superset of the one before where it says so.
enum class Encode { kC0, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

// Every set encodes bytes below 0x20 or above 0x7E, which covers DEL and every byte of a
// multi-byte UTF-8 sequence; the cases then add characters, kSpecialQuery, kPath and kUserinfo
// each building on the set they call.
bool needs_encoding(unsigned char c, Encode set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case Encode::kC0:
      return false;
    case Encode::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Encode::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Encode::kSpecialQuery:
      return needs_encoding(c, Encode::kQuery) || c == '\'';
    case Encode::kPath:
      return needs_encoding(c, Encode::kQuery) || c == '?' || c == '`' || c == '{' || c == '}';
    case Encode::kUserinfo:
      return needs_encoding(c, Encode::kPath) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

// Encodes one "%XX" triple per byte in upper-case hex, so "é" in UTF-8 (bytes C3 A9) becomes
// "%C3%A9"; '%' itself is never encoded, so existing escapes survive.
std::string encode(std::string_view in, Encode set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(in.size());
  for (char ch : in) {
    auto c = static_cast<unsigned char>(ch);
    if (needs_encoding(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// A '%' not followed by two hex digits, as in "%4" or "%zz", is copied literally; decoding can
// yield any byte, including NUL and '/', which the later domain checks reject.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Domains forbid, on top of the host set, every C0 control, '%' and DEL; this runs after
// percent-decoding, so "%25" in a host still fails.
bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Always returns at least one piece: "" gives {""}, "a..b" gives {"a","","b"}; the views point
// into `s`, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

// --- IPv4 -----------------------------------------------------------------

bool ends_in_number(std::string_view domain) {
  // Decides whether a special host goes to the IPv4 parser: one trailing empty label is ignored
  // ("1.2.3.4." ends in "4"), and the last label must be all digits or "0x" plus hex digits; "."
  // alone yields an empty last label and false.
  auto parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_digit(c);
  if (all_digits) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (char c : last.substr(2))
      if (!is_hex(c)) return false;
    return true;
  }
  return false;
}

// "0x" selects hex and a leading "0" selects octal: "010" is 8, "09" fails because 9 is not below
// 8, and "0x" alone reads as 0.
std::optional<uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (is_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // Clamping at 2^33 keeps the value from overflowing uint64 while staying above every limit
    // parse_ipv4 allows (at most 2^32).
    if (value > (uint64_t{1} << 33)) value = uint64_t{1} << 33;  // too large either way
  }
  return value;
}

// Up to four parts after dropping one trailing empty part; an empty part such as in "1..2" fails
// in ipv4_number.
morvex::Result<std::string> parse_ipv4(std::string_view input) {
  auto parts = split(input, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return morvex::fail(kBadIpv4);
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return morvex::fail(kBadIpv4);
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return morvex::fail(kBadIpv4);
  uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return morvex::fail(kBadIpv4);
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// --- IPv6 -----------------------------------------------------------------

morvex::Result<std::string> parse_ipv6(std::string_view in) {
  // `piece` is the next index to fill; `compress` is the index just after the "::", and the "::"
  // itself counts as one zero piece.
  std::array<uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  size_t p = 0;
  const size_t n = in.size();
  auto at = [&](size_t i) { return i < n ? in[i] : '\0'; };
  // A leading ':' must start "::"; this takes piece 0 as zero and sets compress to 1.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return morvex::fail(kBadIpv6);
    p += 2;
    compress = ++piece;
  }
  while (p < n) {
    if (piece == 8) return morvex::fail(kBadIpv6);
    // A ':' at the start of a piece is the second colon of "::", because the first was consumed
    // after the previous piece; a second "::" fails.
    if (in[p] == ':') {
      if (compress != -1) return morvex::fail(kBadIpv6);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits; a fifth, as in "12345::", reaches the final else branch and fails.
    while (length < 4 && p < n && is_hex(in[p])) {
      value = value * 16 + hex_value(in[p]);
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return morvex::fail(kBadIpv6);
      p -= length;
      if (piece > 6) return morvex::fail(kBadIpv6);
      int seen = 0;
      while (p < n) {
        int v4 = -1;
        if (seen > 0) {
          if (in[p] == '.' && seen < 4) {
            ++p;
          } else {
            return morvex::fail(kBadIpv6);
          }
        }
        if (!is_digit(at(p))) return morvex::fail(kBadIpv6);
        while (is_digit(at(p))) {
          int d = in[p] - '0';
          if (v4 == -1) {
            v4 = d;
          } else if (v4 == 0) {
            return morvex::fail(kBadIpv6);
          } else {
            v4 = v4 * 10 + d;
          }
          if (v4 > 255) return morvex::fail(kBadIpv6);
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return morvex::fail(kBadIpv6);
      break;
    } else if (at(p) == ':') {
      ++p;
      if (p >= n) return morvex::fail(kBadIpv6);
    } else if (p < n) {
      return morvex::fail(kBadIpv6);
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  // Moves the pieces after the "::" to the end. For "1::2" the pieces are [1,0,2] with compress 2,
  // and one swap gives [1,0,0,0,0,0,0,2].
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return morvex::fail(kBadIpv6);
  }
  // Serialise, compressing the first longest run of two or more zero pieces.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = (j == i) ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    // The compressed run prints "::" at the start or ":" after the previous piece's colon, so
    // [1,0,0,0,0,0,0,2] becomes "[1::2]" and all zeros become "[::]".
    if (best == i) {
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string hex;
    unsigned v = address[i];
    // Lower-case hex without leading zeros: 0x00ab prints "ab" and 0 prints "0".
    do {
      hex.insert(hex.begin(), kHex[v & 15]);
      v >>= 4;
    } while (v);
    out += hex;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// --- Hosts ----------------------------------------------------------------

struct Host {
  HostKind kind;
  std::string text;
};

// Pure-ASCII names without an "xn--" label are only lower-cased. All others go through libidn2's
// non-transitional mapping, and its output, which the caller frees, is lower-cased.
morvex::Result<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  bool punycode = false;
  for (auto label : split(domain, '.'))
    punycode = punycode || (label.size() >= 4 && iequals(label.substr(0, 4), "xn--"));
  if (ascii && !punycode) return lower(domain);
  // A NUL would cut the C string short; it is forbidden anyway.
  if (domain.find('\0') != std::string::npos) return morvex::fail(kBadDomainChar);
  char* out = nullptr;
  int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK || out == nullptr) {
    free(out);
    return morvex::fail(kBadIdna);
  }
  std::string result(out);
  free(out);
  return lower(result);
}

// The bracket test comes first, so IPv6 text never reaches percent-decoding. Special hosts are
// decoded before IDNA and the forbidden-character check, so "%2F" becomes '/' and is rejected.
// Non-special hosts stay opaque, with only control and non-ASCII bytes encoded.
morvex::Result<Host> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return morvex::fail(kBadIpv6);
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return morvex::fail(v6.error());
    return Host{HostKind::kIpv6, v6.value()};
  }
  if (!special) {
    for (char c : input)
      if (c != '%' && forbidden_host_char(static_cast<unsigned char>(c)))
        return morvex::fail(kBadDomainChar);
    return Host{HostKind::kOpaque, encode(input, Encode::kC0)};
  }
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return morvex::fail(ascii.error());
  const std::string& domain = ascii.value();
  if (domain.empty()) return morvex::fail(kEmptyHost);
  for (char c : domain)
    if (forbidden_domain_char(static_cast<unsigned char>(c))) return morvex::fail(kBadDomainChar);
  // A host whose last label is numeric must be valid IPv4: "example.123" fails instead of becoming
  // a domain.
  if (ends_in_number(domain)) {
    auto v4 = parse_ipv4(domain);
    if (!v4) return morvex::fail(v4.error());
    return Host{HostKind::kIpv4, v4.value()};
  }
  return Host{HostKind::kDomain, domain};
}

// --- Components ------------------------------------------------------------

// Reads "userinfo@host:port" from the front of `rest` and leaves `rest` at the path.
morvex::Result<bool> parse_authority(Url& url, std::string_view& rest) {
  // The authority ends at '/', '?', '#', or also '\\' for special schemes, and `rest` is left at
  // that character.
  const bool special = url.special();
  size_t end = 0;
  while (end < rest.size() && rest[end] != '/' && rest[end] != '?' && rest[end] != '#' &&
         !(special && rest[end] == '\\'))
    ++end;
  std::string_view authority = rest.substr(0, end);
  rest.remove_prefix(end);

  // The last '@' splits off the userinfo, so in "a@b@host" the userinfo "a@b" keeps its inner '@'
  // as "%40"; the username ends at the first ':'.
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    size_t colon = userinfo.find(':');
    url.username = encode(userinfo.substr(0, colon), Encode::kUserinfo);
    if (colon != std::string_view::npos)
      url.password = encode(userinfo.substr(colon + 1), Encode::kUserinfo);
    authority.remove_prefix(at + 1);
    // "user@" with nothing after it fails as an empty host.
    if (authority.empty()) return morvex::fail(kEmptyHost);
  }

  // The port starts at the first ':' outside brackets.
  bool in_brackets = false;
  size_t colon = std::string_view::npos;
  for (size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  std::string_view host_text = authority.substr(0, colon);
  if (colon != std::string_view::npos && host_text.empty()) return morvex::fail(kEmptyHost);
  if (host_text.empty()) {
    if (special) return morvex::fail(kEmptyHost);
    url.host_kind = HostKind::kEmpty;
  } else {
    auto host = parse_host(host_text, special);
    if (!host) return morvex::fail(host.error());
    url.host_kind = host->kind;
    url.host = host->text;
  }
  if (colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    long value = 0;
    // Checking after each digit stops overflow; an empty port, as in "host:", is allowed and
    // leaves the port unset.
    for (char c : port) {
      if (!is_digit(c)) return morvex::fail(kBadPort);
      value = value * 10 + (c - '0');
      if (value > 65535) return morvex::fail(kBadPort);
    }
    if (!port.empty() && default_port(url.scheme) != static_cast<int>(value))
      url.port = static_cast<int>(value);
  }
  return true;
}

// Dot segments match case-insensitively in their percent-encoded forms as well.
bool single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Reads the path, query and fragment from `rest`.
void parse_path_query_fragment(Url& url, std::string_view rest) {
  const bool special = url.special();
  size_t end = rest.find_first_of("?#");
  std::string_view path = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);

  auto is_sep = [&](char c) { return c == '/' || (special && c == '\\'); };
  if (special || !path.empty()) {
    std::vector<std::string> segments;
    size_t p = (!path.empty() && is_sep(path[0])) ? 1 : 0;
    while (true) {
      size_t q = p;
      while (q < path.size() && !is_sep(path[q])) ++q;
      std::string_view segment = path.substr(p, q - p);
      bool last = q >= path.size();
      if (double_dot(segment)) {
        if (!segments.empty()) segments.pop_back();
        if (last) segments.emplace_back();
      } else if (single_dot(segment)) {
        if (last) segments.emplace_back();
      } else {
        segments.push_back(encode(segment, Encode::kPath));
      }
      if (last) break;
      p = q + 1;
    }
    for (const auto& s : segments) {
      url.path += '/';
      url.path += s;
    }
  }

  // The query runs up to the first '#'; special schemes also encode the apostrophe.
  if (!rest.empty() && rest[0] == '?') {
    size_t hash = rest.find('#');
    url.query = encode(rest.substr(1, hash == std::string_view::npos ? hash : hash - 1),
                       special ? Encode::kSpecialQuery : Encode::kQuery);
    rest.remove_prefix(hash == std::string_view::npos ? rest.size() : hash);
  }
  // The fragment keeps any later '#' as is, since the fragment set does not encode it.
  if (!rest.empty() && rest[0] == '#') url.fragment = encode(rest.substr(1), Encode::kFragment);
}

}  // namespace

bool Url::special() const { return special_scheme(scheme); }

std::string Url::href_without_fragment() const {
  std::string out = scheme + ":";
  if (host_kind != HostKind::kNone) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
  } else if (path.size() > 1 && path[0] == '/' && path[1] == '/') {
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  if (fragment) out += "#" + *fragment;
  return out;
}

// With no base URL, input must start with a scheme: "example.com" and "/p" fail as relative, while
// "localhost:80" reads as scheme "localhost" with opaque path "80".
morvex::Result<Url> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines go anywhere.
  size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  std::string input;
  input.reserve(e - b);
  // Tabs and newlines are removed even mid-string, after the ends are trimmed of bytes up to 0x20.
  for (size_t i = b; i < e; ++i)
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') input += raw[i];

  size_t i = 0;
  if (input.empty() || !is_alpha(input[0])) return morvex::fail(kRelative);
  while (i < input.size() && (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' ||
                              input[i] == '-' || input[i] == '.'))
    ++i;
  if (i >= input.size() || input[i] != ':') return morvex::fail(kRelative);

  Url url;
  url.scheme = lower(std::string_view(input).substr(0, i));
  std::string_view rest = std::string_view(input).substr(i + 1);
  auto slash = [](char c) { return c == '/' || c == '\\'; };

  // File host text is parsed as a special host, and "localhost" leaves the host empty.
  if (url.scheme == "file") {
    // file: an optional host after two slashes; "localhost" means none.
    if (rest.size() >= 2 && slash(rest[0]) && slash(rest[1])) {
      rest.remove_prefix(2);
      size_t end = 0;
      while (end < rest.size() && !slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
      std::string_view host_text = rest.substr(0, end);
      rest.remove_prefix(end);
      url.host_kind = HostKind::kEmpty;
      if (!host_text.empty()) {
        auto host = parse_host(host_text, true);
        if (!host) return morvex::fail(host.error());
        if (host->text != "localhost") {
          url.host_kind = host->kind;
          url.host = host->text;
        }
      }
    } else {
      url.host_kind = HostKind::kEmpty;
    }
    parse_path_query_fragment(url, rest);
    return url;
  }

  if (url.special()) {
    while (!rest.empty() && slash(rest[0])) rest.remove_prefix(1);
    auto authority = parse_authority(url, rest);
    if (!authority) return morvex::fail(authority.error());
    parse_path_query_fragment(url, rest);
    return url;
  }

  if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    rest.remove_prefix(2);
    auto authority = parse_authority(url, rest);
    if (!authority) return morvex::fail(authority.error());
    parse_path_query_fragment(url, rest);
  } else if (!rest.empty() && rest[0] == '/') {
    parse_path_query_fragment(url, rest);
  } else {
    // An opaque path ("mailto:x", "data:...").
    size_t end = rest.find_first_of("?#");
    url.path = encode(rest.substr(0, end), Encode::kC0);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    Url tail;
    tail.scheme = url.scheme;
    parse_path_query_fragment(tail, rest);
    url.query = tail.query;
    url.fragment = tail.fragment;
  }
  return url;
}

}  // namespace morvex::transport
