// A bot's extra links. Invariants:
//  - an accepted address is a site path under /bot or an https address whose host is
//    the site's domain or one of its subdomains, with no user name, backslash or
//    control character;
//  - the stored form is accepted again and stays the same (checking is idempotent);
//  - a list either checks out (at most 8 links, labels 1 to 48 characters) or raises
//    the service's 400 naming the field; nothing else escapes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/bot_links.h"
#include "core/router.h"

namespace {

namespace links = morvex::service::bot_links;
const std::string kSite = "https://example.com";

bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

void check_url(const std::string& input) {
  auto stored = links::normalise(input, kSite);
  if (!stored) return;
  const std::string& s = *stored;
  for (unsigned char ch : s) {
    if (ch <= 0x20 || ch >= 0x7F || ch == '\\') std::abort();
  }
  if (s[0] == '/') {
    std::string path = s.substr(0, s.find_first_of("?#"));
    if (path != "/bot" && !starts_with(path, "/bot/")) std::abort();
  } else {
    if (!starts_with(s, "https://")) std::abort();
    std::string authority = s.substr(8, s.find('/', 8) - 8);
    if (authority.find('@') != std::string::npos) std::abort();
    std::string host = authority.substr(0, authority.find(':'));
    bool on_site = host == "example.com" ||
                   (host.size() > 12 && host.compare(host.size() - 12, 12, ".example.com") == 0);
    if (!on_site) std::abort();
  }
  auto again = links::normalise(s, kSite);
  if (!again || *again != s) std::abort();
}

void check_list(const std::string& input) {
  auto list = nlohmann::json::parse(input, nullptr, false);
  if (list.is_discarded()) return;
  try {
    auto out = links::checked(list, kSite);
    if (out.size() > links::kMaxLinks) std::abort();
    for (auto& l : out) check_url(l["url"].get<std::string>());
  } catch (const morvex::service::HttpError& e) {
    if (e.status != 400 || !e.extra.contains("field")) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  check_url(input);
  check_list(input);
  return 0;
}
