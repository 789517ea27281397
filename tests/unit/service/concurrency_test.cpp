// Reads while a write is in progress, over HTTP against the running service.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <future>

#include "service_process.h"

using namespace morvex::service::testing;

namespace {

const char* kJson = "application/json";

// Waits (polling the service's log, no timed assertion) until the service says a
// write of its own waits for the database lock; false after a generous bound.
bool wait_for_log(const ServiceProcess& svc, const std::string& line) {
  for (int i = 0; i < 4000; ++i) {
    if (svc.log().find(line) != std::string::npos) return true;
    usleep(5000);
  }
  return false;
}

TEST(Concurrency, AReadDoesNotWaitForAWriteInProgress) {
  MORVEX_SQLITE_ONLY();
  ServiceProcess svc;
  std::string token = svc.token();
  auto c = svc.client();
  ASSERT_EQ(c.Get("/v1/bots", bearer(token))->status, 200);

  // Another process holds the write lock, so the service's next write stays in
  // progress (its transaction scope open, waiting) until that process commits.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((svc.data_dir() + "/workspace.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  auto writing = std::async(std::launch::async, [&] {
    auto w = svc.client();
    auto r = w.Post("/v1/bots", bearer(token), json{{"name", "Hired meanwhile"}}.dump(), kJson);
    return r ? r->status : -1;
  });
  ASSERT_TRUE(wait_for_log(svc, "a write waits for the database lock"));

  // Reads answer while that write is still waiting.
  auto bots = c.Get("/v1/bots", bearer(token));
  ASSERT_TRUE(bots);
  EXPECT_EQ(bots->status, 200);
  auto threads = c.Get("/v1/bots/chief-of-staff/threads", bearer(token));
  ASSERT_TRUE(threads);
  EXPECT_EQ(threads->status, 200);
  EXPECT_EQ(writing.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the write finished before the reads: they waited for it";

  // Once the lock is free the write goes through, and the next read sees it.
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(writing.get() / 100, 2);
  auto after = parse(c.Get("/v1/bots", bearer(token)));
  bool found = false;
  for (const auto& b : after["bots"]) found = found || b.value("name", "") == "Hired meanwhile";
  EXPECT_TRUE(found) << after.dump();
}

}  // namespace
