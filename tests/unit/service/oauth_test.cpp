// Sign-in apps over real sockets against the provider of tests/fixtures/mcp: the whole
// authorization-code flow with PKCE, a bad or foreign state, a missing or mismatched
// verifier, refresh after expiry; and afterwards no read, no log line and no byte of
// the database file holds a secret or a token in the clear.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/oauth/client.h"
#include "mcp_fixture.h"

namespace morvex::service::testing {
namespace {

// This client secret is searched for in every read, in the service log and in the raw database
// bytes.
const std::string kSecret = "fixture-app-secret-7f3a9c";

// Unlike McpApi, the fixture and the service are per-test members, so every test gets its own node
// process, its own service process and a fresh workspace, with the "fixture" app registered in
// SetUp.
class SignInApps : public ::testing::Test {
 protected:
  void SetUp() override {
    token_ = svc_.token();
    // The scopes are written with two spaces between them and are listed back as exactly two
    // entries, so the empty piece between the spaces is skipped.
    auto r = call("PUT", "/v1/oauth2/apps/fixture",
                  {{"clientId", "fixture-app"},
                   {"clientSecret", kSecret},
                   {"authorizeUrl", fx_.url("/authorize")},
                   {"tokenUrl", fx_.url("/token")},
                   {"scopes", "notes.read  notes.write"}});
    ASSERT_TRUE(r && r->status == 204) << (r ? r->body : "no answer");
  }

  // Unlike McpApi::call, this supports PUT, which sends body.dump() as it is, so a null body goes
  // out as "null". POST replaces a null body with "{}".
  httplib::Result call(const std::string& method, const std::string& path, const json& body = nullptr,
                       httplib::Headers extra = {}) {
    auto c = svc_.client();
    auto h = bearer(token_);
    h.insert(extra.begin(), extra.end());
    if (method == "GET") return c.Get(path, h);
    if (method == "DELETE") return c.Delete(path, h);
    if (method == "PUT") return c.Put(path, h, body.dump(), "application/json");
    return c.Post(path, h, body.is_null() ? "{}" : body.dump(), "application/json");
  }

  struct Started {
    std::string authorize_url, cookie, state;
  };
  // The cookie is trimmed to name=value, and the state is cut from authorizeUrl between "state="
  // and the next '&'.
  Started start(const std::string& next = "/bot/") {
    auto r = call("POST", "/v1/oauth2/fixture/start", {{"next", next}});
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    Started s;
    if (!r) return s;
    s.authorize_url = parse(r)["authorizeUrl"];
    s.cookie = r->get_header_value("Set-Cookie");
    s.cookie = s.cookie.substr(0, s.cookie.find(';'));
    s.state = s.authorize_url.substr(s.authorize_url.find("state=") + 6);
    s.state = s.state.substr(0, s.state.find('&'));
    return s;
  }
  // The provider's consent: where it sends the browser back.
  std::string consent(const std::string& authorize_url) {
    // Any answer other than a 302 gives "", which the callers' later checks then fail on.
    auto r = fx_.client().Get(path_of(authorize_url));
    return r && r->status == 302 ? r->get_header_value("Location") : "";
  }
  // The service's answer to the browser's return: where it sends the browser next.
  std::string finish(const std::string& callback, const std::string& cookie) {
    // A Cookie header is sent only when a cookie is given, so the "no state at all" case can
    // present none.
    httplib::Headers h;
    if (!cookie.empty()) h.emplace("Cookie", cookie);
    auto r = svc_.client().Get(path_of(callback), h);
    // When there is no redirect, the result is a text such as "(status 400)", or "(status 0)" when
    // no reply came, so a failed search for "connector=" shows the status in its message.
    return r && r->status == 302 ? r->get_header_value("Location") : "(status " + std::to_string(r ? r->status : 0) + ")";
  }
  // If the "credentials" key is missing, an empty array comes back, so empty() and size() checks
  // still work.
  json credentials() { return parse(call("GET", "/v1/credentials")).value("credentials", json::array()); }

  McpFixture fx_;
  ServiceProcess svc_;
  std::string token_;
};

TEST_F(SignInApps, TheAppIsListedWithoutItsSecret) {
  auto r = call("GET", "/v1/oauth2/apps");
  ASSERT_TRUE(r && r->status == 200);
  EXPECT_EQ(r->body.find(kSecret), std::string::npos);
  json out = parse(r);
  EXPECT_EQ(out["canManage"], true);
  ASSERT_EQ(out["apps"].size(), 1u);
  const json& app = out["apps"][0];
  EXPECT_EQ(app["hasClientSecret"], true);
  EXPECT_EQ(app["pkce"], true);
  EXPECT_EQ(app["scopes"], json({"notes.read", "notes.write"}));
  // The redirect address is the service's own URL followed by /v1/oauth2/<provider>/callback.
  EXPECT_EQ(app["redirectUri"], svc_.url() + "/v1/oauth2/fixture/callback");
  EXPECT_FALSE(out["presets"].empty());
  // Saving again without a secret keeps the stored one.
  ASSERT_EQ(call("PUT", "/v1/oauth2/apps/fixture", {{"clientId", "fixture-app"}, {"authorizeUrl", fx_.url("/authorize")}, {"tokenUrl", fx_.url("/token")}})->status, 204);
  EXPECT_EQ(parse(call("GET", "/v1/oauth2/apps"))["apps"][0]["hasClientSecret"], true);
}

TEST_F(SignInApps, TheGoodFlowStoresACredential) {
  auto s = start("/bot/?panel=apps");
  EXPECT_NE(s.authorize_url.find("code_challenge_method=S256"), std::string::npos);
  EXPECT_NE(s.authorize_url.find("client_id=fixture-app"), std::string::npos);
  std::string back = consent(s.authorize_url);
  ASSERT_NE(back.find("/v1/oauth2/fixture/callback?"), std::string::npos) << back;
  // The credential is listed with a refresh token and an expiry, and without a "lastError".
  EXPECT_EQ(finish(back, s.cookie), "/bot/?panel=apps&connector=ok&kind=fixture");
  json creds = credentials();
  ASSERT_EQ(creds.size(), 1u);
  EXPECT_EQ(creds[0]["provider"], "fixture");
  EXPECT_EQ(creds[0]["hasRefreshToken"], true);
  EXPECT_TRUE(creds[0].contains("expiresAt"));
  EXPECT_FALSE(creds[0].contains("lastError"));

  // Disconnecting removes it; removing the app removes it for everyone.
  EXPECT_EQ(call("DELETE", "/v1/credentials/fixture")->status, 204);
  // After disconnecting, a second delete answers 404. Once the app itself is removed, starting a
  // sign-in for it answers 409.
  EXPECT_TRUE(credentials().empty());
  EXPECT_EQ(call("DELETE", "/v1/credentials/fixture")->status, 404);
  EXPECT_EQ(call("DELETE", "/v1/oauth2/apps/fixture")->status, 204);
  EXPECT_EQ(call("POST", "/v1/oauth2/fixture/start", {{"next", "/bot/"}})->status, 409);
}

TEST_F(SignInApps, SigningInWithAProviderConnectsItsApps) {
  auto plugin = [&](const std::string& id) {
    json out = parse(call("GET", "/v1/plugins"));
    for (const auto& p : out["plugins"]) {
      if (p["id"] == id) return p;
    }
    return json();
  };
  auto configured = [&] { return parse(call("GET", "/v1/plugins"))["oauthConfigured"]; };
  // Before any app is registered for "google", oauthConfigured reports false and gmail is neither
  // connected nor using real OAuth.
  EXPECT_EQ(configured()["google"], false);
  EXPECT_EQ(plugin("gmail")["connected"], false);
  EXPECT_EQ(plugin("gmail")["realOAuth"], false);

  // Google's sign-in app, with the fixture standing in for Google's endpoints.
  ASSERT_EQ(call("PUT", "/v1/oauth2/apps/google",
                 {{"clientId", "fixture-app"}, {"clientSecret", kSecret},
                  {"authorizeUrl", fx_.url("/authorize")}, {"tokenUrl", fx_.url("/token")}})->status,
            204);
  // Registering the app flips oauthConfigured and gmail's realOAuth, but gmail stays unconnected
  // until a sign-in completes. "slack" stays unconfigured.
  EXPECT_EQ(configured()["google"], true);
  EXPECT_EQ(configured()["slack"], false);
  EXPECT_EQ(plugin("gmail")["realOAuth"], true);
  EXPECT_EQ(plugin("gmail")["connected"], false);

  auto r = call("POST", "/v1/oauth2/google/start", {{"next", "/bot/"}});
  ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
  std::string cookie = r->get_header_value("Set-Cookie");
  cookie = cookie.substr(0, cookie.find(';'));
  std::string back = consent(parse(r)["authorizeUrl"]);
  ASSERT_EQ(finish(back, cookie), "/bot/?connector=ok&kind=google");
  // One sign-in through the "google" app connects both gmail and drive, but not slack.
  EXPECT_EQ(plugin("gmail")["connected"], true);
  EXPECT_EQ(plugin("drive")["connected"], true);
  EXPECT_EQ(plugin("slack")["connected"], false);

  // Removing one of them leaves the others and the sign-in.
  EXPECT_EQ(call("POST", "/v1/plugins/gmail/disconnect")->status, 204);
  // Disconnecting gmail leaves drive connected and the single credential in place.
  EXPECT_EQ(plugin("gmail")["connected"], false);
  EXPECT_EQ(plugin("drive")["connected"], true);
  EXPECT_EQ(credentials().size(), 1u);
}

TEST_F(SignInApps, ReturnsThatDoNotBelongAreRefusedAndStoreNothing) {
  struct Case {
    const char* name;
    // The return address to present and the cookie to present it with.
    std::function<std::pair<std::string, std::string>()> make;
    // The reason is compared as a substring of the decoded "reason" parameter, and after each row
    // the credential list must still be empty.
    const char* reason;  // part of the reason shown
  };
  const std::vector<Case> cases = {
      {"a state nobody started",
       [&] {
         auto s = start();
         std::string back = consent(s.authorize_url);
         auto at = back.find("state=") + 6;
         // The state value is replaced with 64 'a' characters while the rest is kept from the next
         // '&'. For example, "…?state=S&code=C" becomes "…?state=aaa…a&code=C".
         return std::make_pair(back.substr(0, at) + std::string(64, 'a') + back.substr(back.find('&', at)), s.cookie);
       },
       "unknown"},
      {"no state at all", [&] { return std::make_pair(svc_.url() + "/v1/oauth2/fixture/callback?code=x", std::string()); }, "no state"},
      {"another browser's sign-in",
       [&] {
         auto s = start();
         // The return address is genuine, but the cookie has the expected name and a value that
         // belongs to no started sign-in.
         return std::make_pair(consent(s.authorize_url), std::string("morvex_oauth=") + std::string(64, 'b'));
       },
       "another browser"},
      {"the same return twice",
       [&] {
         auto s = start();
         std::string back = consent(s.authorize_url);
         EXPECT_NE(finish(back, s.cookie).find("connector=ok"), std::string::npos);
         // The first return succeeds, and its credential is deleted right away so that the final
         // empty-list check measures only the replay.
         EXPECT_EQ(call("DELETE", "/v1/credentials/fixture")->status, 204);
         return std::make_pair(back, s.cookie);
       },
       "already"},
      {"no PKCE challenge sent to the provider",
       [&] {
         auto s = start();
         std::string url = s.authorize_url;
         auto at = url.find("code_challenge=");
         // This erases "code_challenge=…" together with its trailing '&'. For example,
         // "a=1&code_challenge=X&b=2" becomes "a=1&b=2".
         url.erase(at, url.find('&', at) - at + 1);
         return std::make_pair(consent(url), s.cookie);
       },
       "invalid_request"},
      {"a verifier that does not match the challenge",
       [&] {
         auto s = start();
         std::string url = s.authorize_url;
         auto at = url.find("code_challenge=") + 15;
         // An unpadded base64url SHA-256 is 43 characters, so exactly the old challenge is
         // overwritten with one from a fresh verifier. The provider then holds a challenge that
         // does not match the verifier the service keeps.
         url.replace(at, 43, oauth::new_pkce().challenge);
         return std::make_pair(consent(url), s.cookie);
       },
       "code_verifier does not match"},
      {"the provider said no",
       [&] {
         auto s = start();
         // The provider is skipped: a refusal is presented directly with a real state and its
         // cookie.
         return std::make_pair(svc_.url() + "/v1/oauth2/fixture/callback?error=access_denied&state=" + s.state, s.cookie);
       },
       "access_denied"},
      {"a state started for another provider",
       [&] {
         auto s = start();
         // A state started for "fixture" is presented at the callback of a different provider,
         // "other".
         return std::make_pair(svc_.url() + "/v1/oauth2/other/callback?code=x&state=" + s.state, s.cookie);
       },
       "does not belong"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto [back, cookie] = k.make();
    std::string to = finish(back, cookie);
    EXPECT_NE(to.find("connector=error"), std::string::npos) << to;
    std::string reason = to.substr(to.find("reason=") + 7);
    for (auto& ch : reason)
      if (ch == '+') ch = ' ';
    std::string decoded;
    for (size_t i = 0; i < reason.size(); ++i) {
      if (reason[i] == '%' && i + 2 < reason.size()) {
        decoded += static_cast<char>(std::stoi(reason.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        decoded += reason[i];
      }
    }
    EXPECT_NE(decoded.find(k.reason), std::string::npos) << decoded;
    EXPECT_TRUE(credentials().empty());
  }
}

TEST_F(SignInApps, AnExpiredTokenIsRefreshed) {
  // The first token is issued with a 1-second lifetime. The lifetime is then raised to 3600 so
  // that the token from the refresh does not itself run out.
  fx_.set_token_ttl(1);
  auto s = start();
  ASSERT_NE(finish(consent(s.authorize_url), s.cookie).find("connector=ok"), std::string::npos);
  fx_.set_token_ttl(3600);
  json creds = credentials();  // the token has run out: this read refreshes it
  ASSERT_EQ(creds.size(), 1u);
  EXPECT_FALSE(creds[0].contains("lastError")) << creds.dump();
  json log = fx_.log();
  // The log must show at least one successful refresh_token grant.
  bool refreshed = false;
  for (auto& t : log["tokens"])
    if (t["grant"] == "refresh_token" && t["ok"] == true) refreshed = true;
  EXPECT_TRUE(refreshed) << log.dump();
  int refreshes = 0;
  log = fx_.log();
  // The second count includes every refresh_token grant, successful or not, and must be exactly
  // one. A bool adds 0 or 1 to the count.
  for (auto& t : log["tokens"]) refreshes += t["grant"] == "refresh_token";
  EXPECT_EQ(refreshes, 1) << "a fresh token is not refreshed again";
}

TEST_F(SignInApps, BadInputIsRefusedNamingTheField) {
  struct Case {
    std::string method, path;
    json body;
    const char* field;
  };
  // A missing authorizeUrl is reported before tokenUrl, a javascript: address is refused, a blank
  // clientId is refused, an uppercase provider id is reported as "provider", and an absolute,
  // protocol-relative or "/\"-prefixed "next" is refused.
  const std::vector<Case> cases = {
      {"PUT", "/v1/oauth2/apps/custom1", {{"clientId", "x"}}, "authorizeUrl"},
      {"PUT", "/v1/oauth2/apps/custom1", {{"clientId", "x"}, {"authorizeUrl", "https://a/auth"}}, "tokenUrl"},
      {"PUT", "/v1/oauth2/apps/custom1", {{"clientId", "x"}, {"authorizeUrl", "javascript:x"}, {"tokenUrl", "https://a/t"}}, "authorizeUrl"},
      {"PUT", "/v1/oauth2/apps/slack", {{"clientId", "  "}}, "clientId"},
      {"PUT", "/v1/oauth2/apps/Upper", {{"clientId", "x"}}, "provider"},
      {"PUT", "/v1/oauth2/apps/slack", {{"clientSecret", "x"}}, "clientId"},
      {"POST", "/v1/oauth2/fixture/start", {{"next", "https://evil.example/"}}, "next"},
      {"POST", "/v1/oauth2/fixture/start", {{"next", "//evil.example/"}}, "next"},
      {"POST", "/v1/oauth2/fixture/start", {{"next", "/\\evil.example/"}}, "next"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.method + " " + k.path + " " + k.body.dump());
    auto r = call(k.method, k.path, k.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(parse(r).value("field", ""), k.field);
  }
  // Only the app from SetUp remains, so "custom1" was never stored.
  EXPECT_EQ(parse(call("GET", "/v1/oauth2/apps"))["apps"].size(), 1u);
}

TEST_F(SignInApps, NoSecretOrTokenIsReadableAfterTheFlows) {
  MORVEX_SQLITE_ONLY();
  auto s = start();
  ASSERT_NE(finish(consent(s.authorize_url), s.cookie).find("connector=ok"), std::string::npos);
  call("POST", "/v1/mcp/servers", {{"name", "tok"}, {"url", fx_.url("/open/mcp")}, {"token", "mcp-bearer-c0ffee"}});
  // The secrets to look for are the app secret, the MCP bearer token and every token the
  // provider's log lists as issued.
  json issued = fx_.log()["issued"];
  ASSERT_FALSE(issued.empty());
  std::vector<std::string> secrets = {kSecret, "mcp-bearer-c0ffee"};
  for (auto& t : issued) secrets.push_back(t);

  std::string reads;
  for (const char* path : {"/v1/oauth2/apps", "/v1/credentials", "/v1/connectors/status", "/v1/bootstrap",
                           "/v1/plugins"}) {
    auto r = call("GET", path);
    if (r) reads += r->body;
  }
  std::ifstream db(svc_.data_dir() + "/workspace.db", std::ios::binary);
  std::stringstream bytes;
  bytes << db.rdbuf();
  // The -wal file is read as well, because in SQLite's write-ahead mode recent writes can sit
  // there before they reach the main database file.
  std::ifstream wal(svc_.data_dir() + "/workspace.db-wal", std::ios::binary);
  bytes << wal.rdbuf();
  std::string log = svc_.log();
  for (const auto& secret : secrets) {
    EXPECT_EQ(reads.find(secret), std::string::npos) << "a read shows " << secret;
    EXPECT_EQ(log.find(secret), std::string::npos) << "the log shows " << secret;
    EXPECT_EQ(bytes.str().find(secret), std::string::npos) << "the database holds " << secret;
  }
}

TEST(OAuthParsers, TokenReplies) {
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string access, error;
    int64_t expires_at;
  };
  // With now set to 1000 ms, an expires_in of 60 gives 1000 + 60 × 1000 = 61000. A missing,
  // negative or string expires_in gives 0. An error and its description are joined as
  // "invalid_grant: bad code". An "error" field fails even with status 200, as does an empty
  // access token, a body that is not JSON, and status 500 with an empty body.
  const std::vector<Case> cases = {
      {200, R"({"access_token":"a","refresh_token":"r","expires_in":60})", true, "a", "", 1000 + 60000},
      {200, R"({"access_token":"a"})", true, "a", "", 0},
      {200, R"({"access_token":"a","expires_in":-5})", true, "a", "", 0},
      {200, R"({"access_token":"a","expires_in":"60"})", true, "a", "", 0},
      {400, R"({"error":"invalid_grant","error_description":"bad code"})", false, "", "invalid_grant: bad code", 0},
      {200, R"({"error":"invalid_request"})", false, "", "invalid_request", 0},
      {200, R"({"access_token":""})", false, "", "no access token", 0},
      {200, "not json", false, "", "not JSON", 0},
      {500, "", false, "", "HTTP 500", 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.body);
    auto t = oauth::parse_token_reply(k.status, k.body, 1000);
    ASSERT_EQ(t.ok(), k.ok);
    if (k.ok) {
      EXPECT_EQ(t->access_token, k.access);
      EXPECT_EQ(t->expires_at_ms, k.expires_at);
    } else {
      EXPECT_NE(t.error().find(k.error), std::string::npos) << t.error();
    }
  }
  // BASE64URL(SHA-256) without padding, as Python's hashlib and base64 compute it.
  EXPECT_EQ(oauth::s256_challenge("dBjftJeZ4CVP-mB92K1uNhvGS4-3c7VnW3wOTmSfDo"),
            "FdC8vIu23T1grv46GC4QluT5oChPCUCC8HWRuxLe9Yk");
  auto p = oauth::new_pkce();
  // A new verifier is 43 characters long, and its challenge equals s256_challenge of that
  // verifier.
  EXPECT_EQ(p.verifier.size(), 43u);
  EXPECT_EQ(oauth::s256_challenge(p.verifier), p.challenge);
}

}  // namespace
}  // namespace morvex::service::testing
