// A workspace made by an earlier release opens with this service and keeps every record.
#include <gtest/gtest.h>

#include <filesystem>

#include "service_process.h"

using namespace morvex::service::testing;

namespace {

TEST(Migration, AWorkspaceOfTheEarlierReleaseKeepsEveryRecord) {
  MORVEX_SQLITE_ONLY();
  // The stored workspace is copied into a fresh temporary directory and the service opens the
  // copy, so the fixture file itself is never opened or changed.
  std::string dir = make_temp_dir();
  std::filesystem::copy_file(MORVEX_FIXTURES "/workspace-0.11.23.db", dir + "/workspace.db");
  ServiceProcess svc({}, dir);
  std::string token = svc.token();
  ASSERT_EQ(token.size(), 64u);
  auto c = svc.client();
  // Each read expects 200 and records a nonfatal failure showing the path and body, then still
  // returns whatever was parsed (null json if there was no reply), so one failed read does not
  // stop the remaining checks.
  auto get = [&](const std::string& path) {
    auto r = c.Get(path, bearer(token));
    EXPECT_TRUE(r && r->status == 200) << path << (r ? " → " + r->body : "");
    return r ? parse(r) : json();
  };
  const std::string bot = "bot-09a433c16448382b";
  const std::string thread = "t_502ccd7b4bd8fb3e";
  const std::string skill = "skill-8f811eb052503a0e";

  // Bots: the three seeded ones and the hired one, its tool kinds in the editor's keys.
  json bots = get("/v1/bots")["bots"];
  std::vector<std::string> ids;
  json hired;
  for (const auto& b : bots) {
    ids.push_back(b["id"]);
    if (b["id"] == bot) hired = b;
  }
  // The order is checked as well as the membership: the three seeded bots first, then the hired
  // one.
  EXPECT_EQ(ids, (std::vector<std::string>{"chief-of-staff", "research-analyst", "ops-engineer",
                                           bot}));
  EXPECT_EQ(hired["name"], "Fixture Scout");
  EXPECT_EQ(hired["nameZh"], "夹具侦察");
  EXPECT_EQ(hired["systemPrompt"], "Find leads.");
  EXPECT_EQ(hired["tools"], json::array({"browser", "email"}));
  // No bot, seeded or hired, may still list any of these four tool names after the workspace is
  // opened.
  for (const auto& b : bots) {
    for (const auto& t : b["tools"]) {
      EXPECT_TRUE(t != "mail" && t != "docs" && t != "shell" && t != "computer") << b["id"] << t;
    }
  }

  // Threads and messages.
  bool side = false;
  // `side` records that the thread was found at all; without it, the loop's checks would pass
  // silently if the thread were missing.
  json threads = get("/v1/bots/" + bot + "/threads")["threads"];
  for (const auto& t : threads) {
    if (t["id"] == thread) {
      side = true;
      EXPECT_EQ(t["title"], "Fixture thread");
      EXPECT_EQ(t["messageCount"], 2);
    }
  }
  EXPECT_TRUE(side);
  json msgs = get("/v1/bots/" + bot + "/messages?threadId=" + thread)["messages"];
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0]["text"], "fixture question one");
  EXPECT_EQ(msgs[1]["role"], "assistant");
  EXPECT_EQ(msgs[1]["status"], "done");
  // Read without a threadId, the chief-of-staff's messages are its main conversation, holding two
  // messages.
  json main = get("/v1/bots/chief-of-staff/messages")["messages"];
  ASSERT_EQ(main.size(), 2u);
  EXPECT_EQ(main[0]["text"], "fixture main question");

  // Skills with their earlier version.
  json s = get("/v1/skills/" + skill)["skill"];
  // The current instructions are those of version 2, and the only revision holds the earlier "1.
  // first".
  EXPECT_EQ(s["name"], "Fixture skill");
  EXPECT_EQ(s["instructions"], "1. second");
  EXPECT_EQ(s["version"], 2);
  json revs = get("/v1/skills/" + skill + "/revisions")["revisions"];
  ASSERT_EQ(revs.size(), 1u);
  EXPECT_EQ(revs[0]["instructions"], "1. first");
  EXPECT_EQ(get("/v1/skills")["skills"].size(), 2u);

  // Memories.
  json mems = get("/v1/memory?botId=" + bot)["memories"];
  // Filtered by the hired bot, one memory comes back; unfiltered, two do.
  ASSERT_EQ(mems.size(), 1u);
  EXPECT_EQ(mems[0]["text"], "Fixture memory");
  EXPECT_EQ(mems[0]["scope"], "bot");
  EXPECT_EQ(mems[0]["tier"], "profile");
  EXPECT_EQ(get("/v1/memory")["memories"].size(), 2u);

  // Workers.
  json workers = get("/v1/workers")["workers"];
  ASSERT_EQ(workers.size(), 1u);
  EXPECT_EQ(workers[0]["title"], "fixture background task");
  EXPECT_EQ(workers[0]["status"], "done");

  // Settings: the profile, saved fields, the primary bot, the room.
  json user = get("/v1/me")["user"];
  EXPECT_EQ(user["displayName"], "Fixture Owner");
  EXPECT_EQ(user["locale"], "zh-CN");
  EXPECT_EQ(user["theme"], "dark");
  EXPECT_EQ(user["timezone"], "Europe/Berlin");
  json fields = get("/v1/form-values")["formValues"];
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0]["value"], "Ada Fixture");
  EXPECT_EQ(get("/v1/team")["primaryBotId"], bot);
  json rooms = get("/v1/groups")["groups"];
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0]["name"], "Fixture room");

  // And it takes new work.
  auto turn = c.Post("/v1/bots/" + bot + "/chat", bearer(token),
                     json{{"text", "after the upgrade"}, {"stream", false}}.dump(),
                     "application/json");
  // After the upgrade, the service must still answer a new non-streaming chat turn with 200.
  ASSERT_TRUE(turn);
  EXPECT_EQ(turn->status, 200);
}

}  // namespace
