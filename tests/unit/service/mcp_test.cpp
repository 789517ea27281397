// MCP servers added by URL, over real sockets: the service checks each fixture server
// (tests/fixtures/mcp) and shows the verdict; the OAuth one is authorized through the
// provider's redirects, forgotten and removed; sign-ins that were not started by this
// browser, or are replayed, are refused and store nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/mcp/client.h"
#include "core/mcp/servers.h"
#include "core/mcp/sse.h"
#include "mcp_fixture.h"

namespace morvex::service::testing {
namespace {

// Every test in this suite shares one fixture process, one service process and one token, all
// created once in SetUpTestSuite and kept in static members. Each test therefore deletes the
// servers it adds, so that the server counts compared in other tests stay stable.
class McpApi : public ::testing::Test {
 protected:
  // The fixture has to start first, because its port goes into the configured URL.
  // MORVEX_MCP_SERVERS is set only while ServiceProcess is being constructed and is unset right
  // after, so later code in this test process no longer sees it.
  static void SetUpTestSuite() {
    fixture_ = new McpFixture();
    // This one configured entry is what ConfiguredServersShowAsEnvAndCannotBeRemoved finds by
    // source "env", and its token is one of the strings ATokenStaysOnTheServer requires to be
    // absent from every read.
    json configured = json::array({{{"name", "Team tools"}, {"url", fixture_->url("/json/mcp")}, {"token", "env-token-5d1e"}}});
    setenv("MORVEX_MCP_SERVERS", configured.dump().c_str(), 1);
    svc_ = new ServiceProcess();
    unsetenv("MORVEX_MCP_SERVERS");
    token_ = svc_->token();
  }
  // Teardown runs in the reverse order of creation: the service goes first, then the fixture,
  // whose destructor sends SIGTERM to node and waits for it to exit.
  static void TearDownTestSuite() {
    delete svc_;
    delete fixture_;
  }

  // Each call carries the suite's bearer token, and `extra` headers are added alongside it. GET
  // and DELETE send no body. Any method other than GET, DELETE or PATCH is sent as a POST, and a
  // null body goes out as "{}".
  static httplib::Result call(const std::string& method, const std::string& path, const json& body = nullptr,
                              httplib::Headers extra = {}) {
    auto c = svc_->client();
    auto h = bearer(token_);
    h.insert(extra.begin(), extra.end());
    if (method == "GET") return c.Get(path, h);
    if (method == "DELETE") return c.Delete(path, h);
    std::string text = body.is_null() ? "{}" : body.dump();
    if (method == "PATCH") return c.Patch(path, h, text, "application/json");
    return c.Post(path, h, text, "application/json");
  }

  static json servers() {
    // If the status reply has no "mcp" key, an empty array comes back, so callers can still
    // compare sizes and loop over the result.
    json status = parse(call("GET", "/v1/connectors/status"));
    return status.value("mcp", json::array());
  }
  static json server(const std::string& id) {
    // This is a linear search by id. When the id is not found it returns null json, which settled
    // treats as still waiting.
    for (auto& s : servers())
      if (s["id"] == id) return s;
    return json();
  }
  // The server once its check has finished.
  static json settled(const std::string& id) {
    json s;
    // This polls every 50 ms for up to 20 s, the defaults of eventually. Its boolean result is
    // ignored, so on timeout the caller gets the last snapshot (null or still "loading") and its
    // state assertion shows what was actually seen.
    eventually([&] {
      s = server(id);
      return !s.is_null() && s["state"] != "loading";
    });
    return s;
  }
  // The new id is found in the reply's "mcp" list by name, so names must be unique among listed
  // servers. An empty token is left out of the body entirely. On failure this records a nonfatal
  // failure and returns "", so the calling test goes on.
  static std::string add(const std::string& name, const std::string& url, const std::string& transport = "auto",
                         const std::string& token = "") {
    json body = {{"name", name}, {"url", url}, {"transport", transport}};
    if (!token.empty()) body["token"] = token;
    auto r = call("POST", "/v1/mcp/servers", body);
    // EXPECT is used rather than ASSERT because gtest's ASSERT macros can only be used in
    // functions returning void, and this one returns a string.
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    json list = parse(r);
    for (auto& s : list["mcp"])
      if (s["name"] == name) return s["id"];
    ADD_FAILURE() << "not in the reply: " << (r ? r->body : "");
    return "";
  }

  static McpFixture* fixture_;
  static ServiceProcess* svc_;
  static std::string token_;
};
// These out-of-class definitions are required for the static members. The pointers stay null until
// SetUpTestSuite runs.
McpFixture* McpApi::fixture_ = nullptr;
ServiceProcess* McpApi::svc_ = nullptr;
std::string McpApi::token_;

TEST_F(McpApi, EachServerShowsWhatItsCheckFound) {
  struct Case {
    const char* name;
    std::string url;
    const char* transport;
    const char* state;
    std::vector<std::string> tools;
    const char* detail;  // a part of the detail
  };
  // The detail is matched as a substring. The "nobody listening" row uses port 1 and an empty
  // detail, which find matches at position 0, so for that row only the state and the empty tool
  // list are really checked.
  const std::vector<Case> cases = {
      {"open, event-stream answers", fixture_->url("/open/mcp"), "auto", "connected", {"echo", "add"}, "2 tools"},
      {"plain JSON answers", fixture_->url("/json/mcp"), "streamable", "connected", {"echo"}, "1 tool"},
      {"older SSE, chosen", fixture_->url("/legacy/sse"), "sse", "connected", {"legacy_echo"}, "1 tool"},
      {"older SSE, detected", fixture_->url("/legacy/sse"), "auto", "connected", {"legacy_echo"}, "1 tool"},
      {"behind OAuth", fixture_->url("/secure/mcp"), "auto", "needs_auth", {}, "authorization"},
      {"refuses to start", fixture_->url("/broken/mcp"), "auto", "error", {}, "Upstream database is offline"},
      {"nobody listening", "http://127.0.0.1:1/mcp", "auto", "error", {}, ""},
  };
  std::vector<std::string> ids;
  // Every case is added before any is awaited, and the checks are then read back in the same order
  // as `cases`.
  for (const auto& k : cases) ids.push_back(add(k.name, k.url, k.transport));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    json s = settled(ids[i]);
    EXPECT_EQ(s["state"], cases[i].state) << s.dump();
    EXPECT_EQ(s["tools"].get<std::vector<std::string>>(), cases[i].tools);
    EXPECT_NE(s["detail"].get<std::string>().find(cases[i].detail), std::string::npos) << s["detail"];
    EXPECT_EQ(s["source"], "workspace");
    // The "transport" key must appear exactly when a transport other than "auto" was chosen. That
    // holds for the two rows choosing "streamable" and "sse"; it must be absent in the five "auto"
    // rows.
    EXPECT_EQ(s.contains("transport"), std::string(cases[i].transport) != "auto");
  }
  // Removing the servers keeps the shared service's list as it was for the other tests.
  for (const auto& id : ids) call("DELETE", "/v1/mcp/servers/" + id);
}

TEST_F(McpApi, ConfiguredServersShowAsEnvAndCannotBeRemoved) {
  json env;
  // The loop keeps the last entry whose source is "env"; only SetUpTestSuite configures one.
  for (auto& s : servers())
    if (s["source"] == "env") env = s;
  ASSERT_FALSE(env.is_null());
  EXPECT_EQ(env["name"], "Team tools");
  EXPECT_EQ(env["hasToken"], true);
  // The loop re-reads the entry by id until its check leaves "loading", refreshing `env` on each
  // pass.
  eventually([&] {
    for (auto& s : servers())
      if (s["id"] == env["id"]) env = s;
    return env["state"] != "loading";
  });
  EXPECT_EQ(env["state"], "connected") << env.dump();
  auto r = call("DELETE", "/v1/mcp/servers/" + env["id"].get<std::string>());
  ASSERT_TRUE(r);
  // Removing a configured server answers 404, the same answer an unknown id gets.
  EXPECT_EQ(r->status, 404);
}

TEST_F(McpApi, BadInputIsRefusedNamingTheField) {
  struct Case {
    json body;
    const char* field;
  };
  // A missing url (the "name"-only body) and a non-string url (42) are both reported against
  // "url", and an unknown transport against "transport". Every row must also carry a non-empty
  // "messageZh".
  const std::vector<Case> cases = {
      {{{"url", "ftp://example.com/mcp"}}, "url"},
      {{{"url", "file:///etc/passwd"}}, "url"},
      {{{"url", "javascript:alert(1)"}}, "url"},
      {{{"url", "   "}}, "url"},
      {{{"name", "no address"}}, "url"},
      {{{"url", "https://example.com/mcp"}, {"transport", "carrier-pigeon"}}, "transport"},
      {{{"url", 42}}, "url"},
  };
  size_t before = servers().size();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.body.dump());
    auto r = call("POST", "/v1/mcp/servers", k.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(parse(r).value("field", ""), k.field);
    EXPECT_FALSE(parse(r).value("messageZh", "").empty());
  }
  // An unchanged count shows that none of the refused bodies stored a server.
  EXPECT_EQ(servers().size(), before);
  for (const char* path : {"/v1/mcp/servers/nope", "/v1/mcp/servers/nope/authorization"}) {
    auto r = call("DELETE", path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << path;
  }
  // The id "nope" does not exist, yet the answer is 400 naming "next" rather than 404, so "next"
  // is rejected before any server is looked up.
  auto r = call("POST", "/v1/mcp/servers/nope/authorize", {{"next", "//evil.example/"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(parse(r).value("field", ""), "next");
}

TEST_F(McpApi, ChangingAServerChecksItAgain) {
  // The server starts at an endpoint whose check ends in "error". Changing only its url through
  // PATCH brings it to "connected" without adding it again.
  std::string id = add("moving", fixture_->url("/broken/mcp"));
  EXPECT_EQ(settled(id)["state"], "error");
  auto r = call("PATCH", "/v1/mcp/servers/" + id, {{"url", fixture_->url("/open/mcp")}});
  ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");
  EXPECT_EQ(settled(id)["state"], "connected");
  call("DELETE", "/v1/mcp/servers/" + id);
}

// Follows the provider's consent (which answers at once) and returns the service's
// callback address it redirects to.
std::string through_provider(const McpFixture& f, const std::string& authorize_url) {
  // Only the path and query are sent, because the fixture's client already targets the fixture's
  // host. Anything other than a 302 yields "", which then fails the caller's search for the
  // callback path.
  auto r = f.client().Get(path_of(authorize_url));
  if (!r || r->status != 302) return "";
  return r->get_header_value("Location");
}

TEST_F(McpApi, AnOAuthServerIsAuthorizedForgottenAndRemoved) {
  std::string id = add("secure notes", fixture_->url("/secure/mcp"));
  ASSERT_EQ(settled(id)["state"], "needs_auth");

  auto started = call("POST", "/v1/mcp/servers/" + id + "/authorize", {{"next", "/bot/?panel=apps"}});
  ASSERT_TRUE(started && started->status == 200) << (started ? started->body : "");
  std::string cookie = started->get_header_value("Set-Cookie");
  ASSERT_NE(cookie.find("HttpOnly"), std::string::npos);
  // The Set-Cookie value is cut at the first ';' to leave only name=value, which is the form sent
  // back later in the Cookie header.
  cookie = cookie.substr(0, cookie.find(';'));
  std::string authorize = parse(started)["authorizeUrl"];
  EXPECT_NE(authorize.find("code_challenge_method=S256"), std::string::npos);
  EXPECT_NE(authorize.find("resource="), std::string::npos);

  std::string back = through_provider(*fixture_, authorize);
  ASSERT_NE(back.find("/v1/mcp/oauth/callback?"), std::string::npos) << back;

  // The same return from a browser that did not start it: refused, nothing stored,
  // and the sign-in is still there for its own browser.
  auto stranger = svc_->client().Get(path_of(back));
  ASSERT_TRUE(stranger);
  // With no cookie the callback still answers with a redirect, but to an error location. Because
  // the same `back` succeeds just below, this refusal did not use up the sign-in.
  EXPECT_EQ(stranger->status, 302);
  EXPECT_NE(stranger->get_header_value("Location").find("connector=error"), std::string::npos);
  EXPECT_EQ(server(id)["hasOAuth"], false);

  auto done = svc_->client().Get(path_of(back), {{"Cookie", cookie}});
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 302);
  // The "next" given at start already has a query, so "connector=ok&kind=mcp" is appended with
  // '&'.
  EXPECT_EQ(done->get_header_value("Location"), "/bot/?panel=apps&connector=ok&kind=mcp");
  json s = settled(id);
  EXPECT_EQ(s["state"], "connected") << s.dump();
  EXPECT_EQ(s["hasOAuth"], true);
  // Once authorized, the same server lists the tools of the protected endpoint, which it could not
  // list while it needed authorization.
  EXPECT_EQ(s["tools"], json({"private_notes", "search_docs"}));

  // A replayed return is refused and changes nothing.
  auto again = svc_->client().Get(path_of(back), {{"Cookie", cookie}});
  ASSERT_TRUE(again);
  // Replaying the used return with the right cookie is refused with a reason containing "already".
  EXPECT_NE(again->get_header_value("Location").find("connector=error"), std::string::npos);
  EXPECT_NE(again->get_header_value("Location").find("already"), std::string::npos);

  // Forgetting the authorization answers 204 and returns the server to "needs_auth" with hasOAuth
  // false, but the server itself stays. Removing it answers 200 with the remaining list, which
  // must no longer hold the id.
  auto forget = call("DELETE", "/v1/mcp/servers/" + id + "/authorization");
  ASSERT_TRUE(forget);
  EXPECT_EQ(forget->status, 204);
  s = settled(id);
  EXPECT_EQ(s["hasOAuth"], false);
  EXPECT_EQ(s["state"], "needs_auth");

  auto removed = call("DELETE", "/v1/mcp/servers/" + id);
  ASSERT_TRUE(removed && removed->status == 200);
  json left = parse(removed);
  for (auto& x : left["mcp"]) EXPECT_NE(x["id"], id);
}

TEST_F(McpApi, AProviderRefusalStoresNothing) {
  std::string id = add("refused", fixture_->url("/secure/mcp"));
  settled(id);
  auto started = call("POST", "/v1/mcp/servers/" + id + "/authorize", {{"next", "/bot/"}});
  ASSERT_TRUE(started && started->status == 200);
  std::string cookie = started->get_header_value("Set-Cookie");
  cookie = cookie.substr(0, cookie.find(';'));
  std::string authorize = parse(started)["authorizeUrl"];
  // The state is taken from the text after "state=" up to the next '&' or the end. For example,
  // "…&state=abc&x=1" gives "abc&x=1", then "abc".
  std::string state = authorize.substr(authorize.find("state=") + 6);
  state = state.substr(0, state.find('&'));
  // The provider is skipped here: the callback is called directly with error=access_denied. Since
  // "next" is "/bot/" with no query, the location begins with '?', and the provider's error comes
  // back as the reason.
  auto r = svc_->client().Get("/v1/mcp/oauth/callback?error=access_denied&state=" + state, {{"Cookie", cookie}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->get_header_value("Location"), "/bot/?connector=error&kind=mcp&reason=access_denied");
  EXPECT_EQ(server(id)["hasOAuth"], false);
  call("DELETE", "/v1/mcp/servers/" + id);
}

TEST_F(McpApi, ATokenStaysOnTheServer) {
  std::string id = add("with token", fixture_->url("/open/mcp"), "auto", "bearer-secret-91ac");
  json s = settled(id);
  EXPECT_EQ(s["hasToken"], true);
  EXPECT_EQ(s["state"], "connected");
  // Neither the token given here nor the one configured through MORVEX_MCP_SERVERS in
  // SetUpTestSuite may appear anywhere in the status or bootstrap bodies.
  for (const char* path : {"/v1/connectors/status", "/v1/bootstrap"}) {
    auto r = call("GET", path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body.find("bearer-secret-91ac"), std::string::npos) << path;
    EXPECT_EQ(r->body.find("env-token-5d1e"), std::string::npos) << path;
  }
  call("DELETE", "/v1/mcp/servers/" + id);
}

// The client on its own, against the fixture directly.
TEST(McpClient, ListsToolsOverEveryTransport) {
  // This test starts its own node fixture, separate from the suite's, and stops it when `f` goes
  // out of scope at the end of the test.
  McpFixture f;
  struct Case {
    std::string path, transport, used;
  };
  // An empty transport lets the client choose. The chosen transport is reported in `used`:
  // "streamable" for the event-stream endpoint, and "sse" for the older endpoint whether "sse" was
  // requested or left empty.
  for (const auto& k : std::vector<Case>{{"/open/mcp", "", "streamable"},
                                         {"/json/mcp", "http", "http"},
                                         {"/legacy/sse", "sse", "sse"},
                                         {"/legacy/sse", "", "sse"}}) {
    SCOPED_TRACE(k.path + " " + k.transport);
    auto p = mcp::probe(mcp::Target{f.url(k.path), k.transport, ""});
    EXPECT_EQ(p.state, "connected") << p.detail;
    EXPECT_EQ(p.transport, k.used);
  }
  // The call adds a=2 and b=3, and the result comes back as the text "5" in the first content
  // item.
  auto called = mcp::call_tool(mcp::Target{f.url("/open/mcp"), "", ""}, "add", {{"a", 2}, {"b", 3}});
  ASSERT_TRUE(called.ok) << called.error;
  EXPECT_EQ(called.result["content"][0]["text"], "5");
  auto refused = mcp::probe(mcp::Target{f.url("/secure/mcp"), "", ""});
  EXPECT_EQ(refused.state, "needs_auth");
  // A refused probe reports the protected-resource metadata URL, which is the well-known prefix
  // followed by the resource's own path.
  EXPECT_EQ(refused.resource_metadata, f.url("/.well-known/oauth-protected-resource/secure/mcp"));
}

TEST(McpParsers, EventStreams) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::pair<std::string, std::string>> events;  // event, data
  };
  // Each row feeds its chunks to a single parser one after another. An event with no "event:" line
  // is reported as "message", several data lines are joined with "\n", LF, CRLF and CR line
  // endings all end a line, lines starting with ':' are ignored, an event with no data ("ping")
  // yields nothing, and an event that never ends with a blank line yields nothing.
  const std::vector<Case> cases = {
      {{"data: a\n\n"}, {{"message", "a"}}},
      {{"event: endpoint\r\ndata: /m?s=1\r\n\r\n"}, {{"endpoint", "/m?s=1"}}},
      {{"data: one\ndata: two\n\n"}, {{"message", "one\ntwo"}}},
      {{"da", "ta: spl", "it\n", "\n"}, {{"message", "split"}}},
      {{": comment\n\ndata:x\r", "\n\r\n"}, {{"message", "x"}}},
      {{"event: ping\n\n"}, {}},
      {{"data: {\"a\":1}\n\ndata: b\n\n"}, {{"message", "{\"a\":1}"}, {"message", "b"}}},
      {{"data: never ended"}, {}},
  };
  // For example, the chunks "da", "ta: spl", "it\n" and "\n" build one line across four feeds,
  // giving a single message "split". In the fifth row a CR and its LF arrive in different chunks
  // and still end only one line.
  for (const auto& k : cases) {
    mcp::SseParser p;
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& c : k.chunks)
      for (auto& e : p.feed(c)) got.emplace_back(e.event, e.data);
    EXPECT_EQ(got, k.events) << k.chunks.front();
  }
  // With the parser constructed with 8, the event whose line is longer is dropped and parsing goes
  // on, so only "ok" is returned.
  mcp::SseParser small(8);
  auto got = small.feed("data: far too long a line\n\ndata: ok\n\n");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, "ok");
}

TEST(McpParsers, ChallengesAndConfiguredServers) {
  struct Case {
    std::string header, name, value;
  };
  // Parameter names are matched regardless of case (ERROR matches error). Values may be quoted or
  // unquoted, and a backslash-escaped quote is unescaped. An unterminated quote yields the rest of
  // the header, and a missing parameter or an empty header yields "".
  for (const auto& k : std::vector<Case>{
           {R"(Bearer resource_metadata="https://a/.well-known/x")", "resource_metadata", "https://a/.well-known/x"},
           {R"(Bearer realm="r", error="insufficient_scope", scope="a b")", "scope", "a b"},
           {R"(Bearer error=invalid_token, scope=x)", "error", "invalid_token"},
           {R"(Bearer ERROR="q\"uoted")", "error", "q\"uoted"},
           {"Bearer", "scope", ""},
           {"", "scope", ""},
           {R"(Bearer scope="unterminated)", "scope", "unterminated"},
       }) {
    EXPECT_EQ(mcp::auth_param(k.header, k.name), k.value) << k.header;
  }
  // A bare URL string is accepted, named by its host and port ("h:1"). The ftp entry, the number 5
  // and the entry without a url are dropped, while the unknown transport "pigeon" keeps its entry
  // with transport "", so three of the six survive. Invalid JSON or a top-level object gives an
  // empty list.
  auto list = mcp::parse_configured(
      R"(["http://h:1/mcp", {"name": "N", "url": "https://x/mcp", "transport": "sse", "token": "t"},
         {"url": "ftp://nope"}, 5, {"name": "no url"}, {"url": "http://y/mcp", "transport": "pigeon"}])");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "h:1");
  EXPECT_EQ(list[1].transport, "sse");
  EXPECT_EQ(list[1].token, "t");
  EXPECT_EQ(list[2].transport, "");
  EXPECT_TRUE(mcp::parse_configured("not json").empty());
  EXPECT_TRUE(mcp::parse_configured(R"({"url": "http://x"})").empty());
}

}  // namespace
}  // namespace morvex::service::testing
