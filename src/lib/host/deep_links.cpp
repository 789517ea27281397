/*
 * Decides whether a command-line argument is a deep link by parsing it as an absolute URL and
 * comparing its scheme, then keeps the launch links behind a mutex for the page to read.
 * absolute_url_scheme reads the scheme and, when "//" follows it, hands the authority to
 * valid_authority, which checks a bracketed address or a host name and the port.
 */
#include "host/deep_links.h"

#include <algorithm>
#include <cctype>

#include "host/config.h"

namespace morvex::host {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Code points that may not appear in a host name.
bool is_forbidden_host_char(char c) {
  static constexpr std::string_view kForbidden = " #/:<>?@[\\]^|";
  return kForbidden.find(c) != std::string_view::npos;
}

bool valid_port(std::string_view port) {
  // An empty port counts as valid, so "host:" passes. The five-digit limit keeps stoi in range,
  // and the numeric test then rejects values such as "70000".
  if (port.empty()) return true;
  if (port.size() > 5 || !std::all_of(port.begin(), port.end(), is_digit)) return false;
  return std::stoi(std::string(port)) <= 65535;
}

bool valid_authority(std::string_view authority) {
  // Everything up to the last '@' is user info and is not checked.
  size_t at = authority.rfind('@');
  std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  // A bracketed address such as "[::1]:8080" allows only hex digits, ':' and '.' inside, and after
  // the ']' either nothing or ':' and a port.
  if (!host_port.empty() && host_port.front() == '[') {
    size_t close = host_port.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view inside = host_port.substr(1, close - 1);
    if (inside.empty() || !std::all_of(inside.begin(), inside.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        })) {
      return false;
    }
    std::string_view rest = host_port.substr(close + 1);
    if (rest.empty()) return true;
    return rest.front() == ':' && valid_port(rest.substr(1));
  }
  // The last colon splits off the port: in "example.org:443", "443" is checked as the port and
  // "example.org" against the forbidden characters.
  size_t colon = host_port.rfind(':');
  std::string_view host = colon == std::string_view::npos ? host_port : host_port.substr(0, colon);
  if (colon != std::string_view::npos && !valid_port(host_port.substr(colon + 1))) return false;
  return std::none_of(host.begin(), host.end(), is_forbidden_host_char);
}

}  // namespace

std::optional<std::string> absolute_url_scheme(std::string_view text) {
  if (text.empty() || !is_alpha(text.front())) return std::nullopt;
  // A space or control character anywhere in the text rejects it, not only one inside the scheme.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  size_t i = 1;
  while (i < text.size() && (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' ||
                             text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  if (i >= text.size() || text[i] != ':') return std::nullopt;
  std::string scheme(text.substr(0, i));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string_view rest = text.substr(i + 1);
  // The authority runs up to the first '/', '?' or '#'. Without "//" after the colon, nothing past
  // the scheme is checked.
  if (rest.substr(0, 2) == "//") {
    std::string_view after = rest.substr(2);
    size_t end = after.find_first_of("/?#");
    if (!valid_authority(after.substr(0, end))) return std::nullopt;
  }
  return scheme;
}

std::optional<std::string> deep_link_from_args(const std::vector<std::string>& argv) {
  if (argv.size() < 2) return std::nullopt;
  const std::string& first = argv[1];
  auto scheme = absolute_url_scheme(first);
  if (!scheme || *scheme != kDeepLinkScheme) return std::nullopt;
  return first;
}

void LaunchDeepLinks::replace(std::string url) {
  std::lock_guard lock(mutex_);
  // The list always holds only the newest link.
  urls_ = std::vector<std::string>{std::move(url)};
}

std::optional<std::vector<std::string>> LaunchDeepLinks::current() const {
  std::lock_guard lock(mutex_);
  // The list is copied under the lock so callers use it without holding the mutex. nullopt means
  // no link was ever set, and to_json turns that into JSON null.
  return urls_;
}

nlohmann::json LaunchDeepLinks::to_json() const {
  auto urls = current();
  if (!urls) return nullptr;
  return *urls;
}

}  // namespace morvex::host
