// Streamed turns read line by line over a real socket: the events of each work mode,
// the trigger words, stop, stop-all, and a kill -9 in the middle of turns.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "service_process.h"

using namespace morvex::service::testing;

namespace {

// Reads one streamed turn; calls on_event for each "data:" line as it arrives.
struct Stream {
  int status = 0;
  std::string content_type;
  std::string content_encoding;
  // Only "data:" lines become events; raw_lines keeps every non-empty line, so a test can check
  // that nothing but data lines was sent.
  std::vector<json> events;
  std::vector<std::string> raw_lines;
};

// Posts the turn under the /api/morvex-bot prefix and blocks until the stream ends. Chunks are
// buffered and split on '\n', so a line split across two chunks is parsed only once it is
// complete.
Stream stream_turn(const ServiceProcess& svc, const std::string& token, const std::string& bot,
                   const json& body, const std::function<void(const json&)>& on_event = nullptr) {
  Stream out;
  auto c = svc.client();
  httplib::Request req;
  req.method = "POST";
  req.path = "/api/morvex-bot/v1/bots/" + bot + "/chat";
  req.headers = bearer(token);
  req.headers.emplace("Content-Type", "application/json");
  // What a browser sends; the events must still arrive one by one, uncompressed.
  req.headers.emplace("Accept-Encoding", "gzip, deflate, br");
  req.body = body.dump();
  std::string buffer;
  // Runs on the sending thread as each chunk arrives, so on_event sees events while the turn is
  // still running. Returning true keeps the transfer going.
  req.content_receiver = [&](const char* data, size_t len, uint64_t, uint64_t) {
    buffer.append(data, len);
    size_t nl;
    while ((nl = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      if (line.empty()) continue;
      out.raw_lines.push_back(line);
      if (line.rfind("data: ", 0) == 0) {
        // With exceptions turned off, text that is not JSON becomes a discarded value instead of
        // throwing inside the receiver.
        json ev = json::parse(line.substr(6), nullptr, false);
        out.events.push_back(ev);
        if (on_event) on_event(ev);
      }
    }
    return true;
  };
  auto r = c.send(req);
  // Without a response (connection refused or cut), status stays 0 and both headers stay empty.
  if (r) {
    out.status = r->status;
    out.content_type = r->get_header_value("Content-Type");
    out.content_encoding = r->get_header_value("Content-Encoding");
  }
  return out;
}

// A turn of `bot` streaming in the background; `started` waits (at most 10 s) for its
// first words. With "#slow" in the text it runs long enough to act on mid-turn.
struct BackgroundTurn {
  // Held through a shared_ptr because the async task keeps its own reference. The promise
  // therefore stays valid while the BackgroundTurn is moved out by value.
  std::shared_ptr<std::promise<void>> first = std::make_shared<std::promise<void>>();
  std::future<Stream> stream;
  // Waits up to 10 s for the first delta. It returns false on timeout, so a test can assert before
  // acting mid-turn.
  bool started() {
    return first->get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  }
};

// svc is captured by reference, so the process must outlive the returned future. The std::async
// future also blocks in its destructor until the stream ends.
BackgroundTurn background_turn(const ServiceProcess& svc, const std::string& token,
                               const std::string& bot, const json& body) {
  BackgroundTurn t;
  auto signalled = std::make_shared<std::atomic<bool>>(false);
  t.stream = std::async(std::launch::async, [&svc, token, bot, body, first = t.first, signalled] {
    return stream_turn(svc, token, bot, body, [&](const json& e) {
      // The atomic flag lets only the first delta fulfil the promise; a second set_value on the
      // same promise would throw.
      if (e["type"] == "delta" && !signalled->exchange(true)) first->set_value();
    });
  });
  return t;
}

// An event without a "type" field is listed as "?".
std::vector<std::string> types(const Stream& s) {
  std::vector<std::string> t;
  for (const auto& e : s.events) t.push_back(e.value("type", "?"));
  return t;
}

int count(const std::vector<std::string>& v, const std::string& x) {
  return static_cast<int>(std::count(v.begin(), v.end(), x));
}

// One service process, stepping every 5 ms, is shared by every test in the suite, so histories
// build up across tests. Checks therefore read the latest messages rather than totals.
class Turns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { svc_ = new ServiceProcess({"--turn-step-ms", "5"}); }
  static void TearDownTestSuite() {
    delete svc_;
    svc_ = nullptr;
  }
  // A fresh token per test, issued by the shared process.
  void SetUp() override { token_ = svc_->token(); }
  static ServiceProcess* svc_;
  std::string token_;
};
ServiceProcess* Turns::svc_ = nullptr;

TEST_F(Turns, EachWorkModeStreamsItsEventsAndPersistsTheTurn) {
  struct Case {
    std::string mode;
    std::vector<std::string> must;
  };
  // For each mode, the event types listed must each appear at least once, on top of the start/done
  // framing checked below.
  for (const auto& k :
       std::vector<Case>{{"chat", {"start", "delta", "done"}},
                         {"plan", {"start", "status", "plan", "step", "delta", "done"}},
                         {"agent", {"start", "status", "step", "tool_event", "delta", "done"}}}) {
    SCOPED_TRACE(k.mode);
    auto s = stream_turn(*svc_, token_, "research-analyst",
                         {{"text", "Compare three note apps"}, {"stream", true}, {"mode", k.mode}});
    EXPECT_EQ(s.status, 200);
    // rfind(prefix, 0) == 0 is a starts-with test: a media type with parameters after it still
    // passes.
    EXPECT_EQ(s.content_type.rfind("text/event-stream", 0), 0u) << s.content_type;
    // The request asked for gzip, deflate and br, yet the stream must come back with no
    // Content-Encoding at all.
    EXPECT_EQ(s.content_encoding, "");
    for (const auto& line : s.raw_lines) EXPECT_EQ(line.rfind("data: ", 0), 0u) << line;
    auto t = types(s);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.front(), "start");
    EXPECT_EQ(t.back(), "done");
    EXPECT_EQ(count(t, "done"), 1);
    for (const auto& m : k.must) EXPECT_GE(count(t, m), 1) << m;
    if (k.mode == "chat") EXPECT_EQ(count(t, "tool_event"), 0);

    // The start event's id is the reply's id. The done event and the stored reply must both carry
    // it.
    std::string id = s.events.front()["id"];
    std::string text;
    // Joined in order, the deltas must equal the final text. Every delta must also be non-empty.
    for (const auto& e : s.events) {
      if (e["type"] == "delta") {
        EXPECT_FALSE(e["delta"].get<std::string>().empty());
        text += e["delta"].get<std::string>();
      }
    }
    const json& done = s.events.back();
    EXPECT_EQ(done["message"]["id"], id);
    EXPECT_EQ(done["message"]["text"], text);
    EXPECT_EQ(done["stopped"], false);
    EXPECT_TRUE(done["model"].is_string());

    if (k.mode == "agent") {
      // Every tool has a start and a done phase, with the same index.
      std::map<int, std::vector<std::string>> phases;
      for (const auto& e : s.events) {
        // Phases are grouped by tool index. Each index must show exactly "start" then "done", in
        // that order.
        if (e["type"] == "tool_event") phases[e["index"]].push_back(e["phase"]);
      }
      ASSERT_FALSE(phases.empty());
      for (auto& [i, p] : phases) EXPECT_EQ(p, (std::vector<std::string>{"start", "done"})) << i;
    }

    // Persisted: the user message, then the reply with its mode, steps and tools.
    auto c = svc_->client();
    json msgs = parse(c.Get("/v1/bots/research-analyst/messages", bearer(token_)))["messages"];
    ASSERT_GE(msgs.size(), 2u);
    // The turns in this loop run one after another on the shared process, so the last two stored
    // messages belong to this turn.
    json user = msgs[msgs.size() - 2], reply = msgs.back();
    EXPECT_EQ(user["role"], "user");
    EXPECT_EQ(user["text"], "Compare three note apps");
    EXPECT_EQ(reply["id"], id);
    EXPECT_EQ(reply["role"], "assistant");
    EXPECT_EQ(reply["text"], text);
    EXPECT_EQ(reply["mode"], k.mode);
    EXPECT_EQ(reply["status"], "done");
    // A plan-mode reply is stored with exactly three plan entries.
    if (k.mode == "plan") EXPECT_EQ(reply["plan"].size(), 3u);
    if (k.mode == "agent") {
      EXPECT_GE(reply["steps"].size(), 3u);
      ASSERT_GE(reply["toolCalls"].size(), 1u);
      for (const auto& call : reply["toolCalls"]) EXPECT_EQ(call["status"], "done");
    }
  }
}

TEST_F(Turns, TriggerWordsRaiseTheOtherCards) {
  auto local =
      stream_turn(*svc_, token_, "chief-of-staff",
                  {{"text", "look at my files #local"}, {"stream", true}, {"mode", "chat"}});
  // "#local" makes the reply text carry a list_dir request block with both its opening and closing
  // markers.
  std::string text = local.events.back()["message"]["text"];
  EXPECT_NE(text.find("[[LOCAL_REQUEST]]{\"op\":\"list_dir\""), std::string::npos) << text;
  EXPECT_NE(text.find("[[/LOCAL_REQUEST]]"), std::string::npos);

  auto cards = stream_turn(
      *svc_, token_, "chief-of-staff",
      {{"text", "send it #draft #choices #secret"}, {"stream", true}, {"mode", "agent"}});
  json m = cards.events.back()["message"];
  EXPECT_EQ(m["approval"]["kind"], "gmail_send");
  EXPECT_EQ(m["approval"]["draft"]["channel"], "email");
  EXPECT_EQ(m["approvalId"], m["approval"]["id"]);
  EXPECT_EQ(m["choiceCards"][0]["options"].size(), 3u);
  EXPECT_EQ(m["secretRequest"]["status"], "pending");
  bool waiting = false;
  // At least one tool call must be held waiting for the approval raised by "#draft".
  for (const auto& call : m["toolCalls"]) waiting |= call["status"] == "waiting_approval";
  EXPECT_TRUE(waiting);

  auto failing = stream_turn(*svc_, token_, "chief-of-staff",
                             {{"text", "break #error"}, {"stream", true}, {"mode", "chat"}});
  // "#error" ends the stream with an "error" event and no "done". Its message is a string and its
  // code is "demo_error".
  auto t = types(failing);
  EXPECT_EQ(t.back(), "error");
  EXPECT_EQ(count(t, "done"), 0);
  EXPECT_TRUE(failing.events.back()["message"].is_string());
  EXPECT_EQ(failing.events.back()["code"], "demo_error");
  // The failed reply is kept, marked as an error, with the user's message before it.
  auto c = svc_->client();
  json msgs = parse(c.Get("/v1/bots/chief-of-staff/messages", bearer(token_)))["messages"];
  EXPECT_EQ(msgs.back()["status"], "error");
  EXPECT_EQ(msgs[msgs.size() - 2]["text"], "break #error");

  // Without streaming, one JSON reply.
  auto plain = c.Post("/v1/bots/chief-of-staff/chat", bearer(token_),
                      json{{"text", "hi"}, {"stream", false}}.dump(), "application/json");
  ASSERT_EQ(plain->status, 200);
  EXPECT_EQ(parse(plain)["message"]["role"], "assistant");
  auto plain_error = c.Post("/v1/bots/chief-of-staff/chat", bearer(token_),
                            json{{"text", "#error"}, {"stream", false}}.dump(), "application/json");
  // Without streaming, the same failure comes back as HTTP 500 with the code in "error".
  EXPECT_EQ(plain_error->status, 500);
  EXPECT_EQ(parse(plain_error)["error"], "demo_error");
}

TEST_F(Turns, TurnsGoToTheirThread) {
  auto c = svc_->client();
  // Creates an empty side thread for ops-engineer; its id routes the next turn.
  json t = parse(c.Post("/v1/bots/ops-engineer/threads", bearer(token_), "{}", "application/json"));
  std::string tid = t["thread"]["id"];
  auto s = stream_turn(*svc_, token_, "ops-engineer",
                       {{"text", "side question"}, {"stream", true}, {"threadId", tid}});
  EXPECT_EQ(types(s).back(), "done");
  json side = parse(c.Get("/v1/bots/ops-engineer/messages?threadId=" + tid, bearer(token_)));
  // The new thread holds exactly the user message and its reply, and the main thread holds
  // neither.
  EXPECT_EQ(side["messages"].size(), 2u);
  json main = parse(c.Get("/v1/bots/ops-engineer/messages?threadId=main", bearer(token_)));
  for (const auto& m : main["messages"]) EXPECT_NE(m["text"], "side question");
  json threads = parse(c.Get("/v1/bots/ops-engineer/threads", bearer(token_)))["threads"];
  for (const auto& th : threads) {
    if (th["id"] == tid) {
      EXPECT_EQ(th["messageCount"], 2);
      EXPECT_FALSE(th["preview"].get<std::string>().empty());
    }
  }
  // The query is the URL-encoded "side question". The first hit must point to the side thread, not
  // to main.
  json hits = parse(c.Get("/v1/search?q=side%20question", bearer(token_)))["messages"];
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0]["threadId"], tid);
}

TEST(TurnStop, StopEndsARunningTurnAndKeepsThePartialReply) {
  ServiceProcess svc({"--turn-step-ms", "40"});  // "#slow" makes each pause 240 ms
  std::string token = svc.token();
  auto turn = background_turn(svc, token, "research-analyst",
                              {{"text", "write a long essay #slow"}, {"stream", true}, {"mode", "chat"}});
  // Waiting for the first delta ensures the stop below arrives while the reply is still streaming.
  ASSERT_TRUE(turn.started());
  auto c = svc.client();
  auto stop = c.Post("/v1/bots/research-analyst/stop", bearer(token), "{}", "application/json");
  ASSERT_EQ(stop->status, 200);
  // "stopped" counts the turns ended. The second stop at the end of the test finds none and
  // returns 0.
  EXPECT_EQ(parse(stop)["stopped"], 1);
  Stream s = turn.stream.get();
  ASSERT_EQ(types(s).back(), "done");
  const json& done = s.events.back();
  EXPECT_EQ(done["stopped"], true);
  std::string partial = done["message"]["text"];
  EXPECT_FALSE(partial.empty());
  // Ended early: the fixed demo reply ends "… to try the other cards.", which a stopped
  // turn never reaches.
  EXPECT_EQ(partial.find("other cards."), std::string::npos) << partial;
  json msgs = parse(c.Get("/v1/bots/research-analyst/messages", bearer(token)))["messages"];
  EXPECT_EQ(msgs.back()["status"], "stopped");
  EXPECT_EQ(msgs.back()["stopped"], true);
  EXPECT_EQ(msgs.back()["text"], partial);
  // Nothing left to stop.
  EXPECT_EQ(parse(c.Post("/v1/bots/research-analyst/stop", bearer(token), "{}",
                         "application/json"))["stopped"],
            0);
}

// Issuing a sign-in token (the `token` command on the same workspace) must not end the
// turns the running service is working on.
TEST(TurnStop, IssuingATokenLeavesRunningTurnsAlone) {
  ServiceProcess svc({"--turn-step-ms", "40"});
  std::string token = svc.token();
  auto turn = background_turn(svc, token, "research-analyst",
                              {{"text", "write a long essay #slow"}, {"stream", true}, {"mode", "chat"}});
  ASSERT_TRUE(turn.started());
  // Issues a second token while the first turn streams. The turn must still read as running and
  // later finish without being stopped.
  EXPECT_FALSE(svc.token().empty());
  json msgs = parse(svc.client().Get("/v1/bots/research-analyst/messages", bearer(token)))["messages"];
  EXPECT_EQ(msgs.back()["status"], "running");
  Stream s = turn.stream.get();
  ASSERT_EQ(types(s).back(), "done");
  EXPECT_NE(s.events.back().value("stopped", false), true);
  msgs = parse(svc.client().Get("/v1/bots/research-analyst/messages", bearer(token)))["messages"];
  EXPECT_EQ(msgs.back()["status"], "done");
}

TEST(TurnStop, StopAllCountsWhatItStopped) {
  ServiceProcess svc({"--turn-step-ms", "20"});
  std::string token = svc.token();
  auto c = svc.client();
  // With nothing running, every counter in the stop-all reply must be 0.
  json none = parse(c.Post("/v1/stop-all", bearer(token), "{}", "application/json"))["stopped"];
  for (const char* k : {"agentTurns", "chatStreams", "roomTurns", "workers", "handoffs",
                        "routineRuns", "codingJobs"}) {
    EXPECT_EQ(none[k], 0) << k;
  }
  // Counts "start" events from the three bot turns plus the room stream's first chunk. Reaching 4
  // means all four are running.
  std::atomic<int> started{0};
  auto run = [&](const std::string& bot, const std::string& mode) {
    return std::async(std::launch::async, [&, bot, mode] {
      return stream_turn(svc, token, bot, {{"text", "go #slow"}, {"stream", true}, {"mode", mode}},
                         [&](const json& e) {
                           if (e["type"] == "start") ++started;
                         });
    });
  };
  auto a = run("ops-engineer", "agent");
  auto b = run("research-analyst", "chat");
  auto d = run("chief-of-staff", "chat");
  json room =
      parse(c.Post("/v1/groups", bearer(token),
                   json{{"name", "R"}, {"memberIds", {"ops-engineer", "research-analyst"}}}.dump(),
                   "application/json"))["group"];
  auto r = std::async(std::launch::async, [&] {
    auto rc = svc.client();
    httplib::Request req;
    req.method = "POST";
    req.path = "/v1/groups/" + room["id"].get<std::string>() + "/chat";
    req.headers = bearer(token);
    req.headers.emplace("Content-Type", "application/json");
    req.body = json{{"text", "go #slow"}, {"stream", true}}.dump();
    std::string body;
    req.content_receiver = [&](const char* data, size_t len, uint64_t, uint64_t) {
      // The room stream is not split into lines; its first chunk alone marks it as started.
      if (body.empty()) ++started;  // the first event is "start"
      body.append(data, len);
      return true;
    };
    rc.send(req);
    return body;
  });
  // Polls for at most 500 × 10 ms = 5 s before the assertion below decides.
  for (int i = 0; i < 500 && started < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(started, 4);
  json stopped = parse(c.Post("/v1/stop-all", bearer(token), "{}", "application/json"))["stopped"];
  // Expected counts: one agent turn (ops-engineer), two chat turns, and one room turn.
  EXPECT_EQ(stopped["agentTurns"], 1);
  EXPECT_EQ(stopped["chatStreams"], 2);
  EXPECT_EQ(stopped["roomTurns"], 1);
  // get() waits for each stream to end, so all three must have closed with a stopped event.
  for (auto* f : {&a, &b, &d}) EXPECT_EQ(f->get().events.back()["stopped"], true);
  std::string room_events = r.get();
  EXPECT_NE(room_events.find("\"stopped\":true"), std::string::npos) << room_events;
}

TEST(TurnCrash, KillNineDuringTurnsLosesNoCommittedMessage) {
  std::string dir = make_temp_dir();
  std::vector<std::string> committed;
  {
    // The folder is passed in, so the restarted process below opens the same workspace.
    ServiceProcess svc({"--turn-step-ms", "10"}, dir);
    std::string token = svc.token();
    // Finished turns first.
    for (int i = 0; i < 3; ++i) {
      auto s = stream_turn(svc, token, "chief-of-staff",
                           {{"text", "finished " + std::to_string(i)}, {"stream", true}});
      ASSERT_EQ(types(s).back(), "done");
      // The start event's id is the reply id later looked up after the restart.
      committed.push_back(s.events.front()["id"]);
    }
    // Then turns in flight when the process dies.
    std::atomic<int> deltas{0};
    std::vector<std::future<Stream>> flying;
    for (const char* bot : {"research-analyst", "ops-engineer"}) {
      flying.push_back(std::async(std::launch::async, [&, bot] {
        return stream_turn(svc, token, bot, {{"text", "in flight #slow"}, {"stream", true}},
                           [&](const json& e) {
                             if (e["type"] == "delta") ++deltas;
                           });
      }));
    }
    // Waits up to 1000 × 10 ms = 10 s for 12 deltas across both slow turns, so both replies are
    // partly written when the process dies.
    for (int i = 0; i < 1000 && deltas < 12; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    svc.kill9();
    // The streams end once the process is gone; their contents are not checked.
    for (auto& f : flying) f.get();
    // The ServiceProcess destructor would remove the folder; keep it by restarting below.
    ServiceProcess again({"--turn-step-ms", "10"}, dir);
    std::string t2 = again.token();
    auto c = again.client();
    json main = parse(c.Get("/v1/bots/chief-of-staff/messages", bearer(t2)))["messages"];
    std::set<std::string> ids;
    for (const auto& m : main) ids.insert(m["id"]);
    for (const auto& id : committed) EXPECT_EQ(ids.count(id), 1u) << id;
    int users = 0;
    for (const auto& m : main) users += m["role"] == "user";
    // Exactly three user messages: the finished turns, with nothing duplicated or lost by the
    // crash.
    EXPECT_EQ(users, 3);
    for (const char* bot : {"research-analyst", "ops-engineer"}) {
      json msgs =
          parse(c.Get(std::string("/v1/bots/") + bot + "/messages", bearer(t2)))["messages"];
      // Each in-flight bot keeps exactly two messages: its user message and the interrupted reply.
      ASSERT_EQ(msgs.size(), 2u) << bot;
      EXPECT_EQ(msgs[0]["text"], "in flight #slow");
      // The interrupted reply is kept as stopped, never left running.
      EXPECT_EQ(msgs[1]["role"], "assistant");
      EXPECT_EQ(msgs[1]["status"], "stopped");
    }
    // The workspace still takes new turns.
    auto s =
        stream_turn(again, t2, "chief-of-staff", {{"text", "after the crash"}, {"stream", true}});
    EXPECT_EQ(types(s).back(), "done");
  }
}

}  // namespace

namespace {

TEST_F(Turns, BackgroundTasksAreAcknowledgedThenFinishOnTheirOwn) {
  auto c = svc_->client();
  auto s = stream_turn(*svc_, token_, "research-analyst",
                       {{"text", "/bg summarise the inbox"}, {"stream", true}, {"mode", "agent"}});
  // A "/bg" turn ends with an acknowledgement whose message names the worker that carries on the
  // task.
  ASSERT_EQ(types(s).back(), "done");
  json ack = s.events.back()["message"];
  EXPECT_EQ(ack["kind"], "ack");
  std::string wid = ack["workerId"];
  json w = parse(c.Get("/v1/workers/" + wid, bearer(token_)))["worker"];
  EXPECT_EQ(w["botId"], "research-analyst");
  EXPECT_EQ(w["title"], "summarise the inbox");

  // Polls at most 300 × 20 ms = 6 s while the worker still reports "running".
  for (int i = 0; i < 300 && w["status"] == "running"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    w = parse(c.Get("/v1/workers/" + wid, bearer(token_)))["worker"];
  }
  EXPECT_EQ(w["status"], "done");
  EXPECT_GE(w["milestones"].size(), 4u);
  EXPECT_TRUE(w["result"].is_string());
  bool notified = false;
  json notes = parse(c.Get("/v1/notifications", bearer(token_)))["notifications"];
  for (const auto& n : notes) {
    notified |= n.value("kind", "") == "worker" && n.value("workerId", "") == wid;
  }
  EXPECT_TRUE(notified);
  auto steer = c.Post("/v1/workers/" + wid + "/steer", bearer(token_),
                      json{{"text", "faster"}}.dump(), "application/json");
  // Steering a worker that has finished is refused with 409, while steering the running one below
  // gets 200.
  EXPECT_EQ(steer->status, 409);

  // A second one is stopped while it runs.
  auto s2 = stream_turn(*svc_, token_, "research-analyst",
                        {{"text", "/bg long research"}, {"stream", true}});
  std::string wid2 = s2.events.back()["message"]["workerId"];
  auto steered = c.Post("/v1/workers/" + wid2 + "/steer", bearer(token_),
                        json{{"text", "focus on prices"}}.dump(), "application/json");
  ASSERT_EQ(steered->status, 200);
  auto stop = c.Post("/v1/workers/" + wid2 + "/stop", bearer(token_), "{}", "application/json");
  ASSERT_EQ(stop->status, 200);
  EXPECT_EQ(parse(stop)["worker"]["status"], "stopped");
  json listed = parse(c.Get("/v1/workers?botId=research-analyst", bearer(token_)))["workers"];
  ASSERT_GE(listed.size(), 2u);
  // The worker list is newest first, so the one just stopped leads it.
  EXPECT_EQ(listed[0]["id"], wid2);  // newest first
  EXPECT_TRUE(parse(c.Get("/v1/workers?botId=chief-of-staff", bearer(token_)))["workers"].empty());
  EXPECT_EQ(c.Get("/v1/workers/w_none", bearer(token_))->status, 404);
}

}  // namespace

namespace {

// A small OpenAI-compatible endpoint: streams a fixed completion, or fails.
class FakeUpstream {
 public:
  // With fail_status 0 it streams four content pieces and then "[DONE]"; otherwise it answers with
  // that status and an error body. Each request's body and Authorization header are recorded under
  // mu_, since the handler runs on the server thread.
  explicit FakeUpstream(int fail_status = 0) {
    server_.Post("/v1/chat/completions", [this, fail_status](const httplib::Request& req,
                                                             httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        last_body_ = json::parse(req.body, nullptr, false);
        auth_ = req.get_header_value("Authorization");
      }
      if (fail_status) {
        res.status = fail_status;
        res.set_content(R"({"error":{"message":"overloaded"}})", "application/json");
        return;
      }
      std::string body;
      for (const char* piece : {"Hello", " from", " the", " upstream."}) {
        body += "data: " + json{{"choices", {{{"delta", {{"content", piece}}}}}}}.dump() + "\n\n";
      }
      body += "data: [DONE]\n\n";
      res.set_content(body, "text/event-stream");
    });
    // Binds a free loopback port before the listening thread starts, so url() is valid as soon as
    // the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // stop() must come first: listen_after_bind blocks the thread until the server is stopped, so
  // joining alone would not return.
  ~FakeUpstream() {
    server_.stop();
    thread_.join();
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/v1/chat/completions";
  }
  json last_body() {
    std::lock_guard lock(mu_);
    return last_body_;
  }
  std::string auth() {
    std::lock_guard lock(mu_);
    return auth_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  json last_body_;
  std::string auth_;
};

struct UpstreamEnv {
  // Sets the upstream variables in this test process's environment. Each test declares it before
  // ServiceProcess, so they are set when the service starts.
  UpstreamEnv(const std::string& url) {
    setenv("MORVEX_UPSTREAM_URL", url.c_str(), 1);
    setenv("MORVEX_UPSTREAM_MODEL", "tiny-test-model", 1);
    setenv("MORVEX_UPSTREAM_KEY", "upstream-secret", 1);
  }
  // Runs after the service's destructor, being declared earlier, and unsets the variables so later
  // tests see no upstream.
  ~UpstreamEnv() {
    unsetenv("MORVEX_UPSTREAM_URL");
    unsetenv("MORVEX_UPSTREAM_MODEL");
    unsetenv("MORVEX_UPSTREAM_KEY");
  }
};

TEST(Upstream, ChatTextStreamsFromTheConfiguredModel) {
  FakeUpstream upstream;
  UpstreamEnv env(upstream.url());
  ServiceProcess svc;
  std::string token = svc.token();
  auto c = svc.client();
  json health = parse(c.Get("/health"));
  EXPECT_EQ(health["upstreamConfigured"], true);
  EXPECT_EQ(health["upstreamHealth"][0]["model"], "tiny-test-model");

  auto s = stream_turn(svc, token, "research-analyst",
                       {{"text", "What is new?"}, {"stream", true}, {"mode", "chat"}});
  auto t = types(s);
  ASSERT_EQ(t.back(), "done");
  // Four deltas, one for each piece the fake upstream streams.
  EXPECT_EQ(count(t, "delta"), 4);
  EXPECT_EQ(s.events.back()["message"]["text"], "Hello from the upstream.");
  EXPECT_EQ(s.events.back()["model"], "tiny-test-model");
  json sent = upstream.last_body();
  EXPECT_EQ(sent["model"], "tiny-test-model");
  EXPECT_EQ(sent["stream"], true);
  // The request sent upstream starts with a system message, ends with the user's text, and asks
  // for streaming.
  EXPECT_EQ(sent["messages"][0]["role"], "system");
  EXPECT_EQ(sent["messages"].back()["content"], "What is new?");
  // The configured key reaches the upstream as a bearer token.
  EXPECT_EQ(upstream.auth(), "Bearer upstream-secret");
  json msgs = parse(c.Get("/v1/bots/research-analyst/messages", bearer(token)))["messages"];
  EXPECT_EQ(msgs.back()["text"], "Hello from the upstream.");
  EXPECT_EQ(msgs.back()["model"], "tiny-test-model");
}

TEST(Upstream, AFailingModelEndsTheTurnWithAnErrorEvent) {
  FakeUpstream upstream(503);
  UpstreamEnv env(upstream.url());
  ServiceProcess svc;
  auto s = stream_turn(svc, svc.token(), "research-analyst",
                       {{"text", "hello"}, {"stream", true}, {"mode", "chat"}});
  ASSERT_EQ(types(s).back(), "error");
  EXPECT_EQ(s.events.back()["code"], "upstream_error");
  // The upstream's 503 status shows up in the error event's message.
  EXPECT_NE(s.events.back()["message"].get<std::string>().find("503"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(Turns, RoomsLetEachMemberSpeakInTurn) {
  auto c = svc_->client();
  auto post = [&](const std::string& p, const json& b) {
    return c.Post(p, bearer(token_), b.dump(), "application/json");
  };
  EXPECT_EQ(post("/v1/groups", {{"name", "Solo"}, {"memberIds", {"ops-engineer"}}})->status, 400);
  EXPECT_EQ(post("/v1/groups", {{"name", "X"}, {"memberIds", {"ops-engineer", "ghost"}}})->status,
            404);
  // Expects 400 although "a" and "b" are not bots, so the blank name is refused before the members
  // are looked up.
  EXPECT_EQ(post("/v1/groups", {{"name", " "}, {"memberIds", {"a", "b"}}})->status, 400);
  auto created =
      post("/v1/groups", {{"name", "War room"},
                          {"nameZh", "War room"},
                          {"memberIds", {"chief-of-staff", "research-analyst", "ops-engineer"}}});
  ASSERT_EQ(created->status, 201) << created->body;
  json room = parse(created)["group"];
  std::string rid = room["id"];
  EXPECT_EQ(rid.rfind("room-", 0), 0u);
  EXPECT_EQ(room["kind"], "group");
  EXPECT_EQ(parse(c.Get("/v1/groups", bearer(token_)))["groups"].back()["id"], rid);
  // A new room is last in both the groups list and the bootstrap payload.
  EXPECT_EQ(parse(c.Get("/v1/bootstrap", bearer(token_)))["groups"].back()["id"], rid);

  Stream s;
  {
    httplib::Request req;
    req.method = "POST";
    req.path = "/v1/groups/" + rid + "/chat";
    req.headers = bearer(token_);
    req.headers.emplace("Content-Type", "application/json");
    req.body = json{{"text", "Ship the release?"}, {"locale", "en"}, {"stream", true}}.dump();
    std::string buffer;
    req.content_receiver = [&](const char* d, size_t n, uint64_t, uint64_t) {
      buffer.append(d, n);
      size_t nl;
      while ((nl = buffer.find('\n')) != std::string::npos) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        // Unlike stream_turn, this parse throws on text that is not JSON, which fails the test.
        if (line.rfind("data: ", 0) == 0) s.events.push_back(json::parse(line.substr(6)));
      }
      return true;
    };
    auto r = c.send(req);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  auto t = types(s);
  EXPECT_EQ(t.back(), "done");
  // Each of the three members gets its own speaker, message and speaker_done event.
  EXPECT_EQ(count(t, "speaker"), 3);
  EXPECT_EQ(count(t, "message"), 3);
  EXPECT_EQ(count(t, "speaker_done"), 3);
  // Speakers in member order, each message carrying its speaker.
  std::vector<std::string> order;
  for (const auto& e : s.events) {
    if (e["type"] == "message") {
      order.push_back(e["message"]["speakerBotId"]);
      // Every room message is stored under the room's id and names the bot that spoke.
      EXPECT_EQ(e["message"]["botId"], rid);
      EXPECT_FALSE(e["message"]["text"].get<std::string>().empty());
    }
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"chief-of-staff", "research-analyst", "ops-engineer"}));
  json detail = parse(c.Get("/v1/groups/" + rid, bearer(token_)));
  // Four messages: the user's, then one reply per member, in member order.
  ASSERT_EQ(detail["messages"].size(), 4u);
  EXPECT_EQ(detail["messages"][0]["role"], "user");
  EXPECT_EQ(detail["messages"][1]["speakerName"], "Chief of Staff");

  std::string mid = detail["messages"][1]["id"];
  auto react = post("/v1/groups/" + rid + "/messages/" + mid + "/reactions", {{"emoji", "🎉"}});
  ASSERT_EQ(react->status, 200);
  EXPECT_EQ(parse(react)["message"]["reactions"].size(), 1u);
  EXPECT_EQ(c.Get("/v1/groups/room-none", bearer(token_))->status, 404);
  EXPECT_EQ(post("/v1/groups/room-none/chat", {{"text", "hi"}})->status, 404);
  EXPECT_EQ(post("/v1/groups/" + rid + "/chat", {{"text", ""}})->status, 400);

  auto plain = post("/v1/groups/" + rid + "/chat", {{"text", "again"}, {"stream", false}});
  ASSERT_EQ(plain->status, 200);
  // Without streaming, the reply lists the three members' messages at once.
  EXPECT_EQ(parse(plain)["messages"].size(), 3u);
}

}  // namespace

namespace {

TEST(TurnShutdown, SigtermMidTurnEndsTheStreamKeepsThePartialReplyAndExitsPromptly) {
  std::string dir = make_temp_dir();
  ServiceProcess svc({"--turn-step-ms", "40"}, dir);  // "#slow": 240 ms between events
  std::string token = svc.token();
  auto turn = background_turn(svc, token, "research-analyst",
                              {{"text", "a long answer please #slow"}, {"stream", true}});
  ASSERT_TRUE(turn.started());
  int64_t took = 0;
  // Generous bound: the process must be gone long before the old 45 s.
  bool exited = svc.terminate(10000, &took);
  EXPECT_TRUE(exited) << "still running after " << took << " ms";
  std::cout << "[ shutdown ] exited " << took << " ms after SIGTERM\n";
  // The stream was ended with a stopped "done", not cut off.
  Stream s = turn.stream.get();
  ASSERT_FALSE(s.events.empty());
  ASSERT_EQ(types(s).back(), "done");
  EXPECT_EQ(s.events.back()["stopped"], true);
  std::string partial = s.events.back()["message"]["text"];
  EXPECT_FALSE(partial.empty());
  // The partial reply is stored as stopped.
  ServiceProcess again({}, dir);
  json msgs = parse(again.client().Get("/v1/bots/research-analyst/messages",
                                       bearer(again.token())))["messages"];
  // Exactly two messages: the user's and the partial reply, stored as stopped.
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[1]["status"], "stopped");
  EXPECT_EQ(msgs[1]["stopped"], true);
  EXPECT_EQ(msgs[1]["text"], partial);
}

}  // namespace
