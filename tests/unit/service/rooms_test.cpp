// Rooms, channels and direct messages over real sockets: the room operations, the
// row-menu variants, read marks and unread counts; and the check of bots' extra links,
// both as a table on the checker and through the bot calls.
#include <gtest/gtest.h>

#include "core/bot_links.h"
#include "core/rooms.h"
#include "core/router.h"
#include "service_process.h"

using namespace morvex::service::testing;
namespace links = morvex::service::bot_links;

namespace {

// Tests rooms, channels, direct messages, read marks and uploads against one service process
// shared by the whole Rooms suite. The fixture's send and call helpers default to the owner token
// and check statuses. Pure checks of rooms::parse_time and bot_links::normalise and checked run
// without a service. A final fixture test confirms that the bot routes apply the same link rules.
const std::string kJson = "application/json";

// A 400 names the field: in `field`, or at the head of its message ("text: …").
bool names_field(const json& reply, const std::string& field) {
  // rfind from position 0 can only match at the start, so this is a prefix test on the message.
  return reply.value("field", "") == field ||
         reply.value("message", "").rfind(field + ":", 0) == 0;
}

// SetUpTestSuite starts one process for every Rooms test, and TearDownTestSuite deletes it.
// Records made by one test stay visible to later ones, so each test makes its own rooms. The DM
// test assumes no earlier test opened a DM.
class Rooms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { svc_ = new ServiceProcess({"--allow-guests", "--turn-step-ms", "0"}); }
  static void TearDownTestSuite() {
    delete svc_;
    svc_ = nullptr;
  }
  // An empty token means the owner's token. A null body sends neither a body nor a Content-Type.
  httplib::Result send(const std::string& method, const std::string& path,
                       const json& body = nullptr, const std::string& token = "") {
    auto c = svc_->client();
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = bearer(token.empty() ? svc_->token() : token);
    if (!body.is_null()) {
      req.body = body.dump();
      req.headers.emplace("Content-Type", kJson);
    }
    return c.send(req);
  }
  // Checks the status and returns the parsed body. It returns a null json when the request failed
  // or the reply was empty, as with 204.
  json call(const std::string& method, const std::string& path, const json& body = nullptr,
            int status = 200) {
    auto r = send(method, path, body);
    EXPECT_TRUE(r);
    if (!r) return json();
    EXPECT_EQ(r->status, status) << method << " " << path << ": " << r->body;
    return r->body.empty() ? json() : parse(r);
  }
  std::string make_room(const std::string& name = "Room") {
    return call("POST", "/v1/groups",
                {{"name", name}, {"memberIds", {"research-analyst", "ops-engineer"}}}, 201)
        ["group"]["id"];
  }
  // limit=1 keeps the notification list short, since only the counts are read.
  json counts() { return call("GET", "/v1/notifications?limit=1")["counts"]; }
  static ServiceProcess* svc_;
};
ServiceProcess* Rooms::svc_ = nullptr;

TEST_F(Rooms, ATurnLeavesUnreadCountsByRoomThatMarkReadClears) {
  std::string room = make_room();
  // A turn in a two-bot room returns two messages, and both count as unread for that room.
  json said = call("POST", "/v1/groups/" + room + "/chat", {{"text", "Plan the launch"}});
  ASSERT_EQ(said["messages"].size(), 2u);
  json n = counts();
  EXPECT_EQ(n["byRoom"].value(room, 0), 2) << n.dump();
  json listed = call("GET", "/v1/groups");
  bool unread = false;
  for (auto& g : listed["groups"]) unread |= g["id"] == room && g.value("unread", false);
  EXPECT_TRUE(unread);

  // A mark with a time before the turn changes nothing; {} marks everything read.
  json early = call("POST", "/v1/groups/" + room + "/read", {{"at", "2000-01-01T00:00:00Z"}});
  // A mark dated before the turn leaves both messages unread.
  EXPECT_EQ(early["counts"]["byRoom"].value(room, 0), 2);
  json read = call("POST", "/v1/groups/" + room + "/read", json::object());
  EXPECT_EQ(read["counts"]["byRoom"].value(room, 0), 0);
  EXPECT_FALSE(call("GET", "/v1/groups/" + room)["group"].value("unread", true));

  // A time that is not in ISO form is rejected and names the at field.
  auto bad = send("POST", "/v1/groups/" + room + "/read", {{"at", "yesterday"}});
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(parse(bad)["field"], "at");
  EXPECT_EQ(send("POST", "/v1/groups/room-nope/read", json::object())->status, 404);
}

TEST_F(Rooms, RowMenuVariantsPinHideMarkUnreadAndDelete) {
  std::string room = make_room("Menu room");
  json g = call("PATCH", "/v1/groups/" + room, {{"pinned", true}})["group"];
  EXPECT_TRUE(g["pinned"]);
  // A PATCH only changes the fields it names, so pinned stays true from the previous call.
  g = call("PATCH", "/v1/groups/" + room, {{"hidden", true}, {"unread", true}})["group"];
  EXPECT_TRUE(g["hidden"]);
  EXPECT_TRUE(g["unread"]);
  EXPECT_TRUE(g["pinned"]);
  EXPECT_EQ(call("GET", "/v1/groups/" + room)["group"]["hidden"], true);

  // An empty body and a non-boolean pinned are both rejected, and both name pinned.
  for (const json& bad : {json::object(), json{{"pinned", "yes"}}}) {
    auto r = send("PATCH", "/v1/groups/" + room, bad);
    EXPECT_EQ(r->status, 400) << bad.dump();
    EXPECT_TRUE(names_field(parse(r), "pinned")) << r->body;
  }
  EXPECT_EQ(send("PATCH", "/v1/groups/room-nope", {{"pinned", true}})->status, 404);

  call("POST", "/v1/groups/" + room + "/chat", {{"text", "hello"}});
  call("DELETE", "/v1/groups/" + room, nullptr, 204);
  EXPECT_EQ(send("GET", "/v1/groups/" + room)->status, 404);
  // Deleting a room also drops its unread count, and a second delete is 404.
  EXPECT_EQ(counts()["byRoom"].value(room, 0), 0);
  EXPECT_EQ(send("DELETE", "/v1/groups/" + room)->status, 404);
}

TEST_F(Rooms, ThreadsHoldRepliesUnderOneMessageOfTheRoom) {
  std::string room = make_room();
  std::string other = make_room("Other");
  json said = call("POST", "/v1/groups/" + room + "/chat", {{"text", "Draft the memo"}});
  std::string mid = said["messages"][0]["id"];
  json empty = call("GET", "/v1/groups/" + room + "/threads/" + mid);
  EXPECT_EQ(empty["message"]["id"], mid);
  EXPECT_TRUE(empty["replies"].empty());

  // Replies are stored with the user role in the order they were posted.
  for (const char* text : {"First", "Second"}) {
    json r = call("POST", "/v1/groups/" + room + "/messages/" + mid + "/replies",
                  {{"text", text}}, 201);
    EXPECT_EQ(r["message"]["text"], text);
    EXPECT_EQ(r["message"]["role"], "user");
  }
  // The room's own timeline holds three messages, and the two replies are not among them.
  json thread = call("GET", "/v1/groups/" + room + "/threads/" + mid);
  ASSERT_EQ(thread["replies"].size(), 2u);
  EXPECT_EQ(thread["replies"][0]["text"], "First");
  EXPECT_EQ(thread["replies"][1]["text"], "Second");
  // Replies stay in the thread, not in the room's timeline.
  EXPECT_EQ(call("GET", "/v1/groups/" + room)["messages"].size(), 3u);

  // A message of another room, an unknown one, and a blank reply.
  EXPECT_EQ(send("GET", "/v1/groups/" + other + "/threads/" + mid)->status, 404);
  // A message id only resolves inside its own room, so using it under another room is 404.
  EXPECT_EQ(send("POST", "/v1/groups/" + other + "/messages/" + mid + "/replies",
                 {{"text", "x"}})->status,
            404);
  // A reply made only of spaces counts as blank.
  auto blank = send("POST", "/v1/groups/" + room + "/messages/" + mid + "/replies",
                    {{"text", "  "}});
  EXPECT_EQ(blank->status, 400);
  EXPECT_TRUE(names_field(parse(blank), "text")) << blank->body;
}

TEST_F(Rooms, DirectMessagesAreOneRoomPerBotAndTalkLikeRooms) {
  json dm = call("POST", "/v1/dms", {{"botId", "research-analyst"}})["dm"];
  EXPECT_EQ(dm["kind"], "dm");
  EXPECT_EQ(dm["memberIds"], json::array({"research-analyst"}));
  // Opening a DM with the same bot returns the existing room rather than a new one.
  json again = call("POST", "/v1/dms", {{"botId", "research-analyst"}})["dm"];
  EXPECT_EQ(again["id"], dm["id"]);
  json list = call("GET", "/v1/dms")["dms"];
  ASSERT_EQ(list.size(), 1u);
  // Direct messages are not among the rooms of the roster.
  for (auto& g : call("GET", "/v1/groups")["groups"]) EXPECT_NE(g["id"], dm["id"]);

  // Only the one bot speaks in a DM, so a turn yields a single message.
  json said = call("POST", "/v1/groups/" + dm["id"].get<std::string>() + "/chat",
                   {{"text", "hi"}});
  ASSERT_EQ(said["messages"].size(), 1u);
  EXPECT_EQ(said["messages"][0]["speakerBotId"], "research-analyst");

  EXPECT_EQ(send("POST", "/v1/dms", {{"botId", "nobody"}})->status, 404);
  EXPECT_EQ(send("POST", "/v1/dms", json::object())->status, 400);
}

TEST_F(Rooms, ChannelsArchiveAndRestore) {
  json ch = call("POST", "/v1/channels", {{"name", "#launch"}, {"description", "Launch"}},
                 201)["group"];
  EXPECT_EQ(ch["kind"], "channel");
  std::string id = ch["id"];
  EXPECT_TRUE(call("POST", "/v1/groups/" + id + "/archive", json::object())["group"]["archived"]);
  // An archived channel refuses new chat with 409 until it is unarchived.
  auto refused = send("POST", "/v1/groups/" + id + "/chat", {{"text", "anyone?"}});
  EXPECT_EQ(refused->status, 409);
  EXPECT_FALSE(parse(refused)["messageZh"].get<std::string>().empty());
  EXPECT_FALSE(
      call("POST", "/v1/groups/" + id + "/unarchive", json::object())["group"]["archived"]);
  EXPECT_EQ(send("POST", "/v1/groups/" + id + "/chat", {{"text", "anyone?"}})->status, 200);
  EXPECT_EQ(send("POST", "/v1/groups/room-nope/archive", json::object())->status, 404);

  // An unknown member id makes channel creation 404, and an empty body is 400.
  auto stranger = send("POST", "/v1/channels", {{"name", "x"}, {"memberIds", {"nobody"}}});
  EXPECT_EQ(stranger->status, 404);
  EXPECT_EQ(send("POST", "/v1/channels", json::object())->status, 400);
}

TEST_F(Rooms, UploadsAreStoredForTheRoomAndServed) {
  std::string room = make_room();
  auto c = svc_->client();
  httplib::MultipartFormDataItems items = {{"file", "notes for the room", "notes.txt", "text/plain"}};
  auto r = c.Post("/v1/groups/" + room + "/attachments", bearer(svc_->token()), items);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 201) << r->body;
  json a = parse(r)["attachment"];
  EXPECT_EQ(a["name"], "notes.txt");
  auto got = c.Get(a["url"].get<std::string>(), bearer(svc_->token()));
  EXPECT_EQ(got->body, "notes for the room");

  EXPECT_EQ(c.Post("/v1/groups/room-nope/attachments", bearer(svc_->token()), items)->status, 404);
  // A JSON body in place of a multipart form is rejected, naming the file field.
  auto not_multipart = send("POST", "/v1/groups/" + room + "/attachments", {{"file", "x"}});
  EXPECT_EQ(not_multipart->status, 400);
  EXPECT_EQ(parse(not_multipart)["field"], "file");
  // A bot id is not a room here.
  EXPECT_EQ(c.Post("/v1/groups/research-analyst/attachments", bearer(svc_->token()), items)->status,
            404);
}

TEST_F(Rooms, GuestsTalkInRoomsButDoNotMakeArchiveOrDeleteThem) {
  std::string room = make_room();
  // A guest session is available because the suite's process was started with --allow-guests.
  auto g = svc_->client().Post("/v1/auth/guest", "{}", kJson);
  std::string guest = parse(g)["token"];
  struct Case {
    const char* method;
    std::string path;
    json body;
    int status;
  };
  std::vector<Case> cases = {
      {"POST", "/v1/groups", {{"name", "G"}, {"memberIds", {"research-analyst", "ops-engineer"}}}, 403},
      {"POST", "/v1/channels", {{"name", "G"}}, 403},
      {"POST", "/v1/groups/" + room + "/archive", json::object(), 403},
      {"DELETE", "/v1/groups/" + room, nullptr, 403},
      {"PATCH", "/v1/groups/" + room, {{"pinned", true}}, 200},
      {"POST", "/v1/groups/" + room + "/read", json::object(), 200},
      {"POST", "/v1/groups/" + room + "/chat", {{"text", "hi"}}, 200},
  };
  for (auto& k : cases) {
    auto r = send(k.method, k.path, k.body, guest);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status) << k.method << " " << k.path << " " << r->body;
  }
}

TEST(RoomTimes, ReadMarksTakeIsoTimesOnly) {
  using morvex::service::rooms::parse_time;
  // Results are milliseconds, so one second past the epoch gives 1000 and a fraction of .250 adds
  // 250.
  EXPECT_EQ(parse_time("1970-01-01T00:00:01Z"), 1000);
  EXPECT_EQ(parse_time("2026-01-02T03:04:05.250Z"), 1767323045250);
  // Refused forms include a missing time, a missing Z, an offset, month 13, a signed year, a
  // one-digit fraction, a space in place of T, and trailing junk in the fraction.
  for (const char* bad : {"", "2026-01-02", "2026-01-02T03:04:05", "2026-01-02T03:04:05+01:00",
                          "2026-13-02T03:04:05Z", "+026-01-02T03:04:05Z", "2026-01-02T03:04:05.2Z",
                          "2026-01-02 03:04:05Z", "2026-01-02T03:04:05.25xZ"}) {
    EXPECT_FALSE(parse_time(bad).has_value()) << bad;
  }
}

// The link checker against a site at https://example.com.
TEST(BotLinks, WhatIsAcceptedAndHowItIsStored) {
  const std::string site = "https://example.com";
  struct Case {
    const char* in;
    const char* stored;  // nullptr: refused
  };
  // Relative links must be /bot itself or lie under /bot/, and a query directly on /bot is
  // refused. Dot segments are resolved, but neither plain nor percent-encoded ones may leave /bot.
  // Absolute links must be https on the site's host or a subdomain of it, with no user info. They
  // are stored lowercased, without a trailing dot or port 443, and with a root slash added.
  // Control characters are refused.
  const Case cases[] = {
      {"/bot", "/bot"},
      {"/bot/", "/bot/"},
      {"/bot/help?x=1#top", "/bot/help?x=1#top"},
      {"/bot/a b", "/bot/a%20b"},
      {"/bot/./x/../y", "/bot/y"},
      {"/bot/../account", nullptr},
      {"/bot/%2e%2e/account", nullptr},
      {"/botany", nullptr},
      {"/bot?x=1", nullptr},
      {"//example.com/bot", nullptr},
      {"/bot/\\evil", nullptr},
      {"/bot/https://x", nullptr},
      // Dot segments that would join into "://" once removed (found by the fuzzer).
      {"/bot/s:/.//x", nullptr},
      {"https://example.com", "https://example.com/"},
      {"HTTPS://Docs.Example.COM./guide", "https://docs.example.com/guide"},
      {"https://example.com:443/a", "https://example.com/a"},
      {"https://example.com:8443/a", "https://example.com:8443/a"},
      {"https://example.com/a/../b", "https://example.com/b"},
      {"http://example.com/", nullptr},
      {"https://user:pw@example.com/", nullptr},
      {"https://example.com@evil.com/", nullptr},
      {"https://evil.com/?example.com", nullptr},
      {"https://notexample.com/", nullptr},
      {"https://example.com.evil.com/", nullptr},
      {"https://example.com:99999/", nullptr},
      {"https://exa mple.com/", nullptr},
      {"javascript:alert(1)", nullptr},
      {"ftp://example.com/", nullptr},
      {"", nullptr},
      {"/bot/\x01", nullptr},
      {"/bot/\x7f", nullptr},
  };
  for (const auto& k : cases) {
    auto got = links::normalise(k.in, site);
    if (k.stored) {
      EXPECT_EQ(got.value_or("<refused>"), k.stored) << k.in;
    } else {
      EXPECT_FALSE(got.has_value()) << k.in << " → " << got.value_or("");
    }
  }
  // The stored form may be 500 characters long. "/bot/" plus 495 letters is exactly 500 and
  // passes, while 496 letters make 501 and are refused.
  EXPECT_TRUE(links::normalise("/bot/" + std::string(495, 'a'), site).has_value());
  EXPECT_FALSE(links::normalise("/bot/" + std::string(496, 'a'), site).has_value());
  // Short as typed, past the limit once encoded: refused, so what is stored always
  // checks out again (found by the fuzzer).
  std::string accented;
  // Each é becomes six characters once percent-encoded. Typed, the link is 95 characters, but
  // stored it is 5 + 90 × 6 = 545, which is over 500.
  for (int i = 0; i < 90; ++i) accented += "é";
  EXPECT_FALSE(links::normalise("/bot/" + accented, site).has_value());
  // Site paths need an https site.
  EXPECT_FALSE(links::normalise("/bot", "http://127.0.0.1:3040").has_value());
}

TEST(BotLinks, ListsAreTrimmedDeduplicatedAndLimited) {
  const std::string site = "https://example.com";
  json in = json::array({{{"label", "  Docs "}, {"url", "/bot/docs"}},
                         {{"label", "Again"}, {"url", "/bot/./docs"}},
                         {{"label", "Home"}, {"labelZh", "主页"}, {"url", "https://example.com"}}});
  // Labels are trimmed, and "/bot/./docs" normalises to the same URL as the first entry, so it is
  // dropped and the first is kept. The Chinese label passes through with the home link.
  json out = links::checked(in, site);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], json({{"label", "Docs"}, {"url", "/bot/docs"}}));
  EXPECT_EQ(out[1]["labelZh"], "主页");
  EXPECT_EQ(out[1]["url"], "https://example.com/");

  // Returns the field named by an HttpError, or an empty string when the list was accepted. Other
  // exceptions escape and fail the test.
  auto field_of = [&](const json& list) -> std::string {
    try {
      links::checked(list, site);
    } catch (const morvex::service::HttpError& e) {
      return e.extra.value("field", "");
    }
    return "";
  };
  json nine = json::array();
  for (int i = 0; i < 9; ++i) nine.push_back({{"label", "L"}, {"url", "/bot/" + std::to_string(i)}});
  // Nine links are over the limit, so the whole list is blamed rather than one entry.
  EXPECT_EQ(field_of(nine), "extraLinks");
  EXPECT_EQ(field_of(json::array({{{"label", "L"}, {"url", "http://example.com"}}})),
            "extraLinks[0].url");
  EXPECT_EQ(field_of(json::array({{{"label", " "}, {"url", "/bot"}}})), "extraLinks[0].label");
  // Labels are limited by length, and 49 ASCII characters are one too many.
  EXPECT_EQ(field_of(json::array({{{"label", std::string(49, 'x')}, {"url", "/bot"}}})),
            "extraLinks[0].label");
  // Characters, not bytes: 48 Chinese characters are allowed.
  std::string zh;
  for (int i = 0; i < 48; ++i) zh += "链";
  EXPECT_EQ(field_of(json::array({{{"label", zh}, {"url", "/bot"}}})), "");
  // An entry that is not an object names its index, and a list that is not an array names the list
  // itself.
  EXPECT_EQ(field_of(json::array({"not a record"})), "extraLinks[0]");
  EXPECT_EQ(field_of(json::object()), "extraLinks");
}

// Through the bot calls, against the service's own site (https://localhost:3443).
TEST_F(Rooms, BotCallsStoreCheckedLinksAndRefuseOthers) {
  // Creating the bot trims the label and lowercases the subdomain host of the absolute link.
  json bot = call("POST", "/v1/bots",
                  {{"name", "Linker"},
                   {"extraLinks", {{{"label", " Docs "}, {"url", "/bot/docs"}},
                                   {{"label", "Sub"}, {"url", "https://Help.localhost/x"}}}}},
                  201)["bot"];
  std::string id = bot["id"];
  ASSERT_EQ(bot["extraLinks"].size(), 2u);
  EXPECT_EQ(bot["extraLinks"][0]["label"], "Docs");
  EXPECT_EQ(bot["extraLinks"][1]["url"], "https://help.localhost/x");

  // The refused PATCH names the offending entry and leaves the stored links unchanged.
  auto refused = send("PATCH", "/v1/bots/" + id,
                      {{"extraLinks", {{{"label", "Evil"}, {"url", "https://evil.example/"}}}}});
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(parse(refused)["field"], "extraLinks[0].url");
  // Nothing was lost.
  EXPECT_EQ(call("GET", "/v1/bots/" + id)["bot"]["extraLinks"].size(), 2u);
  // A plain http link is refused at creation too, not only on update.
  auto created = send("POST", "/v1/bots",
                      {{"name", "Bad"}, {"extraLinks", {{{"label", "x"}, {"url", "http://localhost/"}}}}});
  EXPECT_EQ(created->status, 400);
}

}  // namespace
