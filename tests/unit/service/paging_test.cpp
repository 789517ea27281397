// Lists that can grow come in pages: `limit` and `cursor` in, `nextCursor` out while
// more remain. Checked over HTTP against a real workspace file.
#include <gtest/gtest.h>

#include <set>

#include "core/db.h"
#include "service_process.h"

using namespace morvex::service;
using namespace morvex::service::testing;

namespace {

// Writes n messages "m0" … "m<n-1>" (oldest first) into a thread of the running
// service's workspace, as a long conversation would have left them.
void fill_thread(const ServiceProcess& svc, const std::string& bot, const std::string& thread,
                 int n) {
  // Opens the running service's workspace database directly and inserts every row in one write
  // callback, without going through the API.
  auto db = Db::open(workspace_of(svc));
  ASSERT_TRUE(db.ok()) << db.error();
  auto w = db.value()->write([&](Conn& c) {
    for (int i = 0; i < n; ++i) {
      // created_at is 1700000000000 + i milliseconds, so each message is strictly newer than the
      // one before, and ids are unique per thread. Even i are user messages and odd i assistant
      // ones.
      c.exec(
          "INSERT INTO messages (id, bot_id, thread_id, role, text, status, data, created_at, "
          "updated_at) VALUES (?, ?, ?, ?, ?, 'done', '{}', ?, ?)",
          {"pg_" + thread + "_" + std::to_string(i), bot, thread,
           std::string(i % 2 ? "assistant" : "user"), "m" + std::to_string(i),
           int64_t(1700000000000 + i), int64_t(1700000000000 + i)});
    }
    // The callback reports success; the write's own result is checked below.
    return true;
  });
  ASSERT_TRUE(w.ok()) << w.error();
}

// The service is a member, so each test starts its own process and gets a fresh 1000-message
// thread in SetUp.
class Paging : public ::testing::Test {
 protected:
  void SetUp() override {
    token_ = svc_.token();
    auto c = svc_.client();
    auto made = parse(c.Post("/v1/bots/research-analyst/threads", bearer(token_),
                             json{{"title", "Long one"}}.dump(), "application/json"));
    thread_ = made["thread"]["id"];
    fill_thread(svc_, "research-analyst", thread_, 1000);
  }
  std::string url(const std::string& query) const {
    return "/v1/bots/research-analyst/messages?threadId=" + thread_ + query;
  }
  ServiceProcess svc_;
  std::string token_;
  std::string thread_;
};

// Each page is prepended to `seen` because pages come newest first while staying oldest first
// inside, so `seen` ends in m0…m999 order. With 1000 messages and limit 300 that is 300, 300, 300,
// then 100 without a cursor. The bound of 10 stops a cursor that never runs out.
TEST_F(Paging, AThreadPagesBackFromTheNewestWithoutGapsOrRepeats) {
  auto c = svc_.client();
  std::vector<std::string> seen;  // newest page first; each page oldest-first inside
  std::string cursor;
  int pages = 0;
  for (;;) {
    auto r = c.Get(url("&limit=300" + (cursor.empty() ? "" : "&cursor=" + cursor)),
                   bearer(token_));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    json page = json::parse(r->body);
    ++pages;
    ASSERT_LE(page["messages"].size(), 300u);
    std::vector<std::string> texts;
    for (const auto& m : page["messages"]) texts.push_back(m["text"]);
    seen.insert(seen.begin(), texts.begin(), texts.end());
    if (!page.contains("nextCursor")) break;
    cursor = page["nextCursor"];
    ASSERT_LT(pages, 10) << "paging does not end";
  }
  EXPECT_EQ(pages, 4);  // 300 + 300 + 300 + 100
  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[i], "m" + std::to_string(i)) << "at " << i;
}

// The default page is 200, the newest: m800 through m999.
TEST_F(Paging, WithoutALimitTheReplyIsTheNewest200AndSaysMoreRemain) {
  auto c = svc_.client();
  json page = parse(c.Get(url(""), bearer(token_)));
  ASSERT_EQ(page["messages"].size(), 200u);
  EXPECT_EQ(page["messages"].front()["text"], "m800");
  EXPECT_EQ(page["messages"].back()["text"], "m999");
  EXPECT_EQ(page["threadId"], thread_);
  ASSERT_TRUE(page.contains("nextCursor"));
  // A short thread fits in one page and has no cursor (as before paging).
  json main = parse(c.Get("/v1/bots/research-analyst/messages", bearer(token_)));
  ASSERT_TRUE(main["messages"].is_array());
  EXPECT_FALSE(main.contains("nextCursor"));
  // A limit past the largest page is cut to it.
  EXPECT_EQ(parse(c.Get(url("&limit=100000"), bearer(token_)))["messages"].size(), 500u);
}

TEST_F(Paging, MalformedLimitsAndCursorsAreRefusedNamingTheParameter) {
  auto c = svc_.client();
  struct Case {
    std::string query, field;
  };
  // Zero, negative, non-numeric, exponent and overflowing limits are refused, as are cursors with
  // a bad prefix, trailing junk, no digits, a NUL byte or digits that overflow. Each error message
  // must name the parameter in backticks.
  for (const Case& k : std::vector<Case>{{"&limit=0", "limit"},
                                         {"&limit=-5", "limit"},
                                         {"&limit=ten", "limit"},
                                         {"&limit=1e3", "limit"},
                                         {"&limit=99999999999999999999", "limit"},
                                         {"&cursor=abc", "cursor"},
                                         {"&cursor=c12x", "cursor"},
                                         {"&cursor=c", "cursor"},
                                         {"&cursor=%00", "cursor"},
                                         {"&cursor=c99999999999999999999999", "cursor"}}) {
    auto r = c.Get(url(k.query), bearer(token_));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << k.query << " " << r->body;
    EXPECT_NE(json::parse(r->body).value("message", "").find("`" + k.field + "`"), std::string::npos)
        << k.query << " " << r->body;
  }
  // A cursor from before the first message is simply an empty last page.
  json empty = parse(c.Get(url("&cursor=c0"), bearer(token_)));
  EXPECT_TRUE(empty["messages"].empty());
  EXPECT_FALSE(empty.contains("nextCursor"));
}

// Notifications written in the same millisecond still page without repeats: the cursor
// carries a tie-breaker.
TEST_F(Paging, NotificationsPageNewestFirstAcrossEqualTimes) {
  {
    // 25 notifications share five timestamps, five each (created_at is 1700000000000 + i/5). Odd i
    // have a null read_at and count as unread; even i are marked read.
    auto db = Db::open(workspace_of(svc_));
    ASSERT_TRUE(db.ok()) << db.error();
    auto w = db.value()->write([](Conn& c) {
      c.exec("DELETE FROM notifications");
      for (int i = 0; i < 25; ++i) {
        c.exec(
            "INSERT INTO notifications (id, kind, data, created_at, read_at) "
            "VALUES (?, 'reply', ?, ?, ?)",
            {"n" + std::to_string(i), "{\"title\":\"t" + std::to_string(i) + "\"}",
             int64_t(1700000000000 + i / 5),
             i % 2 ? Param(nullptr) : Param(int64_t(1700000000000))});
      }
      return true;
    });
    ASSERT_TRUE(w.ok()) << w.error();
  }
  auto c = svc_.client();
  // Both the full list and the unread-only list must page four at a time from n24 down to n0 (odd
  // ids only when unread), so items sharing a millisecond are neither repeated nor skipped across
  // page borders.
  for (bool unread : {false, true}) {
    std::vector<std::string> ids;
    std::string cursor;
    // Capped at 20 pages in case a cursor never runs out; a truncated walk then fails the
    // comparison below.
    for (int pages = 0; pages < 20; ++pages) {
      std::string q = std::string("/v1/notifications?limit=4") + (unread ? "&unread=1" : "") +
                      (cursor.empty() ? "" : "&cursor=" + cursor);
      auto r = c.Get(q, bearer(token_));
      ASSERT_TRUE(r);
      ASSERT_EQ(r->status, 200) << r->body;
      json page = json::parse(r->body);
      for (const auto& n : page["notifications"]) ids.push_back(n["id"]);
      if (!page.contains("nextCursor")) break;
      cursor = page["nextCursor"];
    }
    std::vector<std::string> want;
    for (int i = 24; i >= 0; --i) {
      if (!unread || i % 2) want.push_back("n" + std::to_string(i));
    }
    EXPECT_EQ(ids, want) << (unread ? "unread" : "all");
  }
  // A message cursor is not a notification cursor.
  EXPECT_EQ(c.Get("/v1/notifications?cursor=c5", bearer(token_))->status, 400);
}

}  // namespace
