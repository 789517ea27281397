#include "transport/rule.h"

#include <gtest/gtest.h>

#include "transport/transport.h"

namespace morvex::transport {
namespace {

TEST(TransportRule, DomainComesFromTheServiceOrigin) {
  EXPECT_EQ(domain_of_origin("https://localhost:3443").value(), "localhost");
  EXPECT_EQ(domain_of_origin("https://www.Morvex.ai").value(), "morvex.ai");
  EXPECT_EQ(domain_of_origin("https://api.morvex.ai:8443/").value(), "api.morvex.ai");
  EXPECT_FALSE(domain_of_origin("https://127.0.0.1:3443").ok());
  EXPECT_FALSE(domain_of_origin("not a url").ok());
  // The build's own rule is the one for its configured origin.
  // MORVEX_TEST_DOMAIN is cut from the same origin by the build's own
  // pattern, not by the parser under test.
  EXPECT_EQ(build_config().domain, MORVEX_TEST_DOMAIN);
}

TEST(TransportRule, AllowsOnlyHttpsToTheDomainOrItsWwwHost) {
  struct Case {
    const char* url;
    const char* outcome;  // "" when allowed
  } const cases[] = {
      {"https://morvex.ai/api/morvex-bot/v1/bootstrap", ""},
      {"https://www.morvex.ai/v1/x", ""},
      {"https://MORVEX.AI/v1/x", ""},
      {"https://WwW.Morvex.Ai:8443/v1/x", ""},
      {"https://user:pw@morvex.ai:1/anything?q#f", ""},
      {"https://morvex。ai/", ""},
      {"http://morvex.ai/v1/x", kRuleRefusal},
      {"wss://morvex.ai/v1/x", kRuleRefusal},
      {"https://api.morvex.ai/v1/x", kRuleRefusal},
      {"https://www.www.morvex.ai/", kRuleRefusal},
      {"https://morvex.ai./v1/x", kRuleRefusal},
      {"https://www.morvex.ai./v1/x", kRuleRefusal},
      {"https://evilmorvex.ai/", kRuleRefusal},
      {"https://morvex.ai.evil.com/", kRuleRefusal},
      {"https://evil.com\\@morvex.ai/", kRuleRefusal},
      {"https://evil.com#@morvex.ai/", kRuleRefusal},
      {"https://127.0.0.1/", kRuleRefusal},
      {"https://[::1]/", kRuleRefusal},
      {"https://localhost/", kRuleRefusal},
      {"/v1/x", "relative URL without a base"},
      {"https://morvex.ai:70000/", "invalid port number"},
  };
  // A parse failure, such as a relative URL or a port above 65535, returns its own message rather
  // than kRuleRefusal, so the outcome column holds either kind.
  for (const auto& c : cases) {
    auto r = check_url(c.url, "morvex.ai");
    EXPECT_EQ(r.ok() ? "" : r.error(), c.outcome) << c.url;
  }
}

TEST(TransportRule, LocalBuildReachesTheLocalServiceOnAnyPort) {
  EXPECT_TRUE(check_url("https://localhost:3443/api/morvex-bot/v1/bootstrap", "localhost").ok());
  EXPECT_TRUE(check_url("https://LOCALHOST:41234/api/morvex-bot/v1/x", "localhost").ok());
  EXPECT_FALSE(check_url("https://127.0.0.1:3443/api/morvex-bot/v1/x", "localhost").ok());
  EXPECT_FALSE(check_url("http://localhost:3040/v1/x", "localhost").ok());
}

TEST(TransportRule, AnEmptyDomainAllowsNothing) {
  EXPECT_FALSE(check_url("https://www./", "").ok());
  EXPECT_FALSE(check_url("https://a/", "").ok());
}

}  // namespace
}  // namespace morvex::transport
