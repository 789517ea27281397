// The lane's rules in the host. Invariants:
//  - a lane URL maps to an "https://" URL with the same remainder, and only
//    then, so the transport rule always sees what the page asked for;
//  - a caller is allowed only with the app's exact origin on the app's page;
//  - no browser header (origin, cookie, host, length) ever goes out, and the
//    page always gets the app's origin, never a service's own CORS answer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/config.h"
#include "host/lane.h"
#include "host/navigation.h"

namespace {

using namespace morvex::host;

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  for (std::string uri : {std::string(input), "morvex-bot-lane://" + std::string(input)}) {
    auto target = lane_target(uri);
    if (target.ok()) {
      const std::string& t = target.value();
      if (t.rfind("https://", 0) != 0) std::abort();
      if (t.substr(8) != uri.substr(std::string("morvex-bot-lane://").size())) std::abort();
      if (t.size() <= 8 || t[8] == '/' || t[8] == '\\') std::abort();
    }
  }

  size_t cut = input.find('\n');
  std::string_view page = input.substr(0, cut);
  std::string_view origin = cut == std::string_view::npos ? "" : input.substr(cut + 1);
  if (lane_caller_allowed(page, origin) &&
      (origin != kAppOrigin || !is_app_origin(page)))
    std::abort();

  // Split the input into header pairs on ':' and '\n'.
  HeaderPairs headers;
  size_t at = 0;
  while (at < input.size()) {
    size_t end = input.find('\n', at);
    std::string_view line = input.substr(at, end == std::string_view::npos ? input.npos : end - at);
    size_t colon = line.find(':');
    headers.emplace_back(std::string(line.substr(0, colon)),
                         colon == std::string_view::npos ? "" : std::string(line.substr(colon + 1)));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  for (const auto& [name, value] : lane_request_headers(headers)) {
    std::string n = lower(name);
    if (n == "origin" || n == "cookie" || n == "host" || n == "content-length" || n == "referer")
      std::abort();
  }
  auto out = lane_response_headers(headers);
  int allow_origin = 0;
  for (const auto& [name, value] : out) {
    std::string n = lower(name);
    if (n == "set-cookie" || n == "transfer-encoding" || n == "content-length") std::abort();
    if (n == "access-control-allow-origin") {
      ++allow_origin;
      if (value != kAppOrigin) std::abort();
    }
  }
  if (allow_origin != 1) std::abort();
  (void)lane_preflight("OPTIONS", headers);
  return 0;
}
