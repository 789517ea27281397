// Apps and the service's capabilities over HTTP: connecting with a pasted secret (sealed
// at rest, never answered, never logged), the connect rules, instructions, the
// catalogue's outside source, and the breaker in front of the model upstream.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "../../fixtures/openai_fixture.h"
#include "core/capabilities.h"
#include "core/connectors.h"
#include "service_process.h"

using namespace morvex::service::testing;
using morvex::service::capabilities::Breaker;
using morvex::testing::error_reply;
using morvex::testing::OpenAiFixture;
using morvex::testing::text_reply;

namespace {

// `token` is initialised from `svc`, which works because `svc` is declared first and members are
// initialised in declaration order.
struct Api {
  ServiceProcess& svc;
  std::string token = svc.token();

  // GET sends no body. PUT sends `body.dump()` as it is. Every other method is sent as POST, with
  // "{}" in place of a null body. `status` gets -1 when the request itself failed, and the reply
  // is parsed either way.
  json call(const std::string& method, const std::string& path, const json& body = nullptr,
            int* status = nullptr) {
    auto c = svc.client();
    httplib::Result r = method == "GET"    ? c.Get(path, bearer(token))
                        : method == "PUT"  ? c.Put(path, bearer(token), body.dump(), "application/json")
                                           : c.Post(path, bearer(token), body.is_null() ? "{}" : body.dump(),
                                                    "application/json");
    if (status) *status = r ? r->status : -1;
    return parse(r);
  }
  // Finds an app in the full plugin list by id, or returns null json when it is absent.
  json plugin(const std::string& id) {
    json all = call("GET", "/v1/plugins");
    for (auto& p : all["plugins"])
      if (p["id"] == id) return p;
    return nullptr;
  }
};

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(Connectors, APastedSecretIsSealedAtRestAndNeverAnsweredOrLogged) {
  ServiceProcess svc;
  Api api{svc};
  // A fragment of this value is searched for as well, so an answer or log holding only part of it
  // also fails.
  const std::string secret = "ghp_Sup3rS3cretV4lue0123456789";
  int status = 0;
  // The surrounding spaces are part of the request, and the connect must still succeed.
  json r = api.call("POST", "/v1/plugins/github/connect", {{"token", "  " + secret + "  "}}, &status);
  ASSERT_EQ(status, 200) << r.dump();
  EXPECT_EQ(r["plugin"]["connected"], true);
  EXPECT_EQ(r["plugin"]["hasSecret"], true);

  // Every read the app makes, and the service's log.
  std::string everything = r.dump();
  for (const char* path : {"/v1/plugins", "/v1/bootstrap", "/v1/connectors/catalog",
                           "/v1/connectors/instructions", "/v1/connectors/status", "/v1/capabilities"}) {
    json got = api.call("GET", path, nullptr, &status);
    EXPECT_EQ(status, 200) << path;
    everything += got.dump();
  }
  // `everything` joins the connect answer with every read the app makes, so one search covers them
  // all.
  EXPECT_EQ(everything.find(secret), std::string::npos);
  EXPECT_EQ(everything.find("Sup3rS3cret"), std::string::npos);
  EXPECT_EQ(api.plugin("github")["hasSecret"], true);
  EXPECT_EQ(svc.log().find("Sup3rS3cret"), std::string::npos);

  // The database files hold the sealed value only; the key file is the owner's alone.
  if (!on_postgres()) {
    for (const char* f : {"/workspace.db", "/workspace.db-wal"}) {
      EXPECT_EQ(file_bytes(svc.data_dir() + f).find("Sup3rS3cret"), std::string::npos) << f;
    }
  }
  struct stat st {};
  ASSERT_EQ(stat((svc.data_dir() + "/vault.key").c_str(), &st), 0);
  // st_mode & 0777 keeps only the permission bits, so the key file must be readable and writable
  // by its owner and by no one else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Disconnecting drops the secret with the connection.
  ASSERT_EQ(svc.client().Post("/v1/plugins/github/disconnect", bearer(api.token), "{}", "application/json")->status, 204);
  json after = api.plugin("github");
  EXPECT_EQ(after["connected"], false);
  // After disconnecting, the app no longer reports `hasSecret` at all, rather than reporting it as
  // false.
  EXPECT_FALSE(after.contains("hasSecret")) << after.dump();
}

TEST(Connectors, ConnectRulesPerApp) {
  ServiceProcess svc;
  Api api{svc};
  struct Case {
    std::string id;
    json body;
    int status;
    // For example "oauth:google" expects an OAuth answer with provider "google", while "token"
    // expects a 400 whose `field` is "token".
    std::string expect;  // "connected", "oauth:<provider>", or the field a 400 names
  };
  // A 4001-character token, which must be refused.
  std::string long_token(4001, 'a');
  // The order matters. Each app's refused cases come before its accepted one, so the check that a
  // refused connect leaves the app disconnected holds. The unknown app only checks its 404.
  std::vector<Case> cases = {
      {"github", json::object(), 400, "token"},
      {"github", {{"token", "has space"}}, 400, "token"},
      {"github", {{"token", long_token}}, 400, "token"},
      {"github", {{"webhook", "https://hooks.example.com/x"}}, 400, "webhook"},
      {"github", {{"token", 42}}, 400, "token"},
      {"notion", {{"apiKey", "   "}}, 400, "apiKey"},
      {"slack", json::object(), 400, "webhook"},
      {"slack", {{"webhook", "ftp://hooks.example.com/x"}}, 400, "webhook"},
      {"slack", {{"webhook", "https://hooks.slack.com/services/T0/B0/abc"}}, 200, "connected"},
      {"notion", {{"apiKey", "secret_abc123"}}, 200, "connected"},
      {"gmail", json::object(), 200, "oauth:google"},
      {"x-connector", json::object(), 200, "oauth:x"},
      {"outlook", json::object(), 200, "connected"},
      {"no-such-app", json::object(), 404, ""},
  };
  for (const auto& c : cases) {
    int status = 0;
    json r = api.call("POST", "/v1/plugins/" + c.id + "/connect", c.body, &status);
    EXPECT_EQ(status, c.status) << c.id << " " << c.body.dump().substr(0, 80) << " → " << r.dump();
    if (c.status == 400) {
      EXPECT_EQ(r["field"], c.expect) << c.id;
      EXPECT_FALSE(r.value("messageZh", "").empty());
      EXPECT_EQ(api.plugin(c.id)["connected"], false) << c.id << ": a refused connect changes nothing";
    } else if (c.expect == "connected") {
      EXPECT_EQ(api.plugin(c.id)["connected"], true) << c.id;
    } else if (c.expect.rfind("oauth:", 0) == 0) {
      EXPECT_EQ(r["oauth2"], true);
      // substr(6) drops the six characters of "oauth:", leaving the provider name.
      EXPECT_EQ(r["provider"], c.expect.substr(6));
      EXPECT_EQ(api.plugin(c.id)["connected"], false) << "not connected before the sign-in";
    }
  }

  // Built-in apps start connected and can be turned off and on again.
  EXPECT_EQ(api.plugin("browser")["connected"], true);
  ASSERT_EQ(svc.client().Post("/v1/plugins/browser/disconnect", bearer(api.token), "{}", "application/json")->status, 204);
  EXPECT_EQ(api.plugin("browser")["connected"], false);
  api.call("POST", "/v1/plugins/browser/connect");
  EXPECT_EQ(api.plugin("browser")["connected"], true);
  EXPECT_EQ(svc.client().Post("/v1/plugins/nope/disconnect", bearer(api.token), "{}", "application/json")->status, 404);

  // The full built-in catalogue, its information, and who has OAuth keys.
  json all = api.call("GET", "/v1/plugins");
  // The plugin list, the catalogue and bootstrap must all report the same bundled count.
  EXPECT_EQ(all["plugins"].size(), 39u);
  EXPECT_EQ(all["oauthConfigured"]["slack"], false);
  EXPECT_EQ(all["oauthConfigured"]["x"], false);
  json cat = api.call("GET", "/v1/connectors/catalog");
  EXPECT_EQ(cat["catalog"]["source"], "bundled");
  EXPECT_EQ(cat["connectors"].size(), 39u);
  EXPECT_EQ(api.call("GET", "/v1/bootstrap")["plugins"].size(), 39u);
}

TEST(Connectors, InstructionsAreLimitedTo2000CharactersAndBlankRemovesThem) {
  ServiceProcess svc;
  Api api{svc};
  int status = 0;
  std::string full;
  // Even positions are 'a' and odd positions are a 3-byte UTF-8 character. That gives 2000
  // characters in 4000 bytes, so a limit counted in bytes would refuse this text.
  for (int i = 0; i < 2000; ++i) full += (i % 2 ? "字" : "a");  // characters, not bytes
  json r = api.call("PUT", "/v1/connectors/gmail/instructions", {{"instructions", full}}, &status);
  ASSERT_EQ(status, 200) << r.dump();
  EXPECT_EQ(r["all"]["gmail"], full);

  // %3A is an encoded ':', so the id is "mcp:srv-1". The answer holds the text with its outer
  // spaces trimmed, and `all` returns every saved entry.
  r = api.call("PUT", "/v1/connectors/mcp%3Asrv-1/instructions", {{"instructions", " Use read-only tools. "}}, &status);
  ASSERT_EQ(status, 200) << r.dump();
  EXPECT_EQ(r["all"], json({{"gmail", full}, {"mcp:srv-1", "Use read-only tools."}}));

  struct Bad {
    std::string path;
    json body;
    int status;
  };
  // The cases are one character over the limit, a missing field, a non-string value, an unknown
  // app, and an MCP id with nothing after the colon. Each must be refused with a message.
  for (const auto& b : std::vector<Bad>{
           {"gmail", {{"instructions", full + "a"}}, 400},
           {"gmail", json::object(), 400},
           {"gmail", {{"instructions", 5}}, 400},
           {"no-such-app", {{"instructions", "x"}}, 404},
           {"mcp%3A", {{"instructions", "x"}}, 404},
       }) {
    json e = api.call("PUT", "/v1/connectors/" + b.path + "/instructions", b.body, &status);
    EXPECT_EQ(status, b.status) << b.path << " " << e.dump();
    EXPECT_FALSE(e.value("message", "").empty());
  }
  EXPECT_EQ(api.call("GET", "/v1/connectors/instructions")["instructions"]["gmail"], full)
      << "a refused save keeps the stored text";

  // A blank text removes the entry, leaving only the other app's instructions.
  r = api.call("PUT", "/v1/connectors/gmail/instructions", {{"instructions", "  \n "}}, &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(r["all"], json({{"mcp:srv-1", "Use read-only tools."}}));
}

TEST(Connectors, CatalogueSourceIsHttpsOrLocalAndAFailedFetchKeepsTheCopy) {
  // A local catalogue server on a free loopback port. `served` is guarded by `mu` because its
  // handler runs on the `serving` thread while the test changes the document.
  httplib::Server source;
  std::string served = R"json({"revision": 7, "connectors": [
      {"id": "acme", "name": "Acme CRM", "transport": "browser", "status": "browser_fallback",
       "brandColor": "red;background:url(x)", "homepage": "javascript:alert(1)", "extra": 1},
      {"id": "github", "name": "GitHub", "transport": "secret", "status": "live"}]})json";
  std::mutex mu;
  source.Get("/catalog.json", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu);
    res.set_content(served, "application/json");
  });
  int port = source.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { source.listen_after_bind(); });

  ServiceProcess svc;
  Api api{svc};
  auto c = svc.client();
  int status = 0;
  // Each URL is refused with 400 naming `url`, and the source stays bundled. The accepted URL
  // below is plain http to 127.0.0.1.
  for (const char* bad : {"http://example.com/catalog.json", "ftp://127.0.0.1/x", "https://user@example.com/x",
                          "file:///etc/passwd", "https:///nohost", "catalog.json"}) {
    json e = api.call("PUT", "/v1/connectors/catalog/source", {{"url", bad}}, &status);
    EXPECT_EQ(status, 400) << bad;
    EXPECT_EQ(e["field"], "url") << bad;
  }
  EXPECT_EQ(api.call("GET", "/v1/connectors/catalog")["catalog"]["source"], "bundled");

  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/catalog.json";
  json r = api.call("PUT", "/v1/connectors/catalog/source", {{"url", url}}, &status);
  ASSERT_EQ(status, 200) << r.dump();
  EXPECT_EQ(r["catalog"]["source"], "remote") << r.dump();
  // The numeric revision 7 in the document comes back as the string "7".
  EXPECT_EQ(r["catalog"]["revision"], "7");
  EXPECT_EQ(r["catalog"]["url"], url);
  json acme = api.plugin("acme");
  EXPECT_EQ(acme["name"], "Acme CRM");
  // Values that fail their checks and unknown keys are dropped from the entry, while the entry
  // itself is kept.
  EXPECT_FALSE(acme.contains("brandColor")) << "a colour that is not one is dropped";
  EXPECT_FALSE(acme.contains("homepage"));
  EXPECT_FALSE(acme.contains("extra"));
  // A remote catalogue replaces the bundled list, so only its two entries remain.
  EXPECT_EQ(api.call("GET", "/v1/plugins")["plugins"].size(), 2u);

  {
    std::lock_guard lock(mu);
    // Entry 0 of the new document has an id that the catalogue checks refuse.
    served = R"({"connectors": [{"id": "Bad Id", "name": "x", "transport": "oauth", "status": "live"}]})";
  }
  r = api.call("POST", "/v1/connectors/catalog/refresh", json::object(), &status);
  ASSERT_EQ(status, 200);
  // The refresh still answers 200, with source "cache" and an error naming the entry. The last
  // accepted copy stays in use.
  EXPECT_EQ(r["catalog"]["source"], "cache");
  EXPECT_NE(r["catalog"]["error"].get<std::string>().find("entry 0"), std::string::npos) << r.dump();
  EXPECT_EQ(api.call("GET", "/v1/plugins")["plugins"].size(), 2u) << "the last good copy stays";
  EXPECT_EQ(c.Post("/v1/connectors/refresh", bearer(api.token), "{}", "application/json")->status, 204);

  // A null URL returns to the bundled catalogue and its full list.
  r = api.call("PUT", "/v1/connectors/catalog/source", {{"url", nullptr}}, &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(r["catalog"]["source"], "bundled");
  EXPECT_EQ(api.call("GET", "/v1/plugins")["plugins"].size(), 39u);
  // The server is stopped before the join, so listen_after_bind returns and the thread ends.
  source.stop();
  serving.join();
}

TEST(Connectors, CatalogueDocumentsAreCheckedEntryByEntry) {
  using morvex::service::connectors::parse_catalog;
  struct Case {
    std::string text;
    std::string error_has;  // "" when accepted
  };
  std::string ok_entry = R"({"id":"a","name":"A","transport":"mcp","status":"soon"})";
  // A catalogue may be a bare array or an object with `connectors`. Each accepted case holds one
  // entry, and each refused case must give an error containing the listed text.
  for (const auto& c : std::vector<Case>{
           {"[" + ok_entry + "]", ""},
           {R"({"revision":"r1","connectors":[)" + ok_entry + "]}", ""},
           {"not json", "not JSON"},
           {"[]", "no connectors"},
           {"{}", "no connectors"},
           {"[" + ok_entry + "," + ok_entry + "]", "repeats"},
           {R"([{"id":"a","transport":"mcp","status":"soon"}])", "`name`"},
           {R"([{"id":"a","name":"A","transport":"carrier-pigeon","status":"soon"}])", "`transport`"},
           {R"([{"id":"a","name":"A","transport":"mcp","status":"live","scopes":"x"}])", "`scopes`"},
           {R"([{"id":"a","name":"A","transport":"mcp","status":"live","icon":"TOOLONG"}])", "`icon`"},
           {R"({"revision":{"x":1},"connectors":[)" + ok_entry + "]}", "revision"},
           {"[1]", "not an object"},
       }) {
    auto got = parse_catalog(c.text);
    if (c.error_has.empty()) {
      EXPECT_EQ(got.error, "") << c.text;
      EXPECT_EQ(got.catalog["connectors"].size(), 1u) << c.text;
    } else {
      EXPECT_NE(got.error.find(c.error_has), std::string::npos) << c.text << " → " << got.error;
    }
  }
  // The catalogue built into the app and the service is itself well formed.
  std::ifstream in(MORVEX_CONNECTORS_FILE);
  std::stringstream ss;
  ss << in.rdbuf();
  auto bundled = parse_catalog(ss.str());
  EXPECT_EQ(bundled.error, "");
  EXPECT_EQ(bundled.catalog["connectors"].size(), 39u);
}

TEST(Capabilities, BreakerOpensAfterFiveFailuresInARowAndClosesAfterItsTime) {
  Breaker b;
  int64_t t = 1'000'000;
  // Trace with t = 1,000,000. kTripAfter - 1 failures do not open the breaker. The success at t+1
  // clears the count and sets last_ok to t+1. kTripAfter failures at t+2 then open it.
  for (int i = 0; i < Breaker::kTripAfter - 1; ++i) b.record(false, t);
  EXPECT_FALSE(b.refuse(t));
  b.record(true, t + 1);  // a success starts the count again
  EXPECT_EQ(b.state(t + 1).failures, 0);
  EXPECT_EQ(b.state(t + 1).last_ok, t + 1);
  for (int i = 0; i < Breaker::kTripAfter; ++i) b.record(false, t + 2);
  // refuse returns the time the breaker stays open until, t+2+kOpenMs. That value is true while
  // refusing and false once the time has passed.
  EXPECT_EQ(b.refuse(t + 2), t + 2 + Breaker::kOpenMs);
  EXPECT_TRUE(b.state(t + 3).open);
  EXPECT_TRUE(b.refuse(t + 2 + Breaker::kOpenMs - 1));
  // At exactly t+2+kOpenMs one trial call is allowed. Its failure at `later` reopens the breaker
  // at once until later+kOpenMs, and reset clears both the open state and the count.
  EXPECT_FALSE(b.refuse(t + 2 + Breaker::kOpenMs)) << "one trial call once its time is up";
  int64_t later = t + 2 + Breaker::kOpenMs;
  b.record(false, later);  // the trial failed: open again at once
  EXPECT_EQ(b.refuse(later), later + Breaker::kOpenMs);
  b.reset();
  EXPECT_FALSE(b.refuse(later));
  EXPECT_EQ(b.state(later).failures, 0);
}

TEST(Capabilities, UpstreamFailuresOpenTheBreakerTurnsArePausedAndResumeReopensCalls) {
  OpenAiFixture fixture;
  // The variables are set only around the construction of the service and removed right after.
  setenv("MORVEX_UPSTREAM_URL", fixture.url().c_str(), 1);
  setenv("MORVEX_UPSTREAM_MODEL", "fixture-model", 1);
  setenv("MORVEX_UPSTREAM_KEY", "sk-fixture", 1);
  ServiceProcess svc;
  for (const char* k : {"MORVEX_UPSTREAM_URL", "MORVEX_UPSTREAM_MODEL", "MORVEX_UPSTREAM_KEY"}) unsetenv(k);
  Api api{svc};
  auto chat = [&](const std::string& text) {
    auto r = svc.client().Post("/v1/bots/chief-of-staff/chat", bearer(api.token),
                               json{{"text", text}, {"stream", false}, {"mode", "chat"}}.dump(),
                               "application/json");
    return r ? r->body : std::string();
  };
  // refresh=1 asks for current values. The first capability entry is the model one checked here.
  auto model = [&] { return api.call("GET", "/v1/capabilities?refresh=1")["capabilities"][0]; };

  fixture.script({text_reply({"Fine."})});
  chat("hello");
  json m = model();
  EXPECT_EQ(m["state"], "ready");
  EXPECT_EQ(m["keySource"], "upstream");
  EXPECT_EQ(m["model"], "fixture-model");
  EXPECT_EQ(m["host"].get<std::string>().rfind("127.0.0.1:", 0), 0u);
  EXPECT_EQ(m["usedToday"]["service"], 1);
  EXPECT_TRUE(m["breaker"].contains("lastOkAt"));

  std::vector<morvex::testing::FixtureReply> failures(Breaker::kTripAfter, error_reply(500, "boom"));
  fixture.script(failures);
  for (int i = 0; i < Breaker::kTripAfter; ++i) chat("try " + std::to_string(i));
  EXPECT_EQ(fixture.requests().size(), size_t(Breaker::kTripAfter));
  m = model();
  EXPECT_EQ(m["state"], "unavailable");
  EXPECT_EQ(m["breaker"]["open"], true);
  EXPECT_EQ(m["breaker"]["failures"], Breaker::kTripAfter);
  EXPECT_TRUE(m["breaker"].contains("openUntil"));
  EXPECT_GE(m["usedToday"]["failed"].get<int>(), Breaker::kTripAfter);

  // While open a turn is refused without reaching the upstream.
  std::string refused = chat("are you there?");
  EXPECT_NE(refused.find("paused"), std::string::npos) << refused;
  EXPECT_EQ(fixture.requests().size(), size_t(Breaker::kTripAfter));

  int status = 0;
  // Resetting the model capability closes the breaker, clears its count and returns a history of
  // seven entries. Resetting an unknown capability gives 404.
  json reset = api.call("POST", "/v1/capabilities/model/reset", nullptr, &status);
  ASSERT_EQ(status, 200) << reset.dump();
  EXPECT_EQ(reset["capabilities"][0]["breaker"]["open"], false);
  EXPECT_EQ(reset["capabilities"][0]["breaker"]["failures"], 0);
  EXPECT_EQ(reset["history"].size(), 7u);
  api.call("POST", "/v1/capabilities/nothing/reset", nullptr, &status);
  EXPECT_EQ(status, 404);

  fixture.script({text_reply({"Back."})});
  chat("again");
  EXPECT_EQ(fixture.requests().size(), 1u);
  m = model();
  EXPECT_EQ(m["state"], "ready");
  // Two successful turns in all: the first "hello" and this one. The latest history entry counts
  // both for the model.
  EXPECT_EQ(m["usedToday"]["service"], 2);
  json history = api.call("GET", "/v1/capabilities")["history"];
  EXPECT_EQ(history.back()["service"]["model"], 2);
}
