// The workspace file: numbered migrations applied once at open, and one transaction per
// change (a failed change leaves nothing behind).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/migrations.h"
#include "core/store.h"
#include "service_process.h"

using namespace morvex::service;

namespace {

TEST(Storage, MigrationsBringAnOlderFileUpToDate) {
  MORVEX_SQLITE_ONLY();
  std::string dir = morvex::service::testing::make_temp_dir();
  std::string path = dir + "/workspace.db";
  {
    // A file made by the first schema only.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    std::string sql = migrations()[0] + ";PRAGMA user_version=1;";
    ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }
  auto db = Db::open(path);
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_EQ(db.value()->schema_version(), static_cast<int>(migrations().size()));
  bool has_rooms = false;
  std::string mode;
  auto read = db.value()->read([&](Conn& c) {
    has_rooms = c.one("SELECT name FROM sqlite_master WHERE name = 'room_messages'").has_value();
    mode = c.one("PRAGMA journal_mode")->at(0).s;
  });
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_TRUE(has_rooms);
  EXPECT_EQ(mode, "wal");
  // Opening again applies nothing twice: a row written now survives (a second run of
  // the first migration would fail on its tables, or empty them), and the version stays.
  ASSERT_TRUE(db.value()->write([](Conn& c) {
    store::seed(c);
    return true;
  }).ok());
  int version = db.value()->schema_version();
  db = Db::open(path);
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_EQ(db.value()->schema_version(), version);
  int64_t bots = -1;
  read = db.value()->read([&](Conn& c) { bots = c.one("SELECT COUNT(*) FROM bots")->at(0).i; });
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(bots, 3);
  std::filesystem::remove_all(dir);
}

// An area's own list: applied after the core list, once, and continued where a file
// left off when the area grows a step.
std::vector<std::string> g_probe_steps = {"CREATE TABLE probe_notes (id TEXT PRIMARY KEY)"};
const std::vector<std::string>& probe_migrations() { return g_probe_steps; }
MORVEX_AREA_MIGRATIONS("zz-probe", probe_migrations);

TEST(Storage, AreaMigrationsRunOnceAndContinueWhereTheFileLeftOff) {
  std::string path =
      morvex::service::testing::workspace_target(morvex::service::testing::make_temp_dir());
  auto version = [](Db& db) {
    int64_t v = -1;
    auto r = db.read([&](Conn& c) {
      v = c.one("SELECT version FROM area_versions WHERE area = 'zz-probe'")->at(0).i;
    });
    EXPECT_TRUE(r.ok()) << r.error();
    return v;
  };
  {
    auto db = Db::open(path);
    ASSERT_TRUE(db.ok()) << db.error();
    EXPECT_EQ(version(*db.value()), 1);
  }
  g_probe_steps.push_back("ALTER TABLE probe_notes ADD COLUMN body TEXT");
  {
    // Reopening applies only the new step (the first would fail: the table exists).
    auto db = Db::open(path);
    ASSERT_TRUE(db.ok()) << db.error();
    EXPECT_EQ(version(*db.value()), 2);
    auto w = db.value()->write([](Conn& c) {
      c.exec("INSERT INTO probe_notes (id, body) VALUES ('a', 'b')");
      return true;
    });
    EXPECT_TRUE(w.ok()) << w.error();
  }
  g_probe_steps.push_back("THIS IS NOT SQL");
  // A failing step stops the open with the area and step named, and keeps the file.
  auto bad = Db::open(path);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("zz-probe 3"), std::string::npos) << bad.error();
  g_probe_steps.pop_back();
  auto again = Db::open(path);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(version(*again.value()), 2);
}

TEST(Storage, AFailedChangeLeavesNothingBehind) {
  std::string dir = morvex::service::testing::make_temp_dir();
  auto db = Db::open(morvex::service::testing::workspace_target(dir));
  ASSERT_TRUE(db.ok()) << db.error();
  ASSERT_TRUE(db.value()->write([](Conn& c) {
    store::seed(c);
    return true;
  }));
  uint64_t before = db.value()->generation();
  auto failed = db.value()->write([](Conn& c) {
    store::save_record(c, "goal", {{"id", "half"}, {"title", "half-written"}});
    c.exec("INSERT INTO no_such_table VALUES (1)");  // fails: the whole change rolls back
    return true;
  });
  EXPECT_FALSE(failed.ok());
  auto declined = db.value()->write([](Conn& c) {
    store::save_record(c, "goal", {{"id", "declined"}, {"title", "x"}});
    return false;
  });
  EXPECT_TRUE(declined.ok());
  EXPECT_FALSE(declined.value());
  bool half = true, declined_kept = true;
  auto read = db.value()->read([&](Conn& c) {
    half = store::record(c, "goal", "half").has_value();
    declined_kept = store::record(c, "goal", "declined").has_value();
  });
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_FALSE(half);
  EXPECT_FALSE(declined_kept);
  EXPECT_EQ(db.value()->generation(), before);
  std::filesystem::remove_all(dir);
}

TEST(Storage, AnyExceptionInAChangeRollsBackAndLaterChangesStillCommit) {
  std::string dir = morvex::service::testing::make_temp_dir();
  auto db = Db::open(morvex::service::testing::workspace_target(dir));
  ASSERT_TRUE(db.ok()) << db.error();
  // Exceptions that are not storage errors: a JSON type error, a plain runtime error,
  // something that is no std::exception at all.
  std::vector<std::function<void()>> throwers = {
      [] { (void)nlohmann::json(nullptr).get<std::string>(); },
      [] { throw std::runtime_error("boom"); },
      [] { throw 42; },
  };
  int n = 0;
  for (auto& thrower : throwers) {
    std::string id = "thrown-" + std::to_string(n++);
    auto r = db.value()->write([&](Conn& c) {
      store::save_record(c, "goal", {{"id", id}, {"title", "x"}});
      thrower();
      return true;
    });
    EXPECT_FALSE(r.ok()) << id;
    // The next change starts its own transaction and commits.
    auto next = db.value()->write([&](Conn& c) {
      store::save_record(c, "goal", {{"id", id + "-after"}, {"title", "y"}});
      return true;
    });
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_TRUE(next.value());
  }
  // A deliberate refusal passes through, after the rollback.
  EXPECT_THROW(db.value()->write([](Conn& c) {
    store::save_record(c, "goal", {{"id", "refused"}, {"title", "z"}});
    throw PassThrough("refused");
    return true;
  }),
               PassThrough);
  std::vector<std::string> kept;
  auto read = db.value()->read([&](Conn& c) {
    for (auto& g : store::records(c, "goal")) kept.push_back(g["id"]);
  });
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(kept, (std::vector<std::string>{"thrown-0-after", "thrown-1-after", "thrown-2-after"}));
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// Every list query walks an index: no full scan of a table that grows and no sort of
// all its rows in memory.
TEST(Storage, PreviewsLeaveOutComputerRequestsAndKeepOneLine) {
  const std::string block = "[[LOCAL_REQUEST]]{\"op\":\"list_dir\"}[[/LOCAL_REQUEST]]";
  struct Case {
    std::string text;
    size_t n;
    std::string want;
  } cases[] = {
      {"Plain reply", 80, "Plain reply"},
      {block + "\n\nI'll look at your Downloads.", 80, "I'll look at your Downloads."},
      {"Let me check. " + block + " Then I'll sort them.", 80, "Let me check. Then I'll sort them."},
      {block, 80, ""},
      // An unfinished block is text like any other.
      {"Start [[LOCAL_REQUEST]]{", 80, "Start [[LOCAL_REQUEST]]{"},
      {"line one\n\n  line two", 80, "line one line two"},
      {"你好，世界！再见", 4, "你好，世…"},
  };
  for (const auto& c : cases) EXPECT_EQ(store::preview(c.text, c.n), c.want) << c.text;
}

TEST(Storage, ListQueriesUseAnIndex) {
  MORVEX_SQLITE_ONLY();
  std::string dir = morvex::service::testing::make_temp_dir();
  auto db = Db::open(dir + "/workspace.db");
  ASSERT_TRUE(db.ok()) << db.error();
  const std::vector<std::string> queries = {
      "SELECT seq FROM messages WHERE bot_id = 'b' AND thread_id = 't' AND seq < 9 "
      "ORDER BY seq DESC LIMIT 51",
      "SELECT id FROM threads WHERE bot_id = 'b' ORDER BY updated_at DESC",
      "SELECT id FROM notifications ORDER BY created_at DESC LIMIT 50",
      "SELECT id FROM notifications WHERE read_at IS NULL ORDER BY created_at DESC LIMIT 50",
      "SELECT id FROM approvals WHERE status = 'pending' ORDER BY created_at",
      "SELECT id FROM approvals WHERE status = 'pending' AND expires_at <= 5 LIMIT 1",
      "SELECT id, data FROM notifications WHERE approval_id = 'ap_1'",
      "SELECT id FROM bots ORDER BY position, created_at",
  };
  for (const auto& q : queries) {
    std::string plan;
    auto read = db.value()->read([&](Conn& c) {
      for (auto& r : c.exec("EXPLAIN QUERY PLAN " + q)) plan += r[3].s + "\n";
    });
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << q << "\n" << plan;
    bool full_scan = plan.find("SCAN ") != std::string::npos &&
                     plan.find("USING") == std::string::npos;
    EXPECT_FALSE(full_scan) << q << "\n" << plan;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
