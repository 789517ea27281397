// An outside connector catalogue and its source address. Invariants:
//  - reading never crashes, and a refused document always says why;
//  - every accepted entry has a plain id, a known transport and status, a colour that
//    is only a colour and a homepage that is only https;
//  - an accepted document read again from its own output gives the same result;
//  - an accepted source address is https, or http on this computer, with no user part.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/connector_catalog.h"

namespace {

using morvex::service::connectors::parse_catalog;
using morvex::service::connectors::source_url_problem;

void check_catalog(const std::string& text) {
  auto got = parse_catalog(text);
  if (!got.error.empty()) {
    if (!got.catalog.is_null()) std::abort();
    return;
  }
  for (const auto& e : got.catalog["connectors"]) {
    std::string id = e["id"];
    for (char ch : id)
      if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_' || ch == '.')) std::abort();
    std::string t = e["transport"], s = e["status"];
    if (t != "oauth" && t != "secret" && t != "virtual" && t != "browser" && t != "mcp") std::abort();
    if (s != "live" && s != "soon" && s != "browser_fallback") std::abort();
    if (e.contains("brandColor") && e["brandColor"].get<std::string>()[0] != '#') std::abort();
    if (e.contains("homepage") && e["homepage"].get<std::string>().rfind("https://", 0) != 0) std::abort();
  }
  auto again = parse_catalog(got.catalog.dump());
  if (!again.error.empty() || again.catalog != got.catalog) std::abort();
}

void check_url(const std::string& url) {
  if (source_url_problem(url)) return;
  bool https = url.size() > 8 && (url[0] | 0x20) == 'h' && url.find("://") == 5;
  bool local = url.find("://127.0.0.1") != std::string::npos || url.find("://localhost") != std::string::npos ||
               url.find("://[::1]") != std::string::npos;
  if (!https && !local) std::abort();
  auto authority_end = url.find_first_of("/?#", url.find("://") + 3);
  if (url.substr(0, authority_end).find('@') != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  check_catalog(input);
  check_url(input);
  return 0;
}
