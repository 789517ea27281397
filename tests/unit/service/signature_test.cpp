// Signatures of hook calls: the three header formats, good and bad.
#include <gtest/gtest.h>

#include <map>

#include "core/schedule/signature.h"

namespace morvex::service::schedule {
namespace {

// Fixed Unix time used both to sign and as the verifier's now, so each freshness case is an offset
// from it: kNow - 240 is four minutes old.
constexpr int64_t kNow = 1781000000;
const std::string kSecret = "whsec_0123456789abcdef";
const std::string kBody = R"({"ref":"main"})";

// Wraps a map as a HeaderFn. The map is captured by value, so the lookup outlives its argument. An
// absent name reads as an empty string, which is how the missing-header cases reach the verifier.
HeaderFn headers(std::map<std::string, std::string> h) {
  return [h](const std::string& name) {
    auto it = h.find(name);
    return it == h.end() ? std::string() : it->second;
  };
}

// Gathers the header pairs sign_hook returns into a map, so cases can read, copy or edit single
// headers. By default it signs kBody with kSecret.
std::map<std::string, std::string> signed_headers(const std::string& format, int64_t at,
                                                  const std::string& secret = kSecret,
                                                  const std::string& body = kBody) {
  std::map<std::string, std::string> out;
  for (auto& [k, v] : sign_hook(format, secret, body, at)) out[k] = v;
  return out;
}

TEST(HookSignature, KnownDigestsMatchTheFormatsDefinitions) {
  // HMAC-SHA256("key", "The quick brown fox jumps over the lazy dog"), a published vector.
  EXPECT_EQ(hex(hmac_sha256("key", "The quick brown fox jumps over the lazy dog")),
            "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
  // Each expected value is rebuilt with hmac_sha256 and hex. The "github" format signs the body
  // alone, "slack" signs "v0:<time>:<body>", and "generic" signs "<time>.<body>" behind a
  // "t=<time>," part.
  auto gh = signed_headers("github", kNow);
  EXPECT_EQ(gh["X-Hub-Signature-256"], "sha256=" + hex(hmac_sha256(kSecret, kBody)));
  auto slack = signed_headers("slack", kNow);
  EXPECT_EQ(slack["X-Slack-Signature"],
            "v0=" + hex(hmac_sha256(kSecret, "v0:" + std::to_string(kNow) + ":" + kBody)));
  auto generic = signed_headers("generic", kNow);
  EXPECT_EQ(generic["X-Morvex-Signature"],
            "t=" + std::to_string(kNow) + ",sha256=" +
                hex(hmac_sha256(kSecret, std::to_string(kNow) + "." + kBody)));
}

TEST(HookSignature, AcceptsOnlyTheRightSecretBodyAndTime) {
  struct Case {
    const char* name;
    std::string format;
    std::map<std::string, std::string> h;
    std::string body;
    bool ok;
  };
  auto gh = signed_headers("github", kNow);
  auto upper = gh;
  upper["X-Hub-Signature-256"] = "sha256=" + hex(hmac_sha256(kSecret, kBody));
  // Uppercases every character except s, h and a. The "sha256=" prefix stays lowercase while hex
  // letters b to f become capitals (a stays small), giving a mixed-case digest the verifier must
  // still accept.
  for (auto& ch : upper["X-Hub-Signature-256"]) ch = ch == 's' || ch == 'h' || ch == 'a' ? ch : std::toupper(ch);
  // The digest cases rely on the header's length: "sha256=" is 7 characters and the hex digest 64.
  // So substr(0, 70) drops the last digit and substr(7) leaves the bare hex.
  std::vector<Case> cases = {
      {"github good", "github", gh, kBody, true},
      {"github hex in capitals", "github", upper, kBody, true},
      {"github other body", "github", gh, kBody + " ", false},
      {"github wrong secret", "github", signed_headers("github", kNow, "other-secret-xyz"), kBody, false},
      {"github missing", "github", {}, kBody, false},
      {"github sha1 header only", "github", {{"X-Hub-Signature", "sha1=abc"}}, kBody, false},
      {"github short digest", "github", {{"X-Hub-Signature-256", gh["X-Hub-Signature-256"].substr(0, 70)}}, kBody, false},
      {"github no prefix", "github", {{"X-Hub-Signature-256", gh["X-Hub-Signature-256"].substr(7)}}, kBody, false},
      {"slack good", "slack", signed_headers("slack", kNow), kBody, true},
      {"slack 4 minutes old", "slack", signed_headers("slack", kNow - 240), kBody, true},
      {"slack 6 minutes old", "slack", signed_headers("slack", kNow - 360), kBody, false},
      {"slack 6 minutes ahead", "slack", signed_headers("slack", kNow + 360), kBody, false},
      {"slack timestamp swapped", "slack",
       {{"X-Slack-Request-Timestamp", std::to_string(kNow - 1)},
        {"X-Slack-Signature", signed_headers("slack", kNow)["X-Slack-Signature"]}}, kBody, false},
      {"slack no timestamp", "slack",
       {{"X-Slack-Signature", signed_headers("slack", kNow)["X-Slack-Signature"]}}, kBody, false},
      {"slack v1 prefix", "slack",
       {{"X-Slack-Request-Timestamp", std::to_string(kNow)},
        {"X-Slack-Signature", "v1=" + signed_headers("slack", kNow)["X-Slack-Signature"].substr(3)}},
       kBody, false},
      {"generic good", "generic", signed_headers("generic", kNow), kBody, true},
      {"generic parts swapped", "generic",
       {{"X-Morvex-Signature", "sha256=" + hex(hmac_sha256(kSecret, std::to_string(kNow) + "." + kBody)) +
                                  ", t=" + std::to_string(kNow)}}, kBody, true},
      {"generic stale", "generic", signed_headers("generic", kNow - 301), kBody, false},
      {"generic other body", "generic", signed_headers("generic", kNow), "{}", false},
      {"generic github header", "generic", gh, kBody, false},
      {"generic duplicate t", "generic",
       {{"X-Morvex-Signature", "t=1,t=2,sha256=" + std::string(64, '0')}}, kBody, false},
      {"generic junk part", "generic",
       {{"X-Morvex-Signature", signed_headers("generic", kNow)["X-Morvex-Signature"] + ",x=1"}}, kBody, false},
  };
  for (const auto& c : cases) {
    std::string why;
    // Every case is verified at kNow with kSecret, so only the headers and body vary. A refusal
    // must also give a reason in why.
    EXPECT_EQ(verify_hook(c.format, kSecret, headers(c.h), c.body, kNow, &why), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_FALSE(why.empty()) << c.name;
    }
  }
  // An empty secret refuses even headers signed correctly with kSecret; why is left out here.
  EXPECT_FALSE(verify_hook("github", "", headers(gh), kBody, kNow)) << "no secret, no entry";
}

TEST(HookSignature, HeaderParsersRefuseMalformedValues) {
  for (const char* bad : {"", "sha256=", "sha256=zz", "md5=00", "sha256= 00"}) {
    EXPECT_FALSE(parse_prefixed_hex(bad, "sha256=")) << bad;
  }
  // A negative sign, an exponent, a 13-digit value and an inner space are all refused, while
  // surrounding spaces are trimmed, as the next check shows.
  for (const char* bad : {"", "-1", "1e9", "9999999999999", " 12 3"}) {
    EXPECT_FALSE(parse_unix_seconds(bad)) << bad;
  }
  EXPECT_EQ(parse_unix_seconds(" 1781000000 "), 1781000000);
  // A generic header needs a t part and a sha256 part, both with values and separated by commas.
  for (const char* bad : {"", "t=1", "sha256=00", "t=,sha256=", ",", "t=1;sha256=00"}) {
    EXPECT_FALSE(parse_generic_header(bad)) << bad;
  }
}

}  // namespace
}  // namespace morvex::service::schedule
