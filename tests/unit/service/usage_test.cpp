// The usage summary over HTTP: what the service recorded of each turn (calls, errors,
// the tokens a connected model reported, or estimated ones when it reported none),
// by day and by model, and the local plan; the team record's primary bot.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "../../fixtures/openai_fixture.h"
#include "service_process.h"

using namespace morvex::service::testing;
using morvex::testing::error_reply;
using morvex::testing::OpenAiFixture;
using morvex::testing::text_reply;

namespace {

// Formats the current UTC date as YYYY-MM-DD, the form the summary uses for the "day" of each
// daily row. Because that form sorts as plain text, the tests can compare days with a simple
// less-than.
std::string today_utc() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// The token member is filled in from svc, so svc has to stay declared first: members are
// initialised in the order they are declared.
struct Client {
  ServiceProcess& svc;
  std::string token = svc.token();

  // On a missing response the status becomes -1, and the reply is handed to parse either way.
  json get(const std::string& path, int* status = nullptr) {
    auto r = svc.client().Get(path, bearer(token));
    if (status) *status = r ? r->status : -1;
    return parse(r);
  }
  // Sends one non-streaming turn in the given mode, "chat" by default. It returns the HTTP status,
  // or -1 when no response came back.
  int chat(const std::string& bot, const std::string& text, const std::string& mode = "chat") {
    auto r = svc.client().Post("/v1/bots/" + bot + "/chat", bearer(token),
                               json{{"text", text}, {"stream", false}, {"mode", mode}}.dump(),
                               "application/json");
    return r ? r->status : -1;
  }
};

// Searches byModel from start to end for the named model. It returns a null json when no row has
// that name, so a test can check with is_null that a model was never used.
json model_row(const json& summary, const std::string& model) {
  for (const auto& m : summary["byModel"]) {
    if (m["model"] == model) return m;
  }
  return json();
}

TEST(Usage, DemoTurnsAreCountedWithoutTokensAndTheRangeListsEveryDay) {
  ServiceProcess svc;
  Client api{svc};

  // With nothing recorded, the range still has one row per day. The oldest day comes first and
  // today comes last.
  json empty = api.get("/v1/usage/summary?days=7");
  ASSERT_EQ(empty["daily"].size(), 7u) << empty.dump();
  EXPECT_EQ(empty["daily"].back()["day"], today_utc());
  EXPECT_LT(empty["daily"].front()["day"].get<std::string>(), today_utc());
  EXPECT_EQ(empty["totals"], json({{"calls", 0}, {"promptTokens", 0}, {"completionTokens", 0},
                                   {"errors", 0}}));
  EXPECT_TRUE(empty["byModel"].empty());
  EXPECT_EQ(empty["estimated"], false);
  EXPECT_FALSE(empty.contains("allowance"));
  EXPECT_EQ(empty["plan"]["id"], "local");
  EXPECT_EQ(empty["plan"]["quotaShared"], false);
  EXPECT_EQ(empty["plan"]["live"]["activeJobs"], 0);

  // Three demo turns: one chat, one plan, and one "#error" that fails with 500. That makes 3 calls
  // and 1 error, all under the model "demo" with zero tokens.
  EXPECT_EQ(api.chat("chief-of-staff", "hello"), 200);
  EXPECT_EQ(api.chat("research-analyst", "plan a trip", "plan"), 200);
  EXPECT_EQ(api.chat("chief-of-staff", "#error"), 500);

  json s = api.get("/v1/usage/summary");  // 14 days when not given
  ASSERT_EQ(s["daily"].size(), 14u);
  EXPECT_EQ(s["daily"].back(), json({{"day", today_utc()}, {"calls", 3}, {"tokens", 0}}));
  EXPECT_EQ(s["totals"], json({{"calls", 3}, {"promptTokens", 0}, {"completionTokens", 0},
                               {"errors", 1}}));
  ASSERT_EQ(s["byModel"].size(), 1u);
  EXPECT_EQ(s["byModel"][0], json({{"model", "demo"}, {"calls", 3}, {"promptTokens", 0},
                                   {"completionTokens", 0}, {"errors", 1}}));
  EXPECT_EQ(s["estimated"], false);
  // A days value of 30 gives exactly 30 rows.
  EXPECT_EQ(api.get("/v1/usage/summary?days=30")["daily"].size(), 30u);

  // Each member's answer in a room is a turn of its own.
  auto made = svc.client().Post(
      "/v1/groups", bearer(api.token),
      json{{"name", "Launch"}, {"memberIds", {"research-analyst", "ops-engineer"}}}.dump(),
      "application/json");
  ASSERT_EQ(made->status, 201) << made->body;
  std::string room = parse(made)["group"]["id"];
  auto said = svc.client().Post("/v1/groups/" + room + "/chat", bearer(api.token),
                                json{{"text", "Plan the launch"}}.dump(), "application/json");
  ASSERT_EQ(said->status, 200) << said->body;
  // Each of the two room members answered with a turn of its own: 3 earlier calls plus 2 gives 5.
  EXPECT_EQ(api.get("/v1/usage/summary")["totals"]["calls"], 5);

  // Zero, 367, a negative number, a fraction, text and an oversized number are each refused with
  // 400. The reply names "days" as the field and carries a non-empty messageZh.
  for (const char* bad : {"0", "367", "-1", "1.5", "abc", "99999"}) {
    int status = 0;
    json e = api.get(std::string("/v1/usage/summary?days=") + bad, &status);
    EXPECT_EQ(status, 400) << bad;
    EXPECT_EQ(e["field"], "days") << bad;
    EXPECT_FALSE(e.value("messageZh", "").empty()) << bad;
  }
}

TEST(Usage, TokensComeFromTheModelsReportOrAreMarkedEstimated) {
  OpenAiFixture fixture;
  // The upstream variables are set only around the service's construction and removed right after
  // it, so later tests start a service without them.
  setenv("MORVEX_UPSTREAM_URL", fixture.url().c_str(), 1);
  setenv("MORVEX_UPSTREAM_MODEL", "fixture-model", 1);
  setenv("MORVEX_UPSTREAM_TIMEOUT_MS", "3000", 1);
  ServiceProcess svc;
  for (const char* k : {"MORVEX_UPSTREAM_URL", "MORVEX_UPSTREAM_MODEL", "MORVEX_UPSTREAM_TIMEOUT_MS"}) {
    unsetenv(k);
  }
  Client api{svc};

  // Reported: a chat turn and an agent turn add up what the model said.
  fixture.script({text_reply({"Hi ", "there."}, 0,
                             {{"prompt_tokens", 120}, {"completion_tokens", 7}, {"total_tokens", 127}})});
  ASSERT_EQ(api.chat("chief-of-staff", "hello"), 200);
  fixture.script({text_reply({"Done."}, 0,
                             {{"prompt_tokens", 300}, {"completion_tokens", 5}, {"total_tokens", 305}})});
  ASSERT_EQ(api.chat("chief-of-staff", "do it", "agent"), 200);
  json s = api.get("/v1/usage/summary?days=7");
  EXPECT_EQ(s["totals"], json({{"calls", 2}, {"promptTokens", 420}, {"completionTokens", 12},
                               {"errors", 0}}));
  EXPECT_EQ(s["daily"].back()["tokens"], 432);
  EXPECT_EQ(s["estimated"], false);
  EXPECT_TRUE(model_row(s, "demo").is_null());

  // A failed call counts as a call with an error.
  fixture.script({error_reply(400, "bad request")});
  EXPECT_NE(api.chat("chief-of-staff", "again"), 200);
  s = api.get("/v1/usage/summary?days=7");
  EXPECT_EQ(model_row(s, "fixture-model")["calls"], 3);
  EXPECT_EQ(model_row(s, "fixture-model")["errors"], 1);
  EXPECT_EQ(s["estimated"], false);

  // No usage in the stream: the tokens are estimated, and the summary says so.
  fixture.script({text_reply({"An answer of some forty characters here."}, 0, nullptr)});
  ASSERT_EQ(api.chat("chief-of-staff", "estimate me"), 200);
  s = api.get("/v1/usage/summary?days=7");
  EXPECT_EQ(s["estimated"], true);
  EXPECT_EQ(s["totals"]["calls"], 4);
  EXPECT_EQ(s["totals"]["completionTokens"], 12 + 40 / 4);
  EXPECT_GT(s["totals"]["promptTokens"].get<int>(), 420);

  // A background task: the acknowledgement asks no model (a zero-token turn of the
  // built-in engine); the worker's run on the model is counted when it ends.
  fixture.script({text_reply({"Found it."}, 0,
                             {{"prompt_tokens", 200}, {"completion_tokens", 20}, {"total_tokens", 220}})});
  ASSERT_EQ(api.chat("chief-of-staff", "/bg look into it"), 200);
  // Polls every 50 ms, up to 200 times (about 10 s), until the worker's run brings fixture-model
  // from 4 calls to 5. Its completion count then reaches 22 + 20 = 42, and the acknowledgement
  // shows up as 1 zero-token "demo" call.
  for (int i = 0; i < 200 && model_row(s, "fixture-model")["calls"] != 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    s = api.get("/v1/usage/summary?days=7");
  }
  EXPECT_EQ(model_row(s, "fixture-model")["calls"], 5) << s.dump();
  EXPECT_EQ(model_row(s, "fixture-model")["completionTokens"], 12 + 40 / 4 + 20);
  EXPECT_EQ(model_row(s, "demo"), json({{"model", "demo"}, {"calls", 1}, {"promptTokens", 0},
                                        {"completionTokens", 0}, {"errors", 0}}));
}

// A 204 sets the primary bot. Any 2xx on delete is accepted. After that, the team record drops the
// primaryBotId key completely but still returns handoffs as an array.
TEST(Team, ThePrimaryBotIsLeftOutOnceItIsDeleted) {
  ServiceProcess svc;
  Client api{svc};
  auto c = svc.client();
  ASSERT_EQ(c.Put("/v1/team/primary", bearer(api.token), R"({"botId":"research-analyst"})",
                  "application/json")
                ->status,
            204);
  EXPECT_EQ(api.get("/v1/team")["primaryBotId"], "research-analyst");
  ASSERT_EQ(c.Delete("/v1/bots/research-analyst", bearer(api.token))->status / 100, 2);
  json t = api.get("/v1/team");
  EXPECT_FALSE(t.contains("primaryBotId")) << t.dump();
  EXPECT_TRUE(t["handoffs"].is_array());
}

TEST(Account, TheTimeZoneIsAKnownZoneOrEmpty) {
  ServiceProcess svc;
  Client api{svc};
  // Status becomes -1 when no response came back.
  auto patch = [&](const json& body, int* status) {
    auto r = svc.client().Patch("/v1/me", bearer(api.token), body.dump(), "application/json");
    *status = r ? r->status : -1;
    return parse(r);
  };
  int status = 0;
  // Refused values: an unknown zone, wrong case with a trailing space, a path-like string and an
  // offset form. Each gets 400 with field "timezone", and the stored value stays "UTC".
  for (const char* bad : {"Mars/Olympus", "asia/tokyo ", "../../etc/passwd", "UTC+8"}) {
    json e = patch({{"timezone", bad}}, &status);
    EXPECT_EQ(status, 400) << bad;
    EXPECT_EQ(e["field"], "timezone") << bad;
  }
  EXPECT_EQ(api.get("/v1/me")["user"]["timezone"], "UTC");  // nothing was saved
  // A nested zone name and the empty string are both accepted, and the reply echoes each value as
  // it was sent.
  for (const char* good : {"Asia/Tokyo", "America/Argentina/Buenos_Aires", ""}) {
    json u = patch({{"timezone", good}}, &status);
    EXPECT_EQ(status, 200) << good;
    EXPECT_EQ(u["user"]["timezone"], good);
  }
}

}  // namespace
