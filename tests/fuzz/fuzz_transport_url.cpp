// URL parsing and the transport rule. Invariants:
//  - nothing the rule accepts has a scheme other than https or a host other
//    than the domain or its "www." host;
//  - libcurl, which makes the connection, reads the same scheme, host and port
//    out of the URL the transport hands it;
//  - an accepted URL's normalised form parses to itself.
#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "transport/rule.h"
#include "transport/url.h"

namespace {

using morvex::transport::check_url;
using morvex::transport::parse_url;

std::string curl_part(CURLU* h, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(h, part, &value, 0) != CURLUE_OK) return "";
  std::string out(value);
  curl_free(value);
  return out;
}

void check(std::string_view input, std::string_view domain) {
  auto url = check_url(input, domain);
  if (!url.ok()) return;
  const std::string& host = url->host;
  const std::string www = "www." + std::string(domain);
  if (url->scheme != "https" || (host != domain && host != www)) std::abort();

  const std::string wire = url->href_without_fragment();
  CURLU* h = curl_url();
  if (curl_url_set(h, CURLUPART_URL, wire.c_str(), 0) == CURLUE_OK) {
    std::string curl_host = curl_part(h, CURLUPART_HOST);
    for (char& c : curl_host)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (curl_part(h, CURLUPART_SCHEME) != "https" || curl_host != host) std::abort();
    std::string port = curl_part(h, CURLUPART_PORT);
    std::string ours = url->port ? std::to_string(*url->port) : "";
    if (port != ours) std::abort();
  }
  curl_url_cleanup(h);

  auto again = parse_url(url->href());
  if (!again.ok() || again->href() != url->href()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input, "morvex.ai");
  check(input, "localhost");
  // The same input behind the scheme and the allowed host, so the fuzzer
  // spends its time on what follows them.
  check("https://morvex.ai" + std::string(input), "morvex.ai");
  check("https://www." + std::string(input), "morvex.ai");
  return 0;
}
