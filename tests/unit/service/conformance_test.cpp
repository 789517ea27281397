// Records as the app reads them: decided approvals and their notifications, edited
// drafts, room turns (errors, reactions, files), seeded tool kinds, fixed memory
// scopes, the turn's language, profile switches and the OAuth set-up of plugins.
#include <gtest/gtest.h>

#include <set>

#include "service_process.h"

using namespace morvex::service::testing;

namespace {

// Shared by every `send` that sets a body: a body is only sent as JSON.
const std::string kJson = "application/json";

// One service process serves every test in this suite, so state left by one test is seen by the
// next. The single bot-scoped memory counted for ops-engineer and the restored autoBackground
// setting both depend on this.
class Conformance : public ::testing::Test {
 protected:
  // Started once for the whole suite with the `--turn-step-ms 0` flag and kept alive until
  // TearDownTestSuite deletes it.
  static void SetUpTestSuite() { svc_ = new ServiceProcess({"--turn-step-ms", "0"}); }
  static void TearDownTestSuite() {
    delete svc_;
    svc_ = nullptr;
  }
  void SetUp() override { token_ = svc_->token(); }
  // Builds a raw request so that any method, PATCH included, goes through one path. A null body
  // (the default) sends no body and no Content-Type.
  httplib::Result send(const std::string& method, const std::string& path,
                       const json& body = nullptr) {
    auto c = svc_->client();
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = bearer(token_);
    if (!body.is_null()) {
      req.body = body.dump();
      req.headers.emplace("Content-Type", kJson);
    }
    // A fresh client is made per call, so calls share no connection state.
    return c.send(req);
  }
  json get(const std::string& path) { return parse(send("GET", path)); }
  // The events of one streamed room turn.
  std::vector<json> room_events(const std::string& room, const json& body) {
    auto r = send("POST", "/v1/groups/" + room + "/chat", body);
    std::vector<json> out;
    if (!r) return out;
    size_t at = 0;
    while ((at = r->body.find("data: ", at)) != std::string::npos) {
      size_t end = r->body.find('\n', at);
      out.push_back(json::parse(r->body.substr(at + 6, end - at - 6), nullptr, false));
      // If no newline follows, `end` is npos. The last substr then runs to the end of the body,
      // and the next find from npos ends the loop.
      at = end;
    }
    return out;
  }
  // Creates a group with two seeded members and returns its id, so each room test starts from an
  // empty room.
  std::string make_room() {
    return parse(send("POST", "/v1/groups",
                      {{"name", "Room"}, {"memberIds", {"research-analyst", "ops-engineer"}}}))
        ["group"]["id"];
  }
  static ServiceProcess* svc_;
  std::string token_;
};
ServiceProcess* Conformance::svc_ = nullptr;

TEST_F(Conformance, ADecidedApprovalsNotificationShowsTheDecision) {
  // Each pass makes its own approval through the "#approval" text, so deciding the first one has
  // no effect on the second.
  for (const std::string decision : {"approved", "rejected"}) {
    json turn = parse(send("POST", "/v1/bots/ops-engineer/chat",
                           {{"text", "clean up #approval"}, {"stream", false}}));
    std::string aid = turn["message"]["approvalId"];
    // Searches the newest 200 notifications for this approval and returns a null json when none
    // matches.
    auto find = [&] {
      json list = get("/v1/notifications?limit=200")["notifications"];
      for (const auto& n : list) {
        if (n.value("approvalId", "") == aid) return n;
      }
      return json();
    };
    ASSERT_EQ(find()["status"], "pending");
    ASSERT_EQ(send("POST", "/v1/approvals/" + aid + "/resolve", {{"decision", decision}})->status,
              200);
    json n = find();
    EXPECT_EQ(n["status"], decision);
    // A decided notification must also carry a read time.
    EXPECT_TRUE(n.contains("readAt"));
  }
}

// The "#draft" turn makes an approval whose detail first names the old address. The PATCH must
// change both the pending approvals list and the approval attached to the bot's last message.
TEST_F(Conformance, EditingADraftUpdatesWhatTheApprovalShows) {
  json turn =
      parse(send("POST", "/v1/bots/chief-of-staff/chat", {{"text", "#draft"}, {"stream", false}}));
  std::string aid = turn["message"]["approvalId"];
  ASSERT_NE(turn["message"]["approval"]["detail"].get<std::string>().find("alex@example.com"),
            std::string::npos);
  ASSERT_EQ(send("PATCH", "/v1/approvals/" + aid,
                 {{"to", "sam@example.com"}, {"subject", "Numbers"}})
                ->status,
            204);
  json pending = get("/v1/approvals")["approvals"];
  json listed;
  for (const auto& a : pending) {
    if (a["id"] == aid) listed = a;
  }
  ASSERT_TRUE(listed.is_object());
  std::string detail = listed["detail"];
  EXPECT_NE(detail.find("sam@example.com"), std::string::npos) << detail;
  EXPECT_EQ(detail.find("alex@example.com"), std::string::npos) << detail;
  EXPECT_NE(detail.find("Numbers"), std::string::npos) << detail;
  json shown = get("/v1/bots/chief-of-staff/messages")["messages"].back()["approval"];
  EXPECT_EQ(shown["detail"], detail);
  EXPECT_EQ(shown["draft"]["to"], "sam@example.com");
}

// The room is new for this test, so its only messages are the ones these steps create.
TEST_F(Conformance, RoomTurnsCarryChineseErrorsNamedReactionsAndFiles) {
  std::string room = make_room();
  // A failing turn's error event has both texts.
  auto events = room_events(room, {{"text", "go #error"}, {"stream", true}});
  ASSERT_FALSE(events.empty());
  json last = events.back();
  EXPECT_EQ(last["type"], "error");
  EXPECT_FALSE(last.value("messageZh", "").empty()) << last;

  // A reaction names who reacted.
  json detail = get("/v1/groups/" + room);
  std::string mid;
  // The loop keeps overwriting `mid`, so the last assistant message is the one reacted to.
  for (const auto& m : detail["messages"]) {
    if (m["role"] == "assistant") mid = m["id"];
  }
  ASSERT_FALSE(mid.empty());
  json reacted = parse(send("POST", "/v1/groups/" + room + "/messages/" + mid + "/reactions",
                            {{"emoji", "👍"}}))["message"];
  ASSERT_EQ(reacted["reactions"].size(), 1u);
  EXPECT_EQ(reacted["reactions"][0]["name"], "Owner");
  EXPECT_EQ(reacted["reactions"][0]["by"], "user:owner");

  // Files without text make a turn, and the files stay on the user's message.
  auto c = svc_->client();
  // The file is uploaded through a bot's attachment endpoint and its returned record is then sent
  // in the room turn.
  httplib::MultipartFormDataItems items = {{"file", "numbers", "q3.csv", "text/csv"}};
  json att = parse(c.Post("/v1/bots/research-analyst/attachments", bearer(token_), items))
      ["attachment"];
  ASSERT_TRUE(att.contains("id"));
  // The text is empty, but the attachment alone must still make a turn that ends with "done".
  events = room_events(room, {{"text", ""}, {"attachments", {att}}, {"stream", true}});
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"], "done") << events.back();
  json msgs = get("/v1/groups/" + room)["messages"];
  json user;
  for (const auto& m : msgs) {
    if (m["role"] == "user") user = m;
  }
  ASSERT_TRUE(user.is_object());
  ASSERT_EQ(user["attachments"].size(), 1u);
  EXPECT_EQ(user["attachments"][0]["id"], att["id"]);
  EXPECT_EQ(user["attachments"][0]["name"], "q3.csv");
  // Neither text nor files: refused, naming the field.
  auto empty = send("POST", "/v1/groups/" + room + "/chat", {{"text", " "}});
  EXPECT_EQ(empty->status, 400);
  EXPECT_NE(parse(empty)["message"].get<std::string>().find("text"), std::string::npos);
}

// Every tool of the three seeded bots must be one of these eight keys, and no bot may have an
// empty tool list.
TEST_F(Conformance, SeededBotsUseTheEditorsToolKeys) {
  const std::set<std::string> keys = {"browser", "email", "calendar", "files",
                                      "slack",   "crm",   "sheets",   "code"};
  json bots = get("/v1/bots")["bots"];
  for (const char* id : {"chief-of-staff", "research-analyst", "ops-engineer"}) {
    json bot;
    for (const auto& b : bots) {
      if (b["id"] == id) bot = b;
    }
    ASSERT_TRUE(bot.is_object()) << id;
    ASSERT_FALSE(bot["tools"].empty()) << id;
    for (const auto& t : bot["tools"]) EXPECT_TRUE(keys.count(t)) << id << " has tool " << t;
  }
}

TEST_F(Conformance, AMemorysScopeIsFixedWhenItIsMade) {
  json m = parse(send("POST", "/v1/memory",
                      {{"text", "Prefers charts"}, {"scope", "bot"}, {"botId", "ops-engineer"}}))
      ["memory"];
  std::string id = m["id"];
  // Changing the scope of a memory is refused with 400. Sending the same scope along with another
  // change is accepted.
  auto moved = send("PATCH", "/v1/memory/" + id, {{"scope", "user"}});
  EXPECT_EQ(moved->status, 400);
  EXPECT_NE(parse(moved)["message"].get<std::string>().find("scope"), std::string::npos);
  EXPECT_EQ(send("PATCH", "/v1/memory/" + id, {{"scope", "bot"}, {"tier", "log"}})->status, 200);
  json now = get("/v1/memory?botId=ops-engineer")["memories"];
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0]["scope"], "bot");
  EXPECT_EQ(now[0]["tier"], "log");
  // An unknown id gives 404 even for a refused field.
  EXPECT_EQ(send("PATCH", "/v1/memory/mem-none", {{"scope", "user"}})->status, 404);
}

TEST_F(Conformance, StatusLabelsFollowTheTurnsLanguage) {
  // Same "data: " parsing as room_events, but it keeps only the labels of "status" events.
  auto labels = [&](const std::string& locale) {
    auto r = send("POST", "/v1/bots/research-analyst/chat",
                  {{"text", "plan a trip"}, {"mode", "agent"}, {"stream", true}, {"locale", locale}});
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = r->body.find("data: ", at)) != std::string::npos) {
      size_t end = r->body.find('\n', at);
      json ev = json::parse(r->body.substr(at + 6, end - at - 6), nullptr, false);
      if (ev.value("type", "") == "status") out.push_back(ev["label"]);
      at = end;
    }
    return out;
  };
  auto en = labels("en");
  auto zh = labels("zh-CN");
  ASSERT_FALSE(en.empty());
  // The same turn in both locales must give the same number of status labels, with each Chinese
  // label differing from the English one at the same position.
  ASSERT_EQ(zh.size(), en.size());
  EXPECT_EQ(en[0], "Thinking");
  for (size_t i = 0; i < zh.size(); ++i) {
    EXPECT_NE(zh[i], en[i]);
    // Chinese text: no ASCII letters.
    EXPECT_EQ(zh[i].find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
              std::string::npos)
        << zh[i];
  }
}

TEST_F(Conformance, ChineseActivityLinesNameTheBotInChinese) {
  auto bot = parse(send("GET", "/v1/bots/research-analyst"))["bot"];
  // The bot must have a Chinese name that differs from its English one, otherwise the starts-with
  // checks below could not tell the two apart.
  const std::string name = bot["name"], name_zh = bot["nameZh"];
  ASSERT_FALSE(name_zh.empty());
  ASSERT_NE(name, name_zh);
  // The reply is ignored; the turn is only there to add an activity line.
  send("POST", "/v1/bots/research-analyst/chat", {{"text", "hello"}, {"mode", "chat"}});
  auto lines = get("/v1/activity")["activity"];
  bool found = false;
  for (const auto& a : lines) {
    if (a.value("botId", "") != "research-analyst") continue;
    const std::string zh = a.value("textZh", "");
    // Only this bot's lines whose Chinese text contains the reply marker are checked. `found`
    // makes sure at least one such line exists.
    if (zh.find("已回复") == std::string::npos) continue;
    found = true;
    // rfind(x, 0) == 0 is a starts-with test.
    EXPECT_EQ(zh.rfind(name_zh, 0), 0u) << zh;
    EXPECT_EQ(a.value("text", "").rfind(name, 0), 0u);
  }
  EXPECT_TRUE(found) << lines.dump();
}

TEST_F(Conformance, AutoBackgroundIsStoredAndPluginsTellOAuthPerProvider) {
  auto r = send("PATCH", "/v1/me", {{"autoBackground", false}});
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(parse(r)["user"]["autoBackground"], false);
  EXPECT_EQ(get("/v1/me")["user"]["autoBackground"], false);
  // Restores the setting to true so the shared service is left as it was, and checks that
  // bootstrap reports it too.
  send("PATCH", "/v1/me", {{"autoBackground", true}});
  EXPECT_EQ(get("/v1/bootstrap")["user"]["autoBackground"], true);

  json plugins = get("/v1/plugins");
  ASSERT_TRUE(plugins["oauthConfigured"].is_object()) << plugins["oauthConfigured"];
  for (const char* provider : {"slack", "x"}) {
    ASSERT_TRUE(plugins["oauthConfigured"].contains(provider)) << provider;
    EXPECT_EQ(plugins["oauthConfigured"][provider], false);
  }
}

}  // namespace
