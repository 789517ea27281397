/*
 * Checks which URLs the web view may load. matches_open_pattern decides whether a URL may be
 * opened outside the app. top_level_verdict and any_frame_verdict decide whether a URL loads, is
 * refused or is opened externally, first for the top-level page and then for frames.
 */
#include "host/navigation.h"

#include <gtest/gtest.h>

#include "host/open_pattern.h"

namespace morvex::host {
namespace {

TEST(OpenPattern, MatchesOnlyMailtoTelAndHttpWithAWordCharacterAndMore) {
  struct Case {
    std::string url;
    bool opens;
  } cases[] = {
      {"https://example.com/account", true},
      {"http://localhost:3000", true},
      {"https://x1", true},
      {"mailto:someone@example.com", true},
      {"tel:5550100", true},
      {"https://_a", true},
      {"https://x", false},  // one word character and nothing more
      {"mailto:a", false},
      {"tel:+15550100", false},  // '+' is not a word character
      {"https://-example.com", false},
      {"https:///example.com", false},
      {"https:/example.com", false},
      {"HTTPS://example.com", false},  // the prefixes are matched as written
      {"ftp://example.com", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"morvex-bot://auth", false},
      {"morvex-bot-app://app/index.html", false},
      {"https://a\nb", false},  // '.' does not match a line break
      {"https://ab\n", true},   // "ab" is already enough
      {"", false},
      {" https://example.com", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches_open_pattern(c.url), c.opens) << c.url;
  }
}

// At top level only the exact app host and blob URLs made by it load. Web and mail links that pass
// the open pattern go outside, and everything else is refused. In frames, web URLs, about:blank,
// data and foreign blob URLs load, mailto still goes outside, and file, javascript and the other
// app scheme are refused.
TEST(Navigation, OnlyTheAppOriginLoadsAtTopLevel) {
  using V = NavigationVerdict;
  struct Case {
    std::string uri;
    V top_level;
    V any_frame;
  } cases[] = {
      {"morvex-bot-app://app/index.html", V::kAllow, V::kAllow},
      {"morvex-bot-app://app", V::kAllow, V::kAllow},
      {"morvex-bot-app://app/#/settings", V::kAllow, V::kAllow},
      {"morvex-bot-app://app?x=1", V::kAllow, V::kAllow},
      {"morvex-bot-app://app.evil.com/", V::kRefuse, V::kRefuse},
      {"morvex-bot-app://application/", V::kRefuse, V::kRefuse},
      {"morvex-bot-app://other/", V::kRefuse, V::kRefuse},
      {"https://example.com/", V::kOpenExternally, V::kAllow},
      {"http://127.0.0.1:6100/viewer", V::kOpenExternally, V::kAllow},
      {"mailto:someone@example.com", V::kOpenExternally, V::kOpenExternally},
      {"about:blank", V::kRefuse, V::kAllow},
      {"blob:morvex-bot-app://app/5b1e-77", V::kAllow, V::kAllow},
      {"blob:https://example.com/5b1e-77", V::kRefuse, V::kAllow},
      {"data:text/html,<p>hi", V::kRefuse, V::kAllow},
      {"file:///etc/passwd", V::kRefuse, V::kRefuse},
      {"javascript:alert(1)", V::kRefuse, V::kRefuse},
      {"morvex-bot://auth?token=1", V::kRefuse, V::kRefuse},
      {"https://x", V::kRefuse, V::kAllow},  // fails the open pattern
  };
  for (const auto& c : cases) {
    EXPECT_EQ(top_level_verdict(c.uri), c.top_level) << c.uri;
    EXPECT_EQ(any_frame_verdict(c.uri), c.any_frame) << c.uri;
  }
}

}  // namespace
}  // namespace morvex::host
