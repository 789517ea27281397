// The service as a client meets it: sign-in, sessions, bootstrap, bots and threads,
// notifications, uploads, the app documents and the bad-input replies.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <regex>

#include "core/ids.h"
#include "service_process.h"

using namespace morvex::service::testing;

namespace {

const std::string kJson = "application/json";

// Every byte of every file under the workspace folder (database, WAL, uploads …).
std::string workspace_bytes(const std::string& dir) {
  // Appends the raw bytes of each regular file found by a recursive walk, skipping directories and
  // other entries, so a test can search everything stored under the workspace with one find. The
  // file order is unspecified, which does not matter because callers only test whether a string is
  // present.
  std::string all;
  // The directory iterator throws a filesystem_error if dir cannot be opened, so the folder must
  // exist when this runs.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    // Binary mode keeps every byte as stored, and the istreambuf_iterator pair below reads to end
    // of file, zero bytes included.
    std::ifstream in(e.path(), std::ios::binary);
    all += std::string(std::istreambuf_iterator<char>(in), {});
  }
  return all;
}

// Produces the text that the sign-in test looks for in the workspace files after it has confirmed
// the raw token is absent.
std::string sha256_of(const std::string& text) { return morvex::service::sha256_hex(text); }

// All TEST_F(Api, …) cases share one service process, started once for the suite with guests
// allowed and deleted after the last test. Bots, threads and profile changes written by one test
// are still there in later tests, so several tests undo what they change and only assert on the
// parts that other tests cannot touch.
class Api : public ::testing::Test {
 protected:
  // The guest flag is what lets TokenLogoutAndGuestSessions get a token from /v1/auth/guest.
  static void SetUpTestSuite() { svc_ = new ServiceProcess({"--allow-guests"}); }
  static void TearDownTestSuite() {
    delete svc_;
    // Resetting to null after the delete leaves no dangling pointer between suite runs.
    svc_ = nullptr;
  }
  // Each test asks the shared service for a token before it runs, and the helpers below send that
  // token on every call.
  void SetUp() override { token_ = svc_->token(); }

  // Each helper opens a new client on the shared service and sends token_ through bearer(). post
  // and patch serialise the json body and label it kJson.
  httplib::Result get(const std::string& path) {
    auto c = svc_->client();
    return c.Get(path, bearer(token_));
  }
  httplib::Result post(const std::string& path, const json& body) {
    auto c = svc_->client();
    return c.Post(path, bearer(token_), body.dump(), kJson);
  }
  httplib::Result patch(const std::string& path, const json& body) {
    auto c = svc_->client();
    return c.Patch(path, bearer(token_), body.dump(), kJson);
  }
  httplib::Result del(const std::string& path) {
    auto c = svc_->client();
    return c.Delete(path, bearer(token_));
  }

  // Created and destroyed only by the suite hooks, and null outside them.
  static ServiceProcess* svc_;
  std::string token_;
};
ServiceProcess* Api::svc_ = nullptr;

// Walks the browser sign-in: a GET returns a form page, and posting that form returns a page that
// links into the app's custom scheme with a token. The token must then sign in as the local owner,
// must not appear in plain text at rest, and the sign-in must refuse any other redirect target.
TEST_F(Api, NativeStartSignsTheOwnerInAndEndsInTheDeepLink) {
  auto c = svc_->client();
  auto page = c.Get("/v1/auth/native-start?scheme=morvex-bot&platform=desktop");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<form method=\"post\""), std::string::npos);

  // Form-encoded, as a browser submitting the page's form would send it.
  auto done = c.Post("/v1/auth/native-start", "scheme=morvex-bot&platform=desktop",
                     "application/x-www-form-urlencoded");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 200);
  std::smatch m;
  // Captures exactly 64 lowercase hex digits after token=, so a token of any other length or
  // alphabet fails the match.
  std::regex link("href=\"morvex-bot://auth\\?token=([0-9a-f]{64})\"");
  ASSERT_TRUE(std::regex_search(done->body, m, link)) << done->body;
  std::string token = m[1];

  auto me = c.Get("/v1/me", bearer(token));
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
  json body = parse(me);
  EXPECT_EQ(body["user"]["id"], "owner");
  EXPECT_EQ(body["source"], "local");

  // Through the API base of the desktop program too.
  auto prefixed = c.Get("/api/morvex-bot/v1/me", bearer(token));
  ASSERT_TRUE(prefixed);
  EXPECT_EQ(prefixed->status, 200);

  // The token is stored only as its hash: not in any file of the workspace (the WAL
  // holds the newest rows), and its hash is.
  std::string at_rest = workspace_bytes(svc_->data_dir());
  EXPECT_EQ(at_rest.find(token), std::string::npos);
  // On Postgres the rows are not in these files, so only the absence half of the check can run
  // there.
  if (!on_postgres()) {
    EXPECT_NE(at_rest.find(sha256_of(token)), std::string::npos)
        << "the check reads the files the rows are in";
  }

  // A browser sign-in returns to the app with the token; other targets are refused.
  auto browser = c.Post("/v1/auth/native-start", "next=%2F", "application/x-www-form-urlencoded");
  ASSERT_TRUE(browser);
  EXPECT_NE(browser->body.find("href=\"/?token="), std::string::npos);
  // Each body asks for a scheme other than the app's or a different origin. %2F%2F decodes to
  // "//", which a browser reads as a link to another host, so it is refused as well.
  for (const char* bad : {"scheme=javascript", "scheme=https", "next=https%3A%2F%2Fevil.example",
                          "next=%2F%2Fevil.example"}) {
    auto r = c.Post("/v1/auth/native-start", bad, "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << bad;
  }
}

// Four bad credential forms against three protected paths, one of them under the API base prefix:
// all 12 requests must get 401 with a JSON body pointing at the sign-in page.
TEST_F(Api, CallsWithoutAValidTokenGet401WithTheLoginUrl) {
  auto c = svc_->client();
  // No header, a short token, a well-formed 64-character token that was never issued, and a
  // non-bearer scheme.
  for (const auto& headers : {httplib::Headers{}, bearer("nope"), bearer(std::string(64, 'a')),
                              httplib::Headers{{"Authorization", "Basic abc"}}}) {
    for (const char* path : {"/v1/bootstrap", "/v1/bots", "/api/morvex-bot/v1/notifications"}) {
      auto r = c.Get(path, headers);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 401) << path;
      json body = parse(r);
      EXPECT_EQ(body["error"], "unauthorized");
      EXPECT_TRUE(body["message"].is_string());
      EXPECT_NE(body["loginUrl"].get<std::string>().find("/v1/auth/native-start"),
                std::string::npos);
    }
  }
  // Public paths need no token.
  for (const char* path :
       {"/health", "/api/morvex-bot/health", "/bot/desktop/latest-desktop.json"}) {
    // Sent with no headers at all.
    auto r = c.Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << path;
  }
}

TEST_F(Api, TokenLogoutAndGuestSessions) {
  auto c = svc_->client();
  // Exchanging a valid token returns the same token; a forged one gets 401.
  auto ok = c.Post("/v1/auth/token", json{{"token", token_}}.dump(), kJson);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(parse(ok)["token"], token_);
  auto bad = c.Post("/v1/auth/token", json{{"token", "forged"}}.dump(), kJson);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 401);

  // An empty body to /v1/auth/morvex is refused.
  EXPECT_EQ(c.Post("/v1/auth/morvex", "{}", kJson)->status, 401);
  // This succeeds only because the suite's service was started with --allow-guests.
  auto guest = c.Post("/v1/auth/guest", "{}", kJson);
  ASSERT_TRUE(guest);
  json g = parse(guest);
  std::string guest_token = g["token"];
  EXPECT_EQ(g["source"], "guest");
  json boot = json::parse(c.Get("/v1/bootstrap", bearer(guest_token))->body);
  EXPECT_EQ(boot["source"], "guest");
  EXPECT_EQ(boot["role"], "guest");
  // A guest reads but cannot hire, edit, duplicate or delete bots.
  auto hire = c.Post("/v1/bots", bearer(guest_token), json{{"name", "X"}}.dump(), kJson);
  EXPECT_EQ(hire->status, 403);
  auto edit = c.Patch("/v1/bots/research-analyst", bearer(guest_token),
                      json{{"name", "Renamed"}}.dump(), kJson);
  EXPECT_EQ(edit->status, 403);
  // Changing only pinned succeeds for the guest, while the rename with the same token just above
  // got 403.
  auto pin = c.Patch("/v1/bots/research-analyst", bearer(guest_token),
                     json{{"pinned", false}}.dump(), kJson);
  EXPECT_EQ(pin->status, 200);
  EXPECT_EQ(c.Post("/v1/bots/research-analyst/duplicate", bearer(guest_token), "{}", kJson)->status,
            403);

  // A separate token is logged out, so token_ is not the one that gets invalidated.
  std::string t = svc_->token();
  EXPECT_EQ(c.Post("/v1/auth/logout", bearer(t), "{}", kJson)->status, 200);
  EXPECT_EQ(c.Get("/v1/me", bearer(t))->status, 401);
}

// Bootstrap must carry every top-level key the client reads, and its bot roster must match
// /v1/bots in the same order.
TEST_F(Api, BootstrapCarriesTheWorkspace) {
  auto r = get("/v1/bootstrap");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  json b = parse(r);
  for (const char* k : {"user", "source", "workspace", "bots", "groups", "activity", "approvals",
                        "plugins", "cloudComputer", "features", "audio"}) {
    EXPECT_TRUE(b.contains(k)) << k;
  }
  EXPECT_EQ(b["user"]["id"], "owner");
  EXPECT_TRUE(b["user"]["notificationSettings"]["kinds"]["approval"].get<bool>());
  EXPECT_EQ(b["workspace"]["name"], "Local workspace");
  EXPECT_EQ(b["cloudComputer"]["virtual"]["vCpu"], 8);
  // The roster is the bot list, in its order, starting with the three seeded bots.
  std::vector<std::string> roster, listed;
  // Ids are collected in order from both sources so the vector comparison also checks ordering.
  for (const auto& bot : b["bots"]) roster.push_back(bot["id"]);
  json bots_listed = parse(get("/v1/bots"))["bots"];
  for (const auto& bot : bots_listed) listed.push_back(bot["id"]);
  EXPECT_EQ(roster, listed);
  // Earlier tests on the shared service may have added bots, so only the first three positions are
  // fixed.
  ASSERT_GE(roster.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(roster.begin(), roster.begin() + 3),
            (std::vector<std::string>{"chief-of-staff", "research-analyst", "ops-engineer"}));
  EXPECT_EQ(b["bots"][0]["kind"], "coordinator");
  int coordinators = 0;
  for (const auto& bot : b["bots"]) {
    for (const char* k :
         {"name", "nameZh", "role", "color", "icon", "shape", "pinned", "hidden", "unread"}) {
      EXPECT_TRUE(bot.contains(k)) << bot["id"] << " " << k;
    }
    // The comparison yields a bool, which adds 0 or 1 to the count.
    coordinators += bot["kind"] == "coordinator";
    // chief-of-staff is the only coordinator allowed; every other bot must be a specialist, and
    // the total checked below is exactly 1.
    if (bot["id"] != "chief-of-staff") EXPECT_EQ(bot["kind"], "specialist") << bot["id"];
  }
  EXPECT_EQ(coordinators, 1);

  json health = parse(get("/health"));
  EXPECT_EQ(health["upstreamConfigured"], false);
  EXPECT_TRUE(health["upstreamHealth"].is_array());
  EXPECT_EQ(health["agentNode"]["online"], true);
  json models = parse(get("/v1/models"));
  EXPECT_EQ(models["default"], "auto");
  EXPECT_EQ(parse(get("/v1/agent/status"))["online"], true);
  EXPECT_EQ(parse(get("/v1/cloud-computer"))["hard"]["maxConcurrentJobs"], 1);
  // Each listing must answer 200 with the owner token. The search term is one that is expected to
  // match nothing.
  for (const char* path : {"/v1/desk", "/v1/goals", "/v1/memory", "/v1/skills", "/v1/plugins",
                           "/v1/activity", "/v1/search?q=zzz"}) {
    auto x = get(path);
    ASSERT_TRUE(x);
    EXPECT_EQ(x->status, 200) << path;
  }
  EXPECT_FALSE(parse(get("/v1/goals"))["goals"].empty());
  EXPECT_EQ(parse(get("/v1/plugins"))["oauthConfigured"]["slack"], false);
}

// Profile fields persist into bootstrap, invalid values get 400, and notification settings
// round-trip unchanged. The last line puts theme and name back for the tests that follow on the
// shared service.
TEST_F(Api, ProfileChangesPersistAndAreChecked) {
  auto r = patch("/v1/me", {{"displayName", "Ada"}, {"locale", "zh-CN"}, {"theme", "dark"}});
  ASSERT_EQ(r->status, 200);
  json u = parse(r)["user"];
  EXPECT_EQ(u["displayName"], "Ada");
  EXPECT_EQ(u["localeSaved"], true);
  EXPECT_EQ(parse(get("/v1/bootstrap"))["user"]["theme"], "dark");
  // "purple" is not an accepted theme, and a number is the wrong type for displayName.
  EXPECT_EQ(patch("/v1/me", {{"theme", "purple"}})->status, 400);
  EXPECT_EQ(patch("/v1/me", {{"displayName", 5}})->status, 400);
  auto c = svc_->client();
  // The value read back must equal this object exactly, so the service may not merge default keys
  // into the stored settings.
  json settings = {{"kinds", {{"worker", false}}}, {"desktop", true}, {"sound", true}};
  auto put = c.Put("/v1/me/notification-settings", bearer(token_),
                   json{{"settings", settings}}.dump(), kJson);
  ASSERT_EQ(put->status, 200);
  EXPECT_EQ(parse(get("/v1/me"))["user"]["notificationSettings"], settings);
  // Only theme and displayName are reset here; the locale stays as set above.
  patch("/v1/me", {{"theme", "system"}, {"displayName", "Owner"}});
}

// Covers a bot's whole life: create, search, set flags, edit, duplicate, delete. It also checks
// that every route under an unknown bot id answers 404 with error "not_found".
TEST_F(Api, BotLifeCycle) {
  auto created = post("/v1/bots", {{"name", "Sales Scout"},
                                   {"role", "Leads · follow-ups"},
                                   {"color", "#F97316"},
                                   {"icon", "sales"},
                                   {"shape", "circle"},
                                   {"tools", {"browser"}},
                                   {"systemPrompt", "Find leads."}});
  ASSERT_EQ(created->status, 201) << created->body;
  json bot = parse(created)["bot"];
  std::string id = bot["id"];
  EXPECT_EQ(bot["name"], "Sales Scout");
  EXPECT_EQ(bot["kind"], "specialist");

  // The lowercase query finds "Sales Scout", so the name search ignores case.
  json found = parse(get("/v1/bots?q=scout"))["bots"];
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["id"], id);
  EXPECT_TRUE(parse(get("/v1/bots?q=nobody-has-this"))["bots"].empty());

  // All three flags are set in one patch and read back through the detail route.
  auto flags = patch("/v1/bots/" + id, {{"pinned", true}, {"unread", true}, {"hidden", true}});
  ASSERT_EQ(flags->status, 200);
  json detail = parse(get("/v1/bots/" + id));
  EXPECT_EQ(detail["bot"]["pinned"], true);
  EXPECT_EQ(detail["bot"]["unread"], true);
  EXPECT_EQ(detail["bot"]["hidden"], true);
  EXPECT_TRUE(detail["messages"].is_array());
  EXPECT_TRUE(detail["routines"].is_array());
  EXPECT_TRUE(detail.contains("screen"));
  EXPECT_EQ(parse(patch("/v1/bots/" + id, {{"role", "Leads"}}))["bot"]["role"], "Leads");

  // The copy takes the role as edited, not the one it was created with, and gets " (copy)"
  // appended to its name.
  auto copy = post("/v1/bots/" + id + "/duplicate", json::object());
  ASSERT_EQ(copy->status, 201);
  json dup = parse(copy)["bot"];
  EXPECT_NE(dup["id"], id);
  EXPECT_EQ(dup["name"], "Sales Scout (copy)");
  EXPECT_EQ(dup["role"], "Leads");

  // Delete gives 204 once; after that, both reading and deleting the same id give 404.
  EXPECT_EQ(del("/v1/bots/" + id)->status, 204);
  EXPECT_EQ(get("/v1/bots/" + id)->status, 404);
  EXPECT_EQ(del("/v1/bots/" + id)->status, 404);
  EXPECT_EQ(del("/v1/bots/" + dup["id"].get<std::string>())->status, 204);
  // The coordinator exists but cannot be deleted, so the answer is 409 conflict rather than 404.
  EXPECT_EQ(del("/v1/bots/chief-of-staff")->status, 409);

  for (const char* path : {"/v1/bots/ghost", "/v1/bots/ghost/threads", "/v1/bots/ghost/messages",
                           "/v1/bots/ghost/screen"}) {
    auto r = get(path);
    EXPECT_EQ(r->status, 404) << path;
    EXPECT_EQ(parse(r)["error"], "not_found");
  }
  EXPECT_EQ(patch("/v1/bots/ghost", {{"pinned", true}})->status, 404);
  EXPECT_EQ(post("/v1/bots/ghost/duplicate", json::object())->status, 404);
}

// A null sent for a bot's field must not leave the store unable to commit. After the null patch,
// the test duplicates the bot, creates another, runs a chat turn and issues a token, and each of
// these must still succeed.
TEST_F(Api, ANullFieldCannotWedgeLaterWrites) {
  // Duplicating a bot after a null was sent for its Chinese name works, and every
  // later write (a new bot, a turn, a fresh token) still commits.
  auto made = post("/v1/bots", {{"name", "Null probe"}, {"nameZh", "空"}});
  ASSERT_EQ(made->status, 201);
  std::string id = parse(made)["bot"]["id"];
  // Parsed from text so the body carries an explicit JSON null for nameZh.
  auto cleared = patch("/v1/bots/" + id, json::parse(R"({"nameZh": null})"));
  // Either the null clears the Chinese name, or it is refused naming the field.
  if (cleared->status == 200) {
    EXPECT_FALSE(parse(cleared)["bot"].contains("nameZh"));
  } else {
    ASSERT_EQ(cleared->status, 400) << cleared->body;
    EXPECT_NE(parse(cleared)["message"].get<std::string>().find("nameZh"), std::string::npos);
  }
  auto dup = post("/v1/bots/" + id + "/duplicate", json::object());
  EXPECT_EQ(dup->status, 201) << dup->body;
  // value("id", "") leaves dup_id empty if the duplicate failed, and the clean-up loop skips empty
  // ids.
  std::string dup_id = parse(dup)["bot"].value("id", "");
  auto later = post("/v1/bots", {{"name", "After the null"}});
  ASSERT_EQ(later->status, 201) << later->body;
  // With stream false the turn answers with a single JSON reply.
  auto turn = post("/v1/bots/chief-of-staff/chat", {{"text", "still there?"}, {"stream", false}});
  EXPECT_EQ(turn->status, 200) << turn->body;
  // Issuing a token is itself a write, so a full 64-character token shows that the write went
  // through.
  EXPECT_EQ(svc_->token().size(), 64u);
  for (const std::string& gone : {id, dup_id, parse(later)["bot"]["id"].get<std::string>()}) {
    if (!gone.empty()) EXPECT_EQ(del("/v1/bots/" + gone)->status, 204);
  }
}

// Threads under a bot: main is the default and comes first. New threads can be titled, archived
// and deleted. main can be renamed but cannot be archived or deleted.
TEST_F(Api, ThreadLifeCycle) {
  const std::string base = "/v1/bots/research-analyst/threads";
  json list = parse(get(base))["threads"];
  ASSERT_GE(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], "main");
  EXPECT_EQ(list[0]["isDefault"], true);

  // An empty body creates an untitled thread that is not the default.
  auto created = post(base, json::object());
  ASSERT_EQ(created->status, 201);
  std::string tid = parse(created)["thread"]["id"];
  EXPECT_EQ(parse(created)["thread"]["isDefault"], false);
  auto titled = post(base, {{"title", "Competitors"}});
  std::string tid2 = parse(titled)["thread"]["id"];

  EXPECT_EQ(patch(base + "/" + tid, {{"title", "Pricing"}})->status, 200);
  EXPECT_EQ(patch(base + "/" + tid, {{"archived", true}})->status, 200);
  // Collects thread ids into a set so membership can be tested.
  auto ids = [](const json& threads) {
    std::set<std::string> s;
    for (const auto& t : threads) s.insert(t["id"]);
    return s;
  };
  // The plain listing leaves out archived threads; ?archived=1 includes them with their current
  // title.
  auto open = ids(parse(get(base))["threads"]);
  EXPECT_EQ(open.count(tid), 0u);
  EXPECT_EQ(open.count(tid2), 1u);
  json all = parse(get(base + "?archived=1"))["threads"];
  bool seen = false;
  for (const auto& t : all) {
    if (t["id"] == tid) {
      seen = true;
      EXPECT_EQ(t["title"], "Pricing");
      EXPECT_EQ(t["archived"], true);
    }
  }
  EXPECT_TRUE(seen);
  // tid comes back out of the archive before the message and delete checks.
  EXPECT_EQ(patch(base + "/" + tid, {{"archived", false}})->status, 200);

  // A new thread has no messages, while an unknown threadId gets 404 rather than an empty list.
  auto msgs = get("/v1/bots/research-analyst/messages?threadId=" + tid);
  ASSERT_EQ(msgs->status, 200);
  EXPECT_TRUE(parse(msgs)["messages"].empty());
  EXPECT_EQ(get("/v1/bots/research-analyst/messages?threadId=nope")->status, 404);

  EXPECT_EQ(del(base + "/" + tid)->status, 204);
  EXPECT_EQ(del(base + "/" + tid)->status, 404);
  // The default thread refuses delete and archive with 409 but accepts a new title; an empty title
  // on any thread is 400.
  EXPECT_EQ(del(base + "/main")->status, 409);
  EXPECT_EQ(patch(base + "/main", {{"archived", true}})->status, 409);
  EXPECT_EQ(patch(base + "/main", {{"title", "Everything"}})->status, 200);
  EXPECT_EQ(patch(base + "/nope", {{"title", "x"}})->status, 404);
  EXPECT_EQ(patch(base + "/" + tid2, {{"title", ""}})->status, 400);
  // Removes the titled thread and gives main back the title "Main", leaving the shared service as
  // this test found it.
  del(base + "/" + tid2);
  patch(base + "/main", {{"title", "Main"}});
}

// Covers malformed JSON, a non-object body, missing or mistyped fields, unknown enum values,
// unknown ids, unknown routes and a method a route does not allow. Each reply must be a JSON error
// in both languages, and the bot count taken before and after shows that none of these requests
// wrote anything.
TEST_F(Api, BadInputGetsClearErrorsAndChangesNothing) {
  auto c = svc_->client();
  size_t before = parse(get("/v1/bots"))["bots"].size();
  struct Case {
    std::string method, path, body;
    int status;
  };
  std::vector<Case> cases = {
      {"POST", "/v1/bots", "{not json", 400},
      {"POST", "/v1/bots", "[1,2]", 400},
      {"POST", "/v1/bots", R"({"role":"no name"})", 400},
      {"POST", "/v1/bots", R"({"name":42})", 400},
      {"POST", "/v1/bots", R"({"name":"A","tools":"browser"})", 400},
      {"POST", "/v1/bots", R"({"name":"A","tools":[1]})", 400},
      {"PATCH", "/v1/bots/chief-of-staff", R"({"pinned":"yes"})", 400},
      {"POST", "/v1/bots/chief-of-staff/chat", R"({"text":5,"stream":false})", 400},
      {"POST", "/v1/bots/chief-of-staff/chat", R"({"text":"hi","mode":"turbo"})", 400},
      {"POST", "/v1/bots/chief-of-staff/chat", R"({"text":"hi","stream":"yes"})", 400},
      {"POST", "/v1/bots/chief-of-staff/chat", R"({"stream":false})", 400},
      {"POST", "/v1/bots/ghost/chat", R"({"text":"hi","stream":false})", 404},
      {"POST", "/v1/bots/chief-of-staff/chat", R"({"text":"hi","threadId":"nope"})", 404},
      {"POST", "/v1/notifications/read", R"({})", 400},
      {"POST", "/v1/notifications/read", R"({"ids":"n_1"})", 400},
      {"GET", "/v1/notifications?limit=lots", "", 400},
      {"GET", "/v1/approvals?status=maybe", "", 400},
      {"POST", "/v1/approvals/ap_none/resolve", R"({"decision":"approved"})", 404},
      {"POST", "/v1/approvals/ap_none/resolve", R"({"decision":"sure"})", 400},
      {"GET", "/v1/no-such-thing", "", 404},
      {"POST", "/v1/bots/chief-of-staff/unknown", "{}", 404},
      {"PUT", "/v1/bots", "{}", 405},
  };
  for (const auto& k : cases) {
    // A raw Request lets every method, PUT and GET included, go through one send call.
    httplib::Request req;
    req.method = k.method;
    req.path = k.path;
    req.headers = bearer(token_);
    // Content-Type is set only when there is a body, so bodiless GETs go out as plain GETs.
    if (!k.body.empty()) {
      req.body = k.body;
      req.headers.emplace("Content-Type", kJson);
    }
    auto r = c.send(req);
    ASSERT_TRUE(r) << k.method << " " << k.path;
    EXPECT_EQ(r->status, k.status) << k.method << " " << k.path << " " << k.body;
    json body = parse(r);
    // Errors of every status here, 404 and 405 included, must be JSON objects carrying English and
    // Chinese messages.
    ASSERT_TRUE(body.is_object()) << k.path << ": " << r->body;
    EXPECT_TRUE(body["error"].is_string()) << k.path;
    EXPECT_TRUE(body["message"].is_string()) << k.path;
    EXPECT_TRUE(body["messageZh"].is_string()) << k.path << ": " << r->body;
    // Only 400 has a fixed code in this test; other statuses are checked just for the presence of
    // string fields.
    if (k.status == 400) EXPECT_EQ(body["error"], "bad_request");
  }
  // The 400s on POST /v1/bots must not have added a bot.
  EXPECT_EQ(parse(get("/v1/bots"))["bots"].size(), before);
}

TEST_F(Api, TypeConfusedFieldsGet400NamingTheField) {
  auto c = svc_->client();
  struct Case {
    std::string method, path, body, field;
  };
  // Each case puts a value of the wrong JSON type into exactly one field. The reply must be 400
  // bad_request and must name that field in both messages, so a client can point at what it sent
  // wrong.
  std::vector<Case> cases = {
      {"POST", "/v1/notifications/read", R"({"all":"x"})", "all"},
      {"POST", "/v1/notifications/read", R"({"botId":7})", "botId"},
      {"PATCH", "/v1/me", R"({"displayName":[]})", "displayName"},
      {"PATCH", "/v1/me", R"({"autoBackground":"yes"})", "autoBackground"},
      {"PATCH", "/v1/me", R"({"theme":{"a":1}})", "theme"},
      {"POST", "/v1/bots/research-analyst/threads", R"({"title":12})", "title"},
      {"POST", "/v1/secret-requests/sr_x", R"({"value":{"v":1}})", "value"},
      {"PATCH", "/v1/memory/mem-tone", R"({"text":false})", "text"},
      {"PATCH", "/v1/bots/research-analyst", R"({"name":null})", "name"},
      {"PATCH", "/v1/bots/research-analyst", R"({"tools":["browser",3]})", "tools"},
      {"POST", "/v1/skills", R"({"name":"S","tags":[1]})", "tags"},
      {"PUT", "/v1/team/primary", R"({"botId":["a"]})", "botId"},
      {"POST", "/v1/bots/chief-of-staff/chat", R"({"text":"hi","attachments":"a.txt"})",
       "attachments"},
  };
  for (const auto& k : cases) {
    httplib::Request req;
    req.method = k.method;
    req.path = k.path;
    req.headers = bearer(token_);
    req.body = k.body;
    req.headers.emplace("Content-Type", kJson);
    auto r = c.send(req);
    ASSERT_TRUE(r) << k.path;
    EXPECT_EQ(r->status, 400) << k.method << " " << k.path << " " << k.body << " → " << r->body;
    json body = parse(r);
    EXPECT_EQ(body.value("error", ""), "bad_request") << r->body;
    // value() with an empty default makes a missing message fail the find instead of throwing.
    EXPECT_NE(body.value("message", "").find(k.field), std::string::npos) << r->body;
    EXPECT_NE(body.value("messageZh", "").find(k.field), std::string::npos) << r->body;
  }
  // Null for an optional field is either taken as absent or refused naming the field.
  for (const auto& [path, body, field] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"/v1/me", R"({"displayName":null,"locale":null,"theme":null})", ""},
           {"/v1/memory/mem-tone", R"({"tier":null})", "tier"}}) {
    auto r = c.Patch(path, bearer(token_), body, kJson);
    ASSERT_TRUE(r);
    EXPECT_LT(r->status, 500) << path << " " << r->body;
    if (r->status == 400 && !field.empty()) {
      EXPECT_NE(parse(r).value("message", "").find(field), std::string::npos) << r->body;
    }
  }
}

// Uses its own service, so removing the media folder cannot disturb the suite's shared one.
TEST(ApiFailures, A500ShowsOnlyARequestIdAndTheDetailGoesToTheLog) {
  ServiceProcess svc;
  std::string token = svc.token();
  auto c = svc.client();
  // Without its media folder the service cannot store an upload.
  std::filesystem::remove_all(svc.data_dir() + "/media");
  httplib::MultipartFormDataItems items = {{"file", "hello", "notes.txt", "text/plain"}};
  auto r = c.Post("/v1/bots/chief-of-staff/attachments", bearer(token), items);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 500) << r->body;
  json body = parse(r);
  EXPECT_EQ(body["error"], "internal");
  std::string id = body["requestId"];
  // rfind starting at position 0 returns 0 only if the id begins with "req_".
  EXPECT_EQ(id.rfind("req_", 0), 0u);
  // The request id appears in both messages, so a user can quote it.
  EXPECT_NE(body["message"].get<std::string>().find(id), std::string::npos);
  EXPECT_NE(body["messageZh"].get<std::string>().find(id), std::string::npos);
  // No internal text: no path of the data folder, no file name.
  EXPECT_EQ(r->body.find(svc.data_dir()), std::string::npos) << r->body;
  EXPECT_EQ(r->body.find("media"), std::string::npos) << r->body;
  // The detail is in the service's log under the same id.
  std::string log = svc.log();
  // The search for "could not store" starts at the id's position, so the detail found is at or
  // after this request's log entry.
  auto at = log.find(id);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.find("could not store", at), std::string::npos) << log;
  // And the service goes on writing.
  EXPECT_EQ(c.Post("/v1/bots", bearer(token), json{{"name", "Still here"}}.dump(), kJson)->status,
            201);
}

TEST(ApiLimits, OversizedBodyGets413AndNothingIsWritten) {
  // The limit is 2048 bytes, and the body below carries a 4096-character name, so it is over the
  // limit whatever the JSON wrapper adds.
  ServiceProcess svc({"--max-body", "2048"});
  std::string token = svc.token();
  auto c = svc.client();
  std::string big = json{{"name", std::string(4096, 'x')}}.dump();
  httplib::Headers headers = bearer(token);
  // The app origin is sent so the test can see that even the 413 carries the CORS header, letting
  // the app read the error.
  headers.emplace("Origin", "morvex-bot-app://app");
  auto r = c.Post("/v1/bots", headers, big, kJson);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_EQ(parse(r)["error"], "payload_too_large");
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "morvex-bot-app://app");
  auto bots = parse(c.Get("/v1/bots", bearer(token)))["bots"];
  // A fresh service holds only the three seeded bots, so 3 proves the oversized create wrote
  // nothing.
  EXPECT_EQ(bots.size(), 3u);
  auto small = c.Post("/v1/bots", bearer(token), json{{"name", "Small"}}.dump(), kJson);
  EXPECT_EQ(small->status, 201);
}

// An approval turn raises an unread approval notification, counted in total, by bot and by thread.
// Marking read updates the counts. Resolving the approval updates both the approvals list and the
// card on the message that raised it.
TEST_F(Api, NotificationsCountAndMarkRead) {
  // An approval turn raises an approval notification for the bot's main thread.
  auto turn =
      post("/v1/bots/ops-engineer/chat", {{"text", "clean up #approval"}, {"stream", false}});
  ASSERT_EQ(turn->status, 200) << turn->body;
  json list = parse(get("/v1/notifications?unread=1"));
  ASSERT_FALSE(list["notifications"].empty());
  json n = list["notifications"][0];
  EXPECT_EQ(n["kind"], "approval");
  EXPECT_EQ(n["botId"], "ops-engineer");
  EXPECT_FALSE(n.contains("readAt"));
  EXPECT_GE(list["counts"]["total"].get<int>(), 1);
  EXPECT_GE(list["counts"]["byBot"]["ops-engineer"].get<int>(), 1);
  // byThread keys join the bot id and the thread id with a colon.
  EXPECT_GE(list["counts"]["byThread"]["ops-engineer:main"].get<int>(), 1);

  json pending = parse(get("/v1/approvals"))["approvals"];
  ASSERT_FALSE(pending.empty());
  EXPECT_EQ(pending[0]["status"], "pending");
  EXPECT_EQ(pending[0]["kind"], "computer_shell");

  auto read = post("/v1/notifications/read", {{"botId", "ops-engineer"}, {"threadId", "main"}});
  ASSERT_EQ(read->status, 200);
  // Once the bot's thread is read, the bot drops out of byBot entirely rather than staying with a
  // count of zero.
  EXPECT_FALSE(parse(read)["counts"]["byBot"].contains("ops-engineer"));
  // Either nothing unread remains or the first unread item belongs to another bot. The listing is
  // fetched twice here.
  EXPECT_TRUE(parse(get("/v1/notifications?unread=1"))["notifications"].empty() ||
              parse(get("/v1/notifications?unread=1"))["notifications"][0]["botId"] !=
                  "ops-engineer");
  // all=true marks everything read: the total drops to 0, and the full listing then carries
  // readAt.
  EXPECT_EQ(parse(post("/v1/notifications/read", {{"all", true}}))["counts"]["total"], 0);
  EXPECT_TRUE(parse(get("/v1/notifications"))["notifications"][0].contains("readAt"));

  // Deciding the approval updates the list and the card of the message that raised it.
  std::string aid = pending[0]["id"];
  // The first decision returns 200; a second decision on the same approval is 409.
  ASSERT_EQ(post("/v1/approvals/" + aid + "/resolve", {{"decision", "approved"}, {"scope", "once"}})
                ->status,
            200);
  EXPECT_EQ(post("/v1/approvals/" + aid + "/resolve", {{"decision", "rejected"}})->status, 409);
  json approved = parse(get("/v1/approvals?status=approved"))["approvals"];
  ASSERT_FALSE(approved.empty());
  EXPECT_EQ(approved[0]["id"], aid);
  json msgs = parse(get("/v1/bots/ops-engineer/messages"))["messages"];
  // The turn above was the last one on this bot, so its message is the last in the list, and its
  // card shows the new status.
  EXPECT_EQ(msgs.back()["approval"]["status"], "approved");
}

// A handoff in a coordinator's reply raises a notification on the receiving bot. It carries the
// same handoff id and has a title in English and Chinese.
TEST_F(Api, AHandOffIsHeardOnTheReceivingBot) {
  auto turn = post("/v1/bots/chief-of-staff/chat",
                   {{"text", "Get the numbers #handoff"}, {"stream", false}});
  ASSERT_EQ(turn->status, 200) << turn->body;
  json h = parse(turn)["message"]["handoff"];
  ASSERT_TRUE(h.is_object());
  json listed = parse(get("/v1/notifications?limit=40"));
  json heard;
  for (const auto& n : listed["notifications"]) {
    // Keeps the last handoff notification in the listing.
    if (n.value("kind", "") == "handoff") heard = n;
  }
  ASSERT_TRUE(heard.is_object()) << listed.dump();
  EXPECT_EQ(heard["botId"], h["toBotId"]);
  EXPECT_EQ(heard["handoffId"], h["id"]);
  // rfind at position 0 checks that the title starts with this prefix.
  EXPECT_EQ(heard["title"].get<std::string>().rfind("Chief of Staff handed work to ", 0), 0u)
      << heard.dump();
  EXPECT_FALSE(heard.value("titleZh", "").empty());
}

// An upload gets a media URL that serves the stored bytes only with a token. HTML is served in a
// form a browser will not run. A body that is not multipart, and an unknown bot, are refused.
TEST_F(Api, UploadsAreStoredAndServedWithTheToken) {
  auto c = svc_->client();
  httplib::MultipartFormDataItems items = {{"file", "hello world", "notes.txt", "text/plain"}};
  auto up = c.Post("/v1/bots/chief-of-staff/attachments", bearer(token_), items);
  ASSERT_TRUE(up);
  ASSERT_EQ(up->status, 201) << up->body;
  json a = parse(up)["attachment"];
  EXPECT_EQ(a["name"], "notes.txt");
  EXPECT_EQ(a["kind"], "file");
  // "hello world" is 11 bytes, shown as "11 B".
  EXPECT_EQ(a["sizeLabel"], "11 B");
  std::string url = a["url"];
  // The id after m_ is 16 to 40 characters from letters, digits, "_" and "-".
  EXPECT_TRUE(std::regex_match(url, std::regex("/v1/media/m_[A-Za-z0-9_-]{16,40}")));
  auto media = c.Get(url, bearer(token_));
  ASSERT_EQ(media->status, 200);
  EXPECT_EQ(media->body, "hello world");
  // The same URL without a token is 401, while a well-formed but unknown id with a token is 404.
  EXPECT_EQ(c.Get(url)->status, 401);
  EXPECT_EQ(c.Get("/v1/media/m_0000000000000000", bearer(token_))->status, 404);

  // A document cannot run script on the app's origin.
  httplib::MultipartFormDataItems page = {
      {"file", "<script>alert(1)</script>", "x.html", "text/html"}};
  json p = parse(c.Post("/v1/bots/chief-of-staff/attachments", bearer(token_), page))["attachment"];
  auto served = c.Get(p["url"].get<std::string>(), bearer(token_));
  // Served as octet-stream, with a sandbox policy, so a browser will not treat the upload as a
  // page that runs script.
  EXPECT_EQ(served->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_NE(served->get_header_value("Content-Security-Policy").find("sandbox"), std::string::npos);

  // A JSON body instead of multipart form data is 400.
  EXPECT_EQ(c.Post("/v1/bots/chief-of-staff/attachments", bearer(token_), "{}", kJson)->status,
            400);
  EXPECT_EQ(c.Post("/v1/bots/ghost/attachments", bearer(token_), items)->status, 404);
}

// Sending the same emoji twice toggles the reaction on and then off. A share link opens without a
// token, and the page shows the user's markup escaped, not as live HTML.
TEST_F(Api, ReactionsToggleAndShareMakesAReadOnlyPage) {
  auto turn =
      post("/v1/bots/research-analyst/chat", {{"text", "hello <b>there</b>"}, {"stream", false}});
  ASSERT_EQ(turn->status, 200);
  std::string mid = parse(turn)["message"]["id"];
  std::string base = "/v1/bots/research-analyst/messages/" + mid;
  json m = parse(post(base + "/reactions", {{"emoji", "👍"}}))["message"];
  ASSERT_EQ(m["reactions"].size(), 1u);
  EXPECT_EQ(m["reactions"][0]["by"], "user:owner");
  m = parse(post(base + "/reactions", {{"emoji", "👍"}}))["message"];
  EXPECT_TRUE(m["reactions"].empty());
  // A missing emoji is 400, and a message id under a bot it does not belong to is 404.
  EXPECT_EQ(post(base + "/reactions", json::object())->status, 400);
  EXPECT_EQ(
      post("/v1/bots/chief-of-staff/messages/" + mid + "/reactions", {{"emoji", "👍"}})->status,
      404);

  auto share = post(base + "/share", json::object());
  ASSERT_EQ(share->status, 200);
  std::string url = parse(share)["url"];
  // The share URL may be absolute, so only the path from "/s/m/" on is requested, with no token.
  auto path = url.substr(url.find("/s/m/"));
  auto page = svc_->client().Get(path);
  ASSERT_EQ(page->status, 200);
  // The raw tag must not appear, so the shared page escapes the message text.
  EXPECT_EQ(page->body.find("<b>there</b>"), std::string::npos);
}

// Serves a temporary UI folder. The index gets the API base injected ahead of the module script,
// unknown app routes fall back to the index, asset lookups cannot leave the folder, and CORS
// admits only the desktop origin.
TEST(ApiDocuments, ServesTheAppWithItsOwnOriginAsApiBase) {
  std::string ui = make_temp_dir();
  std::filesystem::create_directories(ui + "/assets");
  std::ofstream(ui + "/index.html")
      << "<!doctype html><html><head><title>Morvex Bot</title>"
         "<script type=\"module\" src=\"/assets/main.js\"></script></head><body><div "
         "id=\"root\"></div></body></html>";
  std::ofstream(ui + "/assets/main.js") << "console.log('hi')";
  std::string secret = std::filesystem::path(ui).filename().string() + "-secret.txt";
  // A file placed one level above the UI folder and named after it, so traversal attempts have a
  // real target and parallel runs do not collide.
  std::ofstream(ui + "/../" + secret) << "secret";
  ServiceProcess svc({"--ui", ui, "--offer-version", "0.11.24"});
  auto c = svc.client();
  auto index = c.Get("/");
  ASSERT_EQ(index->status, 200);
  // The injected script gives the app the service's own URL as its API base. It must come before
  // the module script so the value is set before the app runs.
  std::string expect = "<script>window.__MORVEX_BOT_API__=\"" + svc.url() + "\";</script>";
  auto at = index->body.find(expect);
  ASSERT_NE(at, std::string::npos) << index->body;
  EXPECT_LT(at, index->body.find("<script type=\"module\""));
  // A non-asset path the folder does not have still gets the app page, so client-side routes load.
  EXPECT_EQ(c.Get("/settings/deep")->status, 200);  // app routes get the app
  auto js = c.Get("/assets/main.js");
  EXPECT_EQ(js->status, 200);
  EXPECT_NE(js->get_header_value("Content-Type").find("javascript"), std::string::npos);
  EXPECT_EQ(c.Get("/assets/missing.js")->status, 404);
  // An encoded NUL byte cannot cut the name down to main.js.
  EXPECT_EQ(c.Get("/assets/main.js%00.png")->status, 404);
  EXPECT_EQ(c.Get("/../" + secret)->status, 404);
  // %2e%2e decodes to "..", so this is traversal hidden by percent-encoding.
  EXPECT_EQ(c.Get("/assets/%2e%2e/%2e%2e/" + secret)->status, 404);

  json manifest = parse(c.Get("/bot/desktop/latest-desktop.json"));
  // The update manifest reports the version passed with --offer-version, at the top level and per
  // platform.
  EXPECT_EQ(manifest["version"], "0.11.24");
  EXPECT_EQ(manifest["platforms"]["win32-x64-nsis"]["version"], "0.11.24");
  EXPECT_TRUE(manifest["platforms"]["darwin-aarch64"]["url"].is_string());

  // The desktop document origin may call the API from its own fetch.
  httplib::Request pre;
  // A CORS preflight from the desktop document origin asking to POST with an Authorization header.
  pre.method = "OPTIONS";
  pre.path = "/api/morvex-bot/v1/bots/chief-of-staff/attachments";
  pre.headers = {{"Origin", "morvex-bot-app://app"},
                 {"Access-Control-Request-Method", "POST"},
                 {"Access-Control-Request-Headers", "authorization"}};
  auto r = c.send(pre);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "morvex-bot-app://app");
  EXPECT_NE(r->get_header_value("Access-Control-Allow-Headers").find("Authorization"),
            std::string::npos);
  // An origin that is not allowed gets no Access-Control-Allow-Origin header at all.
  auto foreign = c.Get("/health", {{"Origin", "https://evil.example"}});
  EXPECT_EQ(foreign->get_header_value("Access-Control-Allow-Origin"), "");
  // Both the UI folder and the file next to it are removed.
  std::filesystem::remove_all(ui);
  std::filesystem::remove(std::filesystem::path(ui).parent_path() / secret);
}

}  // namespace

namespace {

// Runs only when the build's certificate is present; port 0 lets the system choose, and
// https_port() reports what it chose.
TEST(ApiListeners, HttpsServesTheApiWithTheBuildCertificate) {
  std::string pki = MORVEX_DEFAULT_PKI_DIR;
  if (!std::filesystem::exists(pki + "/localhost.pem")) GTEST_SKIP() << "no certificate in " << pki;
  ServiceProcess svc({"--https", "127.0.0.1:0", "--tls-cert", pki + "/localhost.pem", "--tls-key",
                      pki + "/localhost-key.pem"});
  ASSERT_NE(svc.https_port(), 0);
  httplib::SSLClient tls("localhost", svc.https_port());
  // Trusting the build's root and verifying the server certificate makes the call fail unless the
  // certificate is valid for localhost.
  tls.set_ca_cert_path((pki + "/root.pem").c_str());
  tls.enable_server_certificate_verification(true);
  auto health = tls.Get("/api/morvex-bot/health");
  ASSERT_TRUE(health) << httplib::to_string(health.error());
  EXPECT_EQ(health->status, 200);
  auto boot = tls.Get("/api/morvex-bot/v1/bootstrap", bearer(svc.token()));
  ASSERT_TRUE(boot);
  EXPECT_EQ(boot->status, 200);
  EXPECT_EQ(parse(boot)["bots"][0]["id"], "chief-of-staff");
}

// A second service cannot share the first one's port. Once the first stops, even right after
// closing a connection itself, which leaves TIME_WAIT on the port, another program can bind the
// port at once.
TEST(ApiListeners, APortIsTheServicesAloneAndFreeOnceItStops) {
  auto svc = std::make_unique<ServiceProcess>();
  const std::string port = std::to_string(svc->port());
  // A second service asked for the same port does not start beside the first.
  // (Were it to start, it would run until `timeout` ends it.)
  std::string dir = make_temp_dir();
  // timeout 10 bounds a second process that wrongly starts, and 2>&1 merges its error text into
  // what is read.
  FILE* second = popen(("timeout 10 " + std::string(MORVEX_SERVICE_BIN) + " --data-dir '" + dir +
                        "' --http 127.0.0.1:" + port + " --https off --quiet 2>&1")
                           .c_str(),
                       "r");
  ASSERT_TRUE(second);
  std::string out;
  char line[512];
  while (size_t n = fread(line, 1, sizeof line, second)) out.append(line, n);
  // The clash must end the process with exit status 1 and a message naming the address.
  EXPECT_EQ(WEXITSTATUS(pclose(second)), 1) << out;
  EXPECT_NE(out.find("cannot listen on 127.0.0.1:" + port + " (port in use?)"), std::string::npos) << out;
  std::filesystem::remove_all(dir);

  // A connection the service closes first leaves it waiting out TIME_WAIT on its port.
  int conn = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(svc->port()));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(conn, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  // Connection: close asks the service to close first, which puts the TIME_WAIT on its side of the
  // port.
  const std::string ask = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(write(conn, ask.data(), ask.size()), static_cast<ssize_t>(ask.size()));
  char buf[4096];
  // Reads until the service closes the connection.
  while (read(conn, buf, sizeof buf) > 0) {
  }
  close(conn);
  // Stops the service before the bind attempt.
  svc.reset();
  // Once it has stopped, another program listens there at once, as the desktop
  // checks' relay does.
  int next = socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  // With SO_REUSEADDR a bind succeeds despite a TIME_WAIT on the port, and that is the condition
  // the test requires.
  setsockopt(next, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  EXPECT_EQ(bind(next, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << strerror(errno);
  EXPECT_EQ(listen(next, 1), 0);
  close(next);
}

// Asking to listen on all interfaces is refused with a "loopback only" message. A Host header
// naming another site gets 421, while loopback names, with or without a port, are served.
TEST(ApiListeners, LoopbackOnlyUnlessToldOtherwise) {
  std::string dir = make_temp_dir();
  std::string out =
      run_command({"--data-dir", dir, "--http", "0.0.0.0:0", "--https", "off", "--quiet", "2>&1"});
  EXPECT_NE(out.find("loopback only"), std::string::npos) << out;
  std::filesystem::remove_all(dir);

  // A page whose own name was pointed at this computer is refused.
  ServiceProcess svc;
  auto c = svc.client();
  auto rebound = c.Get("/health", {{"Host", "evil.example:3040"}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 421);
  for (const char* host : {"localhost:3040", "127.0.0.1", "[::1]:3040"}) {
    auto ok = c.Get("/health", {{"Host", host}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200) << host;
  }
}

}  // namespace

namespace {

// Skills: duplicate names are refused regardless of case; over-long fields and secrets are
// refused; seeded skills are read-only. Each edit or restore writes a new version, and the
// revisions list holds only the earlier versions.
TEST_F(Api, SkillsKeepRevisionsAndRefuseWhatTheyMust) {
  auto created = post("/v1/skills", {{"name", "Invoice check"},
                                     {"description", "Check invoices weekly"},
                                     {"instructions", "1. Open the inbox\n2. List invoices"},
                                     {"tags", {"finance"}}});
  ASSERT_EQ(created->status, 201) << created->body;
  std::string id = parse(created)["skill"]["id"];
  struct Refusal {
    json body;
    int status;
    std::string code;
  };
  // Each refusal pairs a body with its status and error code. 81 characters of name and 8001 of
  // instructions are over the limits, and an exported API key counts as a secret.
  for (const auto& r : std::vector<Refusal>{
           {{{"name", "invoice CHECK"}}, 409, "name_taken"},
           {{{"name", std::string(81, 'n')}}, 400, "name_too_long"},
           {{{"name", "Deploy"}, {"instructions", "export API_KEY=abc123"}}, 400, "secret"},
           {{{"name", "Long"}, {"instructions", std::string(8001, 'x')}}, 400, "body_too_long"},
           {{{"name", "Tags"}, {"tags", "finance"}}, 400, "bad_request"},
           {{{"description", "no name"}}, 400, "bad_request"}}) {
    auto res = post("/v1/skills", r.body);
    EXPECT_EQ(res->status, r.status) << r.body;
    EXPECT_EQ(parse(res)["error"], r.code) << r.body;
  }
  // A seeded skill cannot be changed or deleted: 403.
  EXPECT_EQ(patch("/v1/skills/skill-weekly-standup", {{"instructions", "x"}})->status, 403);
  EXPECT_EQ(del("/v1/skills/skill-weekly-standup")->status, 403);

  ASSERT_EQ(
      patch("/v1/skills/" + id, {{"instructions", "1. Open the inbox\n2. Flag late ones"}})->status,
      200);
  json revs = parse(get("/v1/skills/" + id + "/revisions"))["revisions"];
  // Only earlier versions are listed, never the current one.
  ASSERT_EQ(revs.size(), 1u);
  EXPECT_EQ(revs[0]["version"], 1);
  EXPECT_EQ(revs[0]["instructions"], "1. Open the inbox\n2. List invoices");
  EXPECT_EQ(parse(get("/v1/skills/" + id))["skill"]["version"], 2);
  // Restoring version 1 writes its text as version 3, so the revisions list becomes 2 then 1.
  auto restored = post("/v1/skills/" + id + "/revisions/1/restore", json::object());
  ASSERT_EQ(restored->status, 200);
  json skill = parse(get("/v1/skills/" + id))["skill"];
  EXPECT_EQ(skill["version"], 3);
  EXPECT_EQ(skill["instructions"], "1. Open the inbox\n2. List invoices");
  revs = parse(get("/v1/skills/" + id + "/revisions"))["revisions"];
  ASSERT_EQ(revs.size(), 2u);
  EXPECT_EQ(revs[0]["version"], 2);
  EXPECT_EQ(revs[0]["instructions"], "1. Open the inbox\n2. Flag late ones");
  EXPECT_EQ(revs[1]["version"], 1);
  // An unknown revision number is 404.
  EXPECT_EQ(post("/v1/skills/" + id + "/revisions/9/restore", json::object())->status, 404);
  EXPECT_EQ(del("/v1/skills/" + id)->status, 204);
  EXPECT_EQ(get("/v1/skills/" + id)->status, 404);
  // Deleting a skill also removes access to its revisions.
  EXPECT_EQ(get("/v1/skills/" + id + "/revisions")->status, 404);
}

// A memory defaults to user scope and the note tier. Search ignores case, and filters apply by
// bot, scope and tier. Unknown tiers, a bot scope without botId, and blank text are refused.
TEST_F(Api, MemoriesAreAddedFilteredChangedAndForgotten) {
  auto added = post("/v1/memory", {{"text", "Invoices go to finance@example.com"}});
  ASSERT_EQ(added->status, 201);
  json m = parse(added)["memory"];
  EXPECT_EQ(m["scope"], "user");
  EXPECT_EQ(m["tier"], "note");
  std::string id = m["id"];
  auto bot_memory = post("/v1/memory", {{"text", "Prefers tables"},
                                        {"scope", "bot"},
                                        {"tier", "profile"},
                                        {"botId", "research-analyst"}});
  ASSERT_EQ(bot_memory->status, 201);
  EXPECT_EQ(parse(get("/v1/memory?q=INVOICES"))["memories"].size(), 1u);
  json for_bot = parse(get("/v1/memory?botId=research-analyst&scope=bot"))["memories"];
  ASSERT_EQ(for_bot.size(), 1u);
  EXPECT_EQ(for_bot[0]["text"], "Prefers tables");
  EXPECT_EQ(post("/v1/memory", {{"text", "x"}, {"tier", "forever"}})->status, 400);
  // A bot-scoped memory needs a botId, so this is 400.
  EXPECT_EQ(post("/v1/memory", {{"text", "x"}, {"scope", "bot"}})->status, 400);
  // Text made only of spaces counts as empty.
  EXPECT_EQ(post("/v1/memory", {{"text", "   "}})->status, 400);
  EXPECT_EQ(patch("/v1/memory/" + id, {{"tier", "log"}})->status, 200);
  EXPECT_EQ(parse(get("/v1/memory?tier=log"))["memories"][0]["id"], id);
  EXPECT_EQ(del("/v1/memory/" + id)->status, 204);
  // Once deleted, both delete and patch on the id are 404.
  EXPECT_EQ(del("/v1/memory/" + id)->status, 404);
  EXPECT_EQ(patch("/v1/memory/" + id, {{"tier", "note"}})->status, 404);
  del("/v1/memory/" + parse(bot_memory)["memory"]["id"].get<std::string>());
}

}  // namespace

namespace {

// A reply can carry a secret request and a draft approval together. The secret is answered once,
// and its value is not stored in any workspace file. The draft can be edited until the approval is
// decided, and after that an edit is 409.
TEST_F(Api, SecretRequestsAndDraftsAreAnsweredInPlace) {
  auto turn = post("/v1/bots/chief-of-staff/chat",
                   {{"text", "mail Alex #draft #secret"}, {"stream", false}, {"mode", "agent"}});
  ASSERT_EQ(turn->status, 200);
  json m = parse(turn)["message"];
  std::string sid = m["secretRequest"]["id"];
  std::string aid = m["approval"]["id"];

  auto c = svc_->client();
  // An answer with neither value nor cancel is 400.
  EXPECT_EQ(post("/v1/secret-requests/" + sid, json::object())->status, 400);
  auto given = post("/v1/secret-requests/" + sid, {{"value", "s3cr3t-value-123"}});
  ASSERT_EQ(given->status, 200);
  EXPECT_EQ(parse(given)["secretRequest"]["status"], "provided");
  // A request that has been answered cannot be cancelled: 409.
  EXPECT_EQ(post("/v1/secret-requests/" + sid, {{"cancel", true}})->status, 409);
  EXPECT_EQ(post("/v1/secret-requests/sr_none", {{"cancel", true}})->status, 404);
  // The value itself is not kept anywhere in the workspace.
  EXPECT_EQ(workspace_bytes(svc_->data_dir()).find("s3cr3t-value-123"), std::string::npos);

  ASSERT_EQ(
      patch("/v1/approvals/" + aid, {{"body", "Hi Alex, short update."}, {"subject", "Update"}})
          ->status,
      204);
  json msgs = parse(get("/v1/bots/chief-of-staff/messages"))["messages"];
  json latest = msgs.back();
  EXPECT_EQ(latest["secretRequest"]["status"], "provided");
  EXPECT_EQ(latest["approval"]["draft"]["body"], "Hi Alex, short update.");
  EXPECT_EQ(latest["approval"]["draft"]["subject"], "Update");
  // A wrong-typed body is 400, and after the rejection any further edit is 409.
  EXPECT_EQ(patch("/v1/approvals/" + aid, {{"body", 7}})->status, 400);
  post("/v1/approvals/" + aid + "/resolve", {{"decision", "rejected"}, {"reason", "not now"}});
  EXPECT_EQ(patch("/v1/approvals/" + aid, {{"body", "late"}})->status, 409);
  EXPECT_EQ(patch("/v1/approvals/ap_none", {{"body", "x"}})->status, 404);
}

// The team view lists every bot and has a primary bot that can be changed to an existing bot only.
// Saved form values are keyed, so a second PUT to the same key replaces the first.
TEST_F(Api, TeamAndSavedFields) {
  json t = parse(get("/v1/team"));
  EXPECT_EQ(t["primaryBotId"], "chief-of-staff");
  EXPECT_EQ(t["bots"].size(), parse(get("/v1/bots"))["bots"].size());
  EXPECT_TRUE(t["handoffs"].is_array());
  auto c = svc_->client();
  auto put = [&](const std::string& p, const json& b) {
    return c.Put(p, bearer(token_), b.dump(), "application/json");
  };
  EXPECT_EQ(put("/v1/team/primary", {{"botId", "research-analyst"}})->status, 204);
  EXPECT_EQ(parse(get("/v1/team"))["primaryBotId"], "research-analyst");
  EXPECT_EQ(put("/v1/team/primary", {{"botId", "ghost"}})->status, 404);
  // Puts chief-of-staff back as primary for later tests.
  put("/v1/team/primary", {{"botId", "chief-of-staff"}});

  ASSERT_EQ(put("/v1/form-values", {{"key", "full-name"}, {"label", "Full name"}, {"value", "Ada"}})
                ->status,
            200);
  put("/v1/form-values", {{"key", "full-name"}, {"label", "Full name"}, {"value", "Ada L."}});
  // Two PUTs to the same key leave one field holding the later value.
  json fields = parse(get("/v1/form-values"))["formValues"];
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0]["value"], "Ada L.");
  // A key containing path characters is refused, and so is a body without a value.
  EXPECT_EQ(put("/v1/form-values", {{"key", "../etc"}, {"value", "x"}})->status, 400);
  EXPECT_EQ(put("/v1/form-values", {{"key", "k"}})->status, 400);
  EXPECT_EQ(del("/v1/form-values/full-name")->status, 204);
  EXPECT_EQ(del("/v1/form-values/full-name")->status, 404);
}

}  // namespace
