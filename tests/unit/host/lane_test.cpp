// The lane's rules in the host: its URLs, who may call it, and the headers
// that pass each way.
#include "host/lane.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace morvex::host {
namespace {

// lane_target swaps the lane scheme, matched regardless of case, for https and keeps host, port,
// path and query. A missing host, an empty host before a path, a backslash, any other scheme and
// the empty string are refused.
TEST(LaneRules, LaneUrlStandsForTheHttpsUrl) {
  struct Case {
    const char* lane;
    const char* target;  // nullptr: refused
  } const cases[] = {
      {"morvex-bot-lane://localhost:3443/api/morvex-bot/v1/x?q=1",
       "https://localhost:3443/api/morvex-bot/v1/x?q=1"},
      {"MORVEX-BOT-LANE://morvex.ai/v1/x", "https://morvex.ai/v1/x"},
      {"morvex-bot-lane://", nullptr},
      {"morvex-bot-lane:///etc/passwd", nullptr},
      {"morvex-bot-lane:/\\evil", nullptr},
      {"morvex-bot-app://app/index.html", nullptr},
      {"https://morvex.ai/v1/x", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto r = lane_target(c.lane);
    if (c.target) {
      // The streamed message is built only when the assertion fails, that is when r is not ok, so
      // error() is read only then.
      ASSERT_TRUE(r.ok()) << c.lane << ": " << r.error();
      EXPECT_EQ(r.value(), c.target) << c.lane;
    } else {
      // Likewise value() is printed only when the expectation fails, which is when r wrongly
      // succeeded.
      EXPECT_FALSE(r.ok()) << c.lane << " → " << r.value();
    }
  }
}

// A call passes only when the web view shows a page of exactly the app origin and the request's
// Origin equals that origin. Frames of other origins, the opaque "null" origin, a missing Origin
// and look-alike hosts such as "apps" or "app.evil" are all refused.
TEST(LaneRules, OnlyTheProgramsOwnPageMayCall) {
  struct Case {
    const char* page;
    std::optional<std::string_view> origin;
    bool allowed;
  } const cases[] = {
      {"morvex-bot-app://app/index.html", "morvex-bot-app://app", true},
      {"morvex-bot-app://app", "morvex-bot-app://app", true},
      // A frame of another origin inside the app's page.
      {"morvex-bot-app://app/index.html", "http://127.0.0.1:8000", false},
      {"morvex-bot-app://app/index.html", "null", false},
      // A navigation or a no-cors load carries no origin.
      {"morvex-bot-app://app/index.html", std::nullopt, false},
      // The web view is somewhere else.
      {"https://localhost:3443/", "morvex-bot-app://app", false},
      {"morvex-bot-app://apps/", "morvex-bot-app://app", false},
      {"", "morvex-bot-app://app", false},
      {"morvex-bot-app://app/", "morvex-bot-app://app.evil", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lane_caller_allowed(c.page, c.origin), c.allowed)
        << c.page << " / " << (c.origin ? *c.origin : "(no origin)");
  }
}

// Only headers the caller set pass through: authorization, content type, the custom engine header
// and Accept. Headers the browser adds are dropped: origin, referer, cookie, encoding, user agent,
// length, host, fetch metadata, proxy authorization and connection.
TEST(LaneRules, BrowserHeadersStayBehindCallersHeadersGoOut) {
  HeaderPairs page = {{"Authorization", "Bearer t"},  {"Content-Type", "application/json"},
                      {"X-Morvex-Engine", "claude"},  {"Origin", "morvex-bot-app://app"},
                      {"Referer", "morvex-bot-app://app/"}, {"Cookie", "a=b"},
                      {"Accept-Encoding", "gzip"},    {"User-Agent", "WebKit"},
                      {"Content-Length", "2"},        {"Host", "localhost"},
                      {"Sec-Fetch-Mode", "cors"},     {"Proxy-Authorization", "x"},
                      {"Connection", "keep-alive"},   {"Accept", "text/event-stream"}};
  HeaderPairs expected = {{"Authorization", "Bearer t"},
                          {"Content-Type", "application/json"},
                          {"X-Morvex-Engine", "claude"},
                          {"Accept", "text/event-stream"}};
  // The whole list is compared, so the expected result also keeps the input order.
  EXPECT_EQ(lane_request_headers(page), expected);
}

// Framing and cookie headers from the service are dropped, and its own allow-origin is replaced by
// the app origin. expose-headers "*" and Vary: Origin follow at the end, so the page's script can
// read the remaining headers and caches keep answers apart per origin.
TEST(LaneRules, ResponseHeadersLetOnlyTheAppReadThem) {
  HeaderPairs service = {{"content-type", "text/event-stream"},
                         {"transfer-encoding", "chunked"},
                         {"content-length", "10"},
                         {"set-cookie", "s=1"},
                         {"access-control-allow-origin", "*"},
                         {"x-request-id", "r1"}};
  HeaderPairs out = lane_response_headers(service);
  HeaderPairs expected = {{"content-type", "text/event-stream"},
                          {"x-request-id", "r1"},
                          {"access-control-allow-origin", "morvex-bot-app://app"},
                          {"access-control-expose-headers", "*"},
                          {"vary", "Origin"}};
  EXPECT_EQ(out, expected);
}

TEST(LaneRules, PreflightIsAnsweredForTheAppOnly) {
  // A preflight needs both the OPTIONS method and an Access-Control-Request-Method header. Without
  // them lane_preflight gives no answer and the request is sent on to the service.
  EXPECT_FALSE(lane_preflight("GET", {{"Access-Control-Request-Method", "POST"}}));
  EXPECT_FALSE(lane_preflight("OPTIONS", {}));  // a plain OPTIONS call goes out
  // The answer names the app origin and echoes the requested method and header list.
  auto answer = lane_preflight("OPTIONS", {{"Access-Control-Request-Method", "POST"},
                                           {"Access-Control-Request-Headers", "authorization,content-type"}});
  ASSERT_TRUE(answer);
  // The pair must match both name and value exactly, in the lower case the answer uses.
  auto has = [&](std::string name, std::string value) {
    return std::find(answer->begin(), answer->end(), std::make_pair(name, value)) != answer->end();
  };
  EXPECT_TRUE(has("access-control-allow-origin", "morvex-bot-app://app"));
  EXPECT_TRUE(has("access-control-allow-methods", "POST"));
  EXPECT_TRUE(has("access-control-allow-headers", "authorization,content-type"));
}

}  // namespace
}  // namespace morvex::host
