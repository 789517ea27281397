#include "transport/url.h"

#include <gtest/gtest.h>

namespace morvex::transport {
namespace {

struct Case {
  const char* input;
  const char* expected;  // normalised href, or the error text
  bool ok;
};

TEST(ParseUrl, NormalisesLikeBrowsers) {
  const Case cases[] = {
      {"https://EXAMPLE.com", "https://example.com/", true},
      {"  https://example.com/a\tb\n \x01", "https://example.com/ab", true},
      {"HTTPS://example.com:443/x", "https://example.com/x", true},
      {"https://example.com:08443/", "https://example.com:8443/", true},
      {"https://example.com:/", "https://example.com/", true},
      {"https:\\\\example.com\\a\\..\\b", "https://example.com/b", true},
      {"https:example.com", "https://example.com/", true},
      {"https:///example.com/", "https://example.com/", true},
      {"https://example.com./", "https://example.com./", true},
      {"https://user:p%40ss:x@example.com/", "https://user:p%40ss%3Ax@example.com/", true},
      {"https://a@b@example.com/", "https://a%40b@example.com/", true},
      {"https://evil.com\\@example.com/", "https://evil.com/@example.com/", true},
      {"https://example.com/a/./b/../c/%2e%2E/d", "https://example.com/a/d", true},
      {"https://example.com/é?q=é#é", "https://example.com/%C3%A9?q=%C3%A9#%C3%A9", true},
      {"https://example.com/a b?c d'#e f", "https://example.com/a%20b?c%20d%27#e%20f", true},
      {"https://ex%41mple.com/", "https://example.com/", true},
      {"https://bücher.de/", "https://xn--bcher-kva.de/", true},
      {"https://EXAMPLE。com/", "https://example.com/", true},
      {"https://ｅｘａｍｐｌｅ.com/", "https://example.com/", true},
      {"https://0x7f.1/", "https://127.0.0.1/", true},
      {"https://2130706433/", "https://127.0.0.1/", true},
      {"https://127.0.0.1./", "https://127.0.0.1/", true},
      {"https://0177.0.0.01/", "https://127.0.0.1/", true},
      {"https://[0:0:0:0:0:0:0:1]:8080/", "https://[::1]:8080/", true},
      {"https://[::FFFF:192.168.0.1]/", "https://[::ffff:c0a8:1]/", true},
      {"https://[1:0:0:2:0:0:0:3]/", "https://[1:0:0:2::3]/", true},
      {"mailto:Someone@Example.com", "mailto:Someone@Example.com", true},
      {"foo://Host:99/p?q#f", "foo://Host:99/p?q#f", true},
      {"file:///tmp/x", "file:///tmp/x", true},
      {"/api/v1/x", "relative URL without a base", false},
      {"example.com/x", "relative URL without a base", false},
      {"", "relative URL without a base", false},
      {"1https://example.com", "relative URL without a base", false},
      {"https://", "empty host", false},
      {"https://user@/", "empty host", false},
      {"https://:443/", "empty host", false},
      {"https://example.com:99999/", "invalid port number", false},
      {"https://example.com:12ab/", "invalid port number", false},
      {"https://exa mple.com/", "invalid domain character", false},
      {"https://exa%20mple.com/", "invalid domain character", false},
      {"https://exa<mple.com/", "invalid domain character", false},
      {"https://exa%00mple.com/", "invalid domain character", false},
      {"https://xn--zz.de/", "invalid international domain name", false},
      {"https://a\xe2\x80\x8d"
       "b.de/",
       "invalid international domain name", false},
      {"https://1.2.3.4.5/", "invalid IPv4 address", false},
      {"https://256.1.1.1/", "invalid IPv4 address", false},
      {"https://foo.09/", "invalid IPv4 address", false},
      {"https://[::1/", "invalid IPv6 address", false},
      {"https://[1::2::3]/", "invalid IPv6 address", false},
      {"https://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address", false},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_EQ(url.ok(), c.ok) << c.input << " -> " << (url.ok() ? url->href() : url.error());
    EXPECT_EQ(c.ok ? url->href() : url.error(), c.expected) << c.input;
  }
}

TEST(ParseUrl, ReportsHostKindAndPort) {
  auto domain = parse_url("https://WWW.Example.COM:8443/p#frag");
  ASSERT_TRUE(domain.ok());
  EXPECT_EQ(domain->host_kind, HostKind::kDomain);
  EXPECT_EQ(domain->host, "www.example.com");
  EXPECT_EQ(domain->port, 8443);
  EXPECT_EQ(domain->href_without_fragment(), "https://www.example.com:8443/p");
  EXPECT_EQ(parse_url("https://10.0.0.1/")->host_kind, HostKind::kIpv4);
  EXPECT_EQ(parse_url("https://[::1]/")->host_kind, HostKind::kIpv6);
}

}  // namespace
}  // namespace morvex::transport
