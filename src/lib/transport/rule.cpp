/*
 * Applies the transport rule. domain_of_origin derives the one allowed domain from an origin
 * string, and check_url parses a URL and admits it only when rule_allows matches its scheme and
 * host against that domain.
 */
#include "transport/rule.h"

namespace morvex::transport {

morvex::Result<std::string> domain_of_origin(std::string_view origin) {
  auto url = parse_url(origin);
  if (!url) return morvex::fail("service origin: " + url.error());
  if (url->host_kind != HostKind::kDomain) return morvex::fail("service origin has no domain");
  std::string host = url->host;
  if (host.size() > 4 && host.compare(0, 4, "www.") == 0) host.erase(0, 4);
  return host;
}

bool rule_allows(const Url& url, std::string_view domain) {
  // An empty domain refuses everything, which is what an origin that failed to parse leaves
  // behind.
  if (domain.empty() || url.scheme != "https" || url.host_kind != HostKind::kDomain) return false;
  const std::string& host = url.host;
  if (host == domain) return true;
  return host.size() == domain.size() + 4 && host.compare(0, 4, "www.") == 0 &&
         host.compare(4, std::string::npos, domain) == 0;
}

morvex::Result<Url> check_url(std::string_view url, std::string_view domain) {
  auto parsed = parse_url(url);
  // Parser errors are returned unchanged; only a rule failure becomes kRuleRefusal.
  if (!parsed) return parsed;
  if (!rule_allows(parsed.value(), domain)) return morvex::fail(kRuleRefusal);
  return parsed;
}

}  // namespace morvex::transport
