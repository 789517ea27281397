// Two service processes on one PostgreSQL database serve one workspace: what is written
// through one is read through the other at once, uploads are found by both, and a turn
// running in one stops when the stop is asked through the other.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "service_process.h"

using namespace morvex::service::testing;

namespace {

constexpr const char* kJson = "application/json";

class SharedDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_postgres()) GTEST_SKIP() << "processes share a workspace only on PostgreSQL";
    // Uploads go to a folder both are given.
    media_ = make_temp_dir();
    one_ = std::make_unique<ServiceProcess>(
        std::vector<std::string>{"--turn-step-ms", "40", "--media-dir", media_});
    two_ = std::make_unique<ServiceProcess>(std::vector<std::string>{
        "--turn-step-ms", "40", "--database", one_->database(), "--media-dir", media_});
    token_ = one_->token();
  }
  void TearDown() override {
    two_.reset();
    one_.reset();
    std::error_code ec;
    if (!media_.empty()) std::filesystem::remove_all(media_, ec);
  }
  std::unique_ptr<ServiceProcess> one_, two_;
  std::string media_;
  std::string token_;
};

TEST_F(SharedDatabase, WhatOneWritesTheOtherReadsAtOnce) {
  auto a = one_->client();
  auto b = two_->client();
  // Warm the other process's cached answers first: they must not outlive a change.
  ASSERT_EQ(b.Get("/v1/bootstrap", bearer(token_))->status, 200);
  for (int i = 0; i < 10; ++i) {
    std::string name = "Scout " + std::to_string(i);
    auto p = a.Patch("/v1/bots/research-analyst", bearer(token_), json{{"name", name}}.dump(),
                     kJson);
    ASSERT_EQ(p->status, 200) << p->body;
    auto detail = parse(b.Get("/v1/bots/research-analyst", bearer(token_)));
    EXPECT_EQ(detail["bot"]["name"], name);
    json boot = parse(b.Get("/v1/bootstrap", bearer(token_)));
    std::string seen;
    for (const auto& bot : boot["bots"]) {
      if (bot["id"] == "research-analyst") seen = bot["name"];
    }
    EXPECT_EQ(seen, name) << "bootstrap through the other process after change " << i;
  }
  // A session signed out through one is refused by the other.
  std::string spare = two_->token();
  ASSERT_EQ(b.Get("/v1/bootstrap", bearer(spare))->status, 200);
  ASSERT_EQ(a.Post("/v1/auth/logout", bearer(spare), "{}", kJson)->status / 100, 2);
  EXPECT_EQ(b.Get("/v1/bootstrap", bearer(spare))->status, 401);

  // An upload through one is served by the other.
  httplib::MultipartFormDataItems items = {{"file", "shared bytes", "notes.txt", "text/plain"}};
  auto up = a.Post("/v1/bots/chief-of-staff/attachments", bearer(token_), items);
  ASSERT_EQ(up->status, 201) << up->body;
  auto got = b.Get(parse(up)["attachment"]["url"].get<std::string>(), bearer(token_));
  ASSERT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "shared bytes");
}

// Starts a slow turn through `via`, waits for its first words and returns its stream.
std::future<std::vector<json>> slow_turn(const ServiceProcess& via, const std::string& token,
                                         const std::string& bot) {
  auto started = std::make_shared<std::promise<void>>();
  auto ready = started->get_future();
  auto fut = std::async(std::launch::async, [&via, token, bot, started] {
    std::vector<json> events;
    std::atomic<bool> told{false};
    auto c = via.client();
    httplib::Request req;
    req.method = "POST";
    req.path = "/v1/bots/" + bot + "/chat";
    req.headers = bearer(token);
    req.headers.emplace("Content-Type", kJson);
    req.body = json{{"text", "write a long essay #slow"}, {"stream", true}, {"mode", "chat"}}.dump();
    std::string buffer;
    req.content_receiver = [&](const char* data, size_t len, uint64_t, uint64_t) {
      buffer.append(data, len);
      size_t nl;
      while ((nl = buffer.find('\n')) != std::string::npos) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        if (line.rfind("data: ", 0) != 0) continue;
        events.push_back(json::parse(line.substr(6), nullptr, false));
        if (events.back()["type"] == "delta" && !told.exchange(true)) started->set_value();
      }
      return true;
    };
    c.send(req);
    if (!told.exchange(true)) started->set_value();
    return events;
  });
  ready.wait_for(std::chrono::seconds(10));
  return fut;
}

TEST_F(SharedDatabase, AStopAskedThroughOneEndsATurnRunningInTheOther) {
  auto b = two_->client();
  auto turn = slow_turn(*one_, token_, "research-analyst");
  ASSERT_EQ(b.Post("/v1/bots/research-analyst/stop", bearer(token_), "{}", kJson)->status, 200);
  auto events = turn.get();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"], "done");
  EXPECT_EQ(events.back()["stopped"], true);
  json msgs = parse(b.Get("/v1/bots/research-analyst/messages", bearer(token_)))["messages"];
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs.back()["status"], "stopped");

  // Stop-all through one reaches turns running in the other as well.
  auto again = slow_turn(*two_, token_, "ops-engineer");
  ASSERT_EQ(one_->client().Post("/v1/stop-all", bearer(token_), "{}", kJson)->status, 200);
  auto ended = again.get();
  ASSERT_FALSE(ended.empty());
  EXPECT_EQ(ended.back()["stopped"], true);
}

// A process that starts ends the work of processes that are gone, never that of a live
// peer: a turn running in one goes on to its end while a third process starts, and the
// reply a killed process left running is stopped when the next one starts.
TEST_F(SharedDatabase, AStartingProcessEndsOnlyTheWorkOfProcessesThatAreGone) {
  auto turn = slow_turn(*one_, token_, "research-analyst");
  {
    ServiceProcess three({"--database", one_->database(), "--media-dir", media_});
    json msgs =
        parse(three.client().Get("/v1/bots/research-analyst/messages", bearer(token_)))["messages"];
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs.back()["status"], "running") << msgs.back().dump();
  }
  auto events = turn.get();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"], "done");
  EXPECT_NE(events.back().value("stopped", false), true) << events.back().dump();

  auto left = slow_turn(*two_, token_, "ops-engineer");
  two_->kill9();
  left.wait();
  auto running = [&] {
    json msgs = parse(one_->client().Get("/v1/bots/ops-engineer/messages", bearer(token_)))["messages"];
    return msgs.empty() ? std::string() : msgs.back().value("status", "");
  };
  EXPECT_EQ(running(), "running");
  ServiceProcess four({"--database", one_->database(), "--media-dir", media_});
  EXPECT_EQ(running(), "stopped");
}

}  // namespace
