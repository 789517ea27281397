/*
 * Applies the lane's rules as plain string work: lane_target maps a lane URL to its HTTPS URL,
 * lane_caller_allowed decides who may use the lane, and the header functions filter each direction
 * and answer CORS preflights. Header names are compared after ASCII lower-casing.
 */
#include "host/lane.h"

#include <algorithm>
#include <array>

#include "host/config.h"
#include "host/navigation.h"

namespace morvex::host {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// The name is lower-cased before the search, so "Cookie" matches; the arrays must therefore hold
// lower-case names.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  std::string n = lower(name);
  return std::find(names.begin(), names.end(), n) != names.end();
}

constexpr std::array<std::string_view, 14> kRequestDropped = {
    "host",           "connection",     "keep-alive",  "proxy-connection", "transfer-encoding",
    "content-length", "te",             "upgrade",     "origin",           "referer",
    "cookie",         "accept-encoding", "user-agent", "expect"};

constexpr std::array<std::string_view, 9> kResponseDropped = {
    "connection", "keep-alive", "transfer-encoding", "content-length", "set-cookie",
    "set-cookie2", "access-control-allow-origin", "access-control-allow-credentials",
    "access-control-expose-headers"};

}  // namespace

morvex::Result<std::string> lane_target(std::string_view lane_uri) {
  const std::string prefix = std::string(kLaneScheme) + "://";
  if (lane_uri.size() <= prefix.size() || lower(lane_uri.substr(0, prefix.size())) != prefix)
    return morvex::fail("not a lane URL");
  std::string_view rest = lane_uri.substr(prefix.size());
  if (rest.front() == '/' || rest.front() == '\\') return morvex::fail("lane URL without a host");
  return "https://" + std::string(rest);
}

bool lane_caller_allowed(std::string_view page_uri, std::optional<std::string_view> origin) {
  // A request with no Origin header is refused, as is any origin other than the exact app origin
  // string.
  return is_app_origin(page_uri) && origin && *origin == kAppOrigin;
}

HeaderPairs lane_request_headers(const HeaderPairs& from_page) {
  HeaderPairs out;
  for (const auto& [name, value] : from_page) {
    if (listed(kRequestDropped, name)) continue;
    std::string n = lower(name);
    // Every header starting with "sec-" or "proxy-" is dropped as well; the headers that are kept
    // keep their spelling and order.
    if (n.starts_with("sec-") || n.starts_with("proxy-")) continue;
    out.emplace_back(name, value);
  }
  return out;
}

HeaderPairs lane_response_headers(const HeaderPairs& from_service) {
  HeaderPairs out;
  for (const auto& [name, value] : from_service) {
    if (listed(kResponseDropped, name)) continue;
    out.emplace_back(name, value);
  }
  // The service's own CORS headers were dropped above, so these are the only ones the page sees.
  out.emplace_back("access-control-allow-origin", std::string(kAppOrigin));
  out.emplace_back("access-control-expose-headers", "*");
  out.emplace_back("vary", "Origin");
  return out;
}

std::optional<HeaderPairs> lane_preflight(std::string_view method, const HeaderPairs& from_page) {
  if (method != "OPTIONS") return std::nullopt;
  std::optional<std::string> asked_method;
  std::string asked_headers;
  for (const auto& [name, value] : from_page) {
    std::string n = lower(name);
    // If either header is repeated, its last value wins.
    if (n == "access-control-request-method") asked_method = value;
    if (n == "access-control-request-headers") asked_headers = value;
  }
  if (!asked_method) return std::nullopt;
  // The asked method and headers are echoed back as allowed, and max-age lets the browser reuse
  // the answer for 600 seconds.
  HeaderPairs out = {{"access-control-allow-origin", std::string(kAppOrigin)},
                     {"access-control-allow-methods", *asked_method},
                     {"access-control-max-age", "600"},
                     {"vary", "Origin"}};
  if (!asked_headers.empty()) out.emplace_back("access-control-allow-headers", asked_headers);
  return out;
}

}  // namespace morvex::host
