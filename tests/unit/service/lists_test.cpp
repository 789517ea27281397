// The workspace's growing lists (threads, skills, memories, workers, search) come in
// pages with their filters applied by the database, and a request for a record that is
// not there gets one kind of 404. Checked over HTTP against a real workspace.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "core/store.h"
#include "service_process.h"

using namespace morvex::service;
using namespace morvex::service::testing;

// Checks that write the workspace directly run on the embedded database only.
#ifndef MORVEX_SQLITE_ONLY
#define MORVEX_SQLITE_ONLY()
#endif

namespace {

class Lists : public ::testing::Test {
 protected:
  void SetUp() override { token_ = svc_.token(); }

  json call(const std::string& method, const std::string& path, const json& body = json()) {
    auto c = svc_.client();
    auto r = method == "GET" ? c.Get(path, bearer(token_))
             : method == "PATCH"
                 ? c.Patch(path, bearer(token_), body.dump(), "application/json")
                 : c.Post(path, bearer(token_), body.dump(), "application/json");
    EXPECT_TRUE(r) << path;
    if (!r) return json();
    EXPECT_LT(r->status, 300) << method << " " << path << " → " << r->body;
    return json::parse(r->body, nullptr, false);
  }

  // Every item of a list, read `limit` at a time; the pages' sizes go to `sizes`.
  std::vector<json> walk(const std::string& path, const std::string& key, int limit,
                         std::vector<size_t>* sizes = nullptr) {
    std::vector<json> all;
    std::string cursor;
    std::string sep = path.find('?') == std::string::npos ? "?" : "&";
    for (int pages = 0; pages < 100; ++pages) {
      json page = call("GET", path + sep + "limit=" + std::to_string(limit) +
                                  (cursor.empty() ? "" : "&cursor=" + cursor));
      if (sizes) sizes->push_back(page[key].size());
      for (auto& item : page[key]) all.push_back(item);
      if (!page.contains("nextCursor")) break;
      cursor = page["nextCursor"];
    }
    return all;
  }

  // Writes records as the service itself would (its columns filled on save).
  void save_records(const std::string& kind, const std::vector<json>& records) {
    auto db = Db::open(svc_.data_dir() + "/workspace.db");
    ASSERT_TRUE(db.ok()) << db.error();
    auto w = db.value()->write([&](Conn& c) {
      for (const auto& r : records) store::save_record(c, kind, r);
      return true;
    });
    ASSERT_TRUE(w.ok()) << w.error();
  }

  ServiceProcess svc_;
  std::string token_;
};

std::vector<std::string> ids_of(const std::vector<json>& items, const char* key = "id") {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.value(key, std::string()));
  return out;
}

TEST_F(Lists, EachListPagesWithoutGapsOrRepeatsInItsOwnOrder) {
  MORVEX_SQLITE_ONLY();
  std::vector<std::string> threads, skills, memories, said, routines;
  for (int i = 0; i < 7; ++i) {
    std::string n = std::to_string(i);
    threads.push_back(
        call("POST", "/v1/bots/research-analyst/threads", {{"title", "side " + n}})["thread"]["id"]);
    skills.push_back(call("POST", "/v1/skills", {{"name", "Paged skill " + n}})["skill"]["id"]);
    memories.push_back(call("POST", "/v1/memory", {{"text", "Paged note " + n}})["memory"]["id"]);
    json m = call("POST", "/v1/bots/ops-engineer/chat", {{"text", "zqxneedle " + n}});
    said.push_back("zqxneedle " + n);
    routines.push_back(call("POST", "/v1/routines",
                            {{"botId", i % 2 ? "ops-engineer" : "research-analyst"},
                             {"title", "Paged routine " + n},
                             {"prompt", "Check in"},
                             {"cron", "0 9 * * *"}})["routine"]["id"]);
  }
  std::vector<json> workers;
  for (int i = 0; i < 7; ++i) {
    workers.push_back({{"id", "w" + std::to_string(i)},
                       {"botId", i % 2 ? "ops-engineer" : "research-analyst"},
                       {"status", i % 3 == 0 ? "done" : "running"},
                       {"milestones", json::array()}});
  }
  save_records("worker", workers);

  struct Case {
    std::string path, key;
    std::function<void(const std::vector<json>&)> check;
  };
  std::vector<Case> cases = {
      // The main thread leads the first page; side chats follow, latest activity first.
      {"/v1/bots/research-analyst/threads", "threads",
       [&](const std::vector<json>& got) {
         std::vector<std::string> want = {"main"};
         want.insert(want.end(), threads.rbegin(), threads.rend());
         EXPECT_EQ(ids_of(got), want);
       }},
      // Skills and memories in the order they were made, after the seeded ones.
      {"/v1/skills", "skills",
       [&](const std::vector<json>& got) {
         std::vector<std::string> want = {"skill-weekly-standup"};
         want.insert(want.end(), skills.begin(), skills.end());
         EXPECT_EQ(ids_of(got), want);
       }},
      {"/v1/memory?scope=user", "memories",
       [&](const std::vector<json>& got) {
         std::vector<std::string> want = {"mem-tone"};
         want.insert(want.end(), memories.begin(), memories.end());
         EXPECT_EQ(ids_of(got), want);
       }},
      // Workers newest first, narrowed by bot and by state.
      {"/v1/workers?botId=ops-engineer", "workers",
       [&](const std::vector<json>& got) {
         EXPECT_EQ(ids_of(got), (std::vector<std::string>{"w5", "w3", "w1"}));
       }},
      {"/v1/workers?status=active", "workers",
       [&](const std::vector<json>& got) {
         EXPECT_EQ(ids_of(got), (std::vector<std::string>{"w5", "w4", "w2", "w1"}));
       }},
      {"/v1/workers?status=done&botId=research-analyst", "workers",
       [&](const std::vector<json>& got) {
         EXPECT_EQ(ids_of(got), (std::vector<std::string>{"w6", "w0"}));
       }},
      // Routines in the order they were made, narrowed by bot.
      {"/v1/routines?botId=ops-engineer", "routines",
       [&](const std::vector<json>& got) {
         EXPECT_EQ(ids_of(got), (std::vector<std::string>{routines[1], routines[3], routines[5]}));
       }},
      {"/v1/routines", "routines",
       [&](const std::vector<json>& got) {
         auto ids = ids_of(got);
         ASSERT_GE(ids.size(), routines.size());
         EXPECT_EQ(std::vector<std::string>(ids.end() - routines.size(), ids.end()), routines);
       }},
      // A bot's runs newest first, each with the request that started it.
      {"/v1/bots/ops-engineer/runs", "runs",
       [&](const std::vector<json>& got) {
         std::vector<std::string> asked;
         for (const auto& r : got) {
           if (r.value("userText", "").rfind("zqxneedle", 0) == 0) asked.push_back(r["userText"]);
         }
         EXPECT_EQ(asked, std::vector<std::string>(said.rbegin(), said.rend()));
       }},
      // Search: newest message first, each message once (any letter case of the query).
      {"/v1/search?q=ZQXNEEDLE", "messages",
       [&](const std::vector<json>& got) {
         std::vector<std::string> texts;
         for (const auto& m : got) {
           if (m["role"] == "user") texts.push_back(m["text"]);
         }
         EXPECT_EQ(texts, std::vector<std::string>(said.rbegin(), said.rend()));
         auto ids = ids_of(got);
         std::set<std::string> unique(ids.begin(), ids.end());
         EXPECT_EQ(unique.size(), got.size());
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    std::vector<size_t> sizes;
    auto got = walk(k.path, k.key, 3, &sizes);
    k.check(got);
    // Paged in threes (the threads' first page also carries the main thread); one page
    // when the limit covers them all, as the app reads them.
    for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_GE(sizes[i], 3u);
    EXPECT_EQ(walk(k.path, k.key, 200).size(), got.size());
  }
}

TEST_F(Lists, MemoriesAreNarrowedByBotScopeTierAndText) {
  call("POST", "/v1/memory",
       {{"text", "Prefers short replies"}, {"scope", "bot"}, {"botId", "ops-engineer"}, {"tier", "profile"}});
  call("POST", "/v1/memory", {{"text", "Deploys on Fridays"}, {"scope", "bot"}, {"botId", "ops-engineer"}});
  call("POST", "/v1/memory", {{"text", "Likes SHORT lists"}});
  struct Case {
    std::string query;
    std::vector<std::string> texts;
  };
  for (const Case& k : std::vector<Case>{
           {"botId=ops-engineer", {"Prefers short replies", "Deploys on Fridays"}},
           {"scope=bot&tier=note", {"Deploys on Fridays"}},
           {"q=short", {"Keep updates short: three bullets, then the ask.", "Prefers short replies",
                        "Likes SHORT lists"}},
           {"q=SHORT&scope=user", {"Keep updates short: three bullets, then the ask.", "Likes SHORT lists"}},
           {"q=100%25", {}},
           {"tier=log", {}}}) {
    std::vector<std::string> texts;
    json page = call("GET", "/v1/memory?" + k.query);
    for (const auto& m : page["memories"]) texts.push_back(m["text"]);
    EXPECT_EQ(texts, k.texts) << k.query;
  }
}

// Records written before their columns existed are found by the same filters once the
// service has started on them.
TEST_F(Lists, OlderRecordsGetTheirColumnsAtStart) {
  MORVEX_SQLITE_ONLY();
  save_records("worker", {{{"id", "w-old"}, {"botId", "ops-engineer"}, {"status", "queued"}}});
  call("POST", "/v1/skills", {{"name", "Old Name"}});
  {
    auto db = Db::open(svc_.data_dir() + "/workspace.db");
    ASSERT_TRUE(db.ok()) << db.error();
    auto w = db.value()->write([](Conn& c) {
      c.exec(
          "UPDATE records SET bot_id = NULL, status = NULL, scope = NULL, search = NULL, "
          "indexed = 0");
      c.exec("UPDATE bots SET search = NULL, indexed = 0");
      return true;
    });
    ASSERT_TRUE(w.ok()) << w.error();
  }
  svc_.restart();
  // (A restart ends workers that were running; they are found by their bot.)
  EXPECT_EQ(ids_of(call("GET", "/v1/workers?botId=ops-engineer")["workers"]),
            std::vector<std::string>{"w-old"});
  EXPECT_EQ(call("GET", "/v1/memory?scope=user")["memories"].size(), 1u);
  EXPECT_EQ(ids_of(call("GET", "/v1/bots?q=ANALYST")["bots"]),
            std::vector<std::string>{"research-analyst"});
  // The name check of skills still sees the older skill's name.
  auto c = svc_.client();
  auto r = c.Post("/v1/skills", bearer(token_), json{{"name", "old name"}}.dump(), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 409) << r->body;
}

TEST_F(Lists, MalformedPagingOfEachListIsRefusedNamingTheParameter) {
  for (const std::string path : {"/v1/bots/research-analyst/threads?", "/v1/skills?",
                                 "/v1/memory?", "/v1/workers?", "/v1/search?q=x&",
                                 "/v1/routines?", "/v1/bots/ops-engineer/runs?"}) {
    for (const auto& [query, field] : std::vector<std::pair<std::string, std::string>>{
             {"limit=0", "limit"}, {"limit=x", "limit"}, {"cursor=zz", "cursor"},
             {"cursor=c1.2.3", "cursor"}}) {
      auto r = svc_.client().Get(path + query, bearer(token_));
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 400) << path << query << " " << r->body;
      json body = json::parse(r->body, nullptr, false);
      EXPECT_EQ(body.value("field", ""), field) << path << query;
    }
  }
}

// Every route that reads one record answers a missing one alike: 404, the record's
// name in English and Chinese, and nothing else happens.
TEST_F(Lists, AMissingRecordIsA404NamingIt) {
  struct Case {
    std::string method, path;
    json body;
    std::string what;
  };
  for (const Case& k : std::vector<Case>{
           {"GET", "/v1/bots/nope", {}, "bot"},
           {"GET", "/v1/bots/nope/threads", {}, "bot"},
           {"POST", "/v1/bots/nope/threads", {{"title", "x"}}, "bot"},
           {"GET", "/v1/bots/nope/messages", {}, "bot"},
           {"GET", "/v1/bots/research-analyst/messages?threadId=nope", {}, "thread"},
           {"GET", "/v1/bots/nope/screen", {}, "bot"},
           {"POST", "/v1/bots/nope/stop", json::object(), "bot"},
           {"POST", "/v1/bots/nope/chat", {{"text", "hi"}}, "bot"},
           {"POST", "/v1/bots/research-analyst/chat", {{"text", "hi"}, {"threadId", "nope"}}, "thread"},
           {"POST", "/v1/bots/research-analyst/chat",
            {{"text", "hi"}, {"threadId", "nope"}, {"stream", true}}, "thread"},
           {"GET", "/v1/skills/nope", {}, "skill"},
           {"GET", "/v1/skills/nope/revisions", {}, "skill"},
           {"PATCH", "/v1/memory/nope", {{"scope", "user"}}, "memory"},
           {"GET", "/v1/workers/nope", {}, "worker"},
           {"POST", "/v1/workers/nope/stop", json::object(), "worker"},
           {"GET", "/s/m/nope", {}, "shared message"}}) {
    auto c = svc_.client();
    auto r = k.method == "GET" ? c.Get(k.path, bearer(token_))
             : k.method == "PATCH"
                 ? c.Patch(k.path, bearer(token_), k.body.dump(), "application/json")
                 : c.Post(k.path, bearer(token_), k.body.dump(), "application/json");
    ASSERT_TRUE(r) << k.path;
    EXPECT_EQ(r->status, 404) << k.method << " " << k.path << " " << r->body;
    json body = json::parse(r->body, nullptr, false);
    EXPECT_EQ(body.value("error", ""), "not_found") << k.path;
    EXPECT_EQ(body.value("message", ""), k.what + " not found") << k.path;
    EXPECT_FALSE(body.value("messageZh", "").empty()) << k.path;
  }
  // Nothing was made on the way.
  EXPECT_EQ(call("GET", "/v1/bots/research-analyst/threads")["threads"].size(), 1u);
}

}  // namespace
