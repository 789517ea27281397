// Rules of the streaming lane as the host applies them, without GTK types: the
// lane's own URL scheme, who may call it, which request headers go out and
// which response headers the page sees. The exchange itself is the
// transport's (transport/lane.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace morvex::host {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// A lane URL is the HTTPS URL it stands for with this scheme in place of
// "https": "morvex-bot-lane://localhost:3443/api/..." fetches
// "https://localhost:3443/api/...". The transport rule is applied to the
// result, as for the direct command.
inline constexpr std::string_view kLaneScheme = "morvex-bot-lane";

// The HTTPS URL behind a lane URL; an error for anything else.
morvex::Result<std::string> lane_target(std::string_view lane_uri);

// Only the program's own page may use the lane: the web view shows the app's
// origin and the request carries that origin (a navigation, or a fetch from a
// frame of another origin, does not).
bool lane_caller_allowed(std::string_view page_uri, std::optional<std::string_view> origin);

// The page's request headers that go to the service: the browser's own
// (origin, referer, cookies, connection and length headers, accept-encoding,
// user agent) stay behind.
HeaderPairs lane_request_headers(const HeaderPairs& from_page);

// The service's response headers as the page sees them: framing and
// connection headers dropped (the lane re-frames the body), cookies kept
// away from the page, and the CORS headers that let the app's origin read
// the reply.
HeaderPairs lane_response_headers(const HeaderPairs& from_service);

// A CORS preflight is answered by the host itself, for the app's origin only.
// Nothing when the request is not a preflight (no Access-Control-Request-Method).
std::optional<HeaderPairs> lane_preflight(std::string_view method, const HeaderPairs& from_page);

}  // namespace morvex::host
