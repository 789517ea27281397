// Agent and plan turns on a connected model: the real service binary, a real SQLite
// workspace and a scripted OpenAI-compatible server (tests/fixtures/openai_fixture.h),
// all over loopback sockets. Each case gives the model's answers and checks what the
// user gets (events, the kept message, cards) and what the model was sent back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "../../fixtures/openai_fixture.h"
#include "mcp_fixture.h"
#include "service_process.h"

using namespace morvex::service::testing;
using morvex::testing::error_reply;
using morvex::testing::FixtureReply;
using morvex::testing::OpenAiFixture;
using morvex::testing::raw_reply;
using morvex::testing::text_reply;
using morvex::testing::tool_reply;

namespace {

// Holds one chat turn as received: the HTTP status, left at 0 when no answer came, and every
// server-sent event in arrival order. text() joins the "delta" field of each delta event, giving
// the streamed reply.
struct Stream {
  int status = 0;
  std::vector<json> events;
  std::vector<std::string> types() const {
    std::vector<std::string> t;
    // An event without a type shows as "?", so types() always has one entry per event.
    for (const auto& e : events) t.push_back(e.value("type", "?"));
    return t;
  }
  std::vector<json> of(const std::string& type) const {
    std::vector<json> out;
    for (const auto& e : events) {
      if (e.value("type", "") == type) out.push_back(e);
    }
    return out;
  }
  std::string text() const {
    std::string t;
    for (const auto& e : of("delta")) t += e.value("delta", "");
    return t;
  }
  // An empty stream gives a null json, so a test that indexes it gets null and a failed comparison
  // rather than a crash on an empty vector.
  json last() const { return events.empty() ? json() : events.back(); }
};

// The model window the suite gives the service, in tokens (about 4 characters each).
constexpr size_t kContextTokens = 3000;

class Agent : public ::testing::Test {
 protected:
  // One fake model server and one service process serve every test in the suite. The settings are
  // put in the environment just before the ServiceProcess is created and removed right after. A
  // step limit of 4 is what the step-limit and failing-tool tests count on, and the 3000 ms
  // timeout is what the "silent" upstream case outlasts.
  static void SetUpTestSuite() {
    fixture_ = new OpenAiFixture();
    setenv("MORVEX_UPSTREAM_URL", fixture_->url().c_str(), 1);
    setenv("MORVEX_UPSTREAM_MODEL", "fixture-model", 1);
    setenv("MORVEX_UPSTREAM_KEY", "sk-fixture", 1);
    setenv("MORVEX_AGENT_MAX_STEPS", "4", 1);
    setenv("MORVEX_UPSTREAM_CONTEXT", std::to_string(kContextTokens).c_str(), 1);
    setenv("MORVEX_UPSTREAM_TIMEOUT_MS", "3000", 1);
    svc_ = new ServiceProcess();
    for (const char* k :
         {"MORVEX_UPSTREAM_URL", "MORVEX_UPSTREAM_MODEL", "MORVEX_UPSTREAM_KEY",
          "MORVEX_AGENT_MAX_STEPS", "MORVEX_UPSTREAM_CONTEXT", "MORVEX_UPSTREAM_TIMEOUT_MS"}) {
      unsetenv(k);
    }
  }
  // The service is deleted before the server it calls.
  static void TearDownTestSuite() {
    delete svc_;
    delete fixture_;
  }
  // Each test starts on a new thread of bot_, so earlier tests' messages are not in its history,
  // and with the breaker reset so their failures do not pause model calls.
  void SetUp() override {
    token_ = svc_->token();
    thread_ = new_thread(bot_);
    reset_breaker();
  }

  // Model calls pause after a run of failures; tests that fail on purpose start over.
  void reset_breaker() {
    auto r = svc_->client().Post("/v1/capabilities/model/reset", bearer(token_), "{}",
                                 "application/json");
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
  }

  // Creates a thread titled "agent test" for the given bot and returns its id.
  std::string new_thread(const std::string& bot) {
    auto c = svc_->client();
    auto r = c.Post("/v1/bots/" + bot + "/threads", bearer(token_), R"({"title":"agent test"})",
                    "application/json");
    return parse(r)["thread"]["id"];
  }

  // Sends one streamed chat turn and parses the server-sent events as they arrive. An empty thread
  // means the test's own thread_. on_event sees each event the moment it is parsed, which lets a
  // test act in the middle of a turn.
  Stream turn(const std::string& text, const std::string& mode = "agent",
              const std::function<void(const json&)>& on_event = nullptr, std::string thread = "") {
    Stream out;
    auto c = svc_->client();
    httplib::Request req;
    req.method = "POST";
    req.path = "/v1/bots/" + bot_ + "/chat";
    req.headers = bearer(token_);
    req.headers.emplace("Content-Type", "application/json");
    req.body = json{{"text", text},
                    {"stream", true},
                    {"mode", mode},
                    {"threadId", thread.empty() ? thread_ : thread}}
                   .dump();
    std::string buffer;
    req.content_receiver = [&](const char* data, size_t len, uint64_t, uint64_t) {
      buffer.append(data, len);
      size_t nl;
      while ((nl = buffer.find('\n')) != std::string::npos) {
        std::string line = buffer.substr(0, nl);
        // Chunks can split a line, so only complete lines are taken from buffer, and each is
        // removed with its newline before the next search.
        buffer.erase(0, nl + 1);
        if (line.rfind("data: ", 0) != 0) continue;
        // substr(6) drops "data: "; parsing without exceptions turns a bad payload into a
        // discarded value that is still stored.
        json ev = json::parse(line.substr(6), nullptr, false);
        out.events.push_back(ev);
        if (on_event) on_event(ev);
      }
      // Returning true tells httplib to keep receiving.
      return true;
    };
    auto r = c.send(req);
    // With no answer status stays 0, which the tests' status checks then report.
    if (r) out.status = r->status;
    return out;
  }

  // Returns the stored messages of a thread; the tests read back() as the newest.
  json messages(const std::string& thread = "") {
    auto c = svc_->client();
    return parse(
        c.Get("/v1/bots/" + bot_ + "/messages?threadId=" + (thread.empty() ? thread_ : thread),
              bearer(token_)))["messages"];
  }

  // Waits until the newest message of the thread is no longer running.
  json settled_last(int timeout_ms = 8000, size_t at_least = 0) {
    // Polls every 50 ms. at_least makes it wait for a new message: after an approval the previous
    // reply is already settled, so callers pass the count from before plus one. When time runs out
    // the newest message is returned whatever its status, and the caller's checks report the
    // failure.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    json m;
    while (std::chrono::steady_clock::now() < until) {
      json all = messages();
      if (all.is_array() && all.size() >= at_least && !all.empty() &&
          all.back().value("status", "") != "running") {
        return all.back();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return messages().back();
  }

  // Decides an approval card; the body holds the decision and optionally a reason or a scope.
  json resolve(const std::string& id, const json& body) {
    auto c = svc_->client();
    return parse(c.Post("/v1/approvals/" + id + "/resolve", bearer(token_), body.dump(),
                        "application/json"));
  }

  // The tool messages the model got back in request n.
  static std::vector<json> tool_results(const json& request) {
    // Picks out the role "tool" messages of one request the fake model received, in the order they
    // were sent.
    std::vector<json> out;
    for (const auto& m : request["messages"]) {
      if (m.value("role", "") == "tool") out.push_back(m);
    }
    return out;
  }

  // Static so one server and one service last for the whole suite; they are created in
  // SetUpTestSuite.
  static OpenAiFixture* fixture_;
  static ServiceProcess* svc_;
  std::string token_;
  // A test that needs another bot sets bot_ and makes a new thread before its first turn.
  std::string bot_ = "research-analyst";
  std::string thread_;
};

OpenAiFixture* Agent::fixture_ = nullptr;
ServiceProcess* Agent::svc_ = nullptr;

TEST_F(Agent, PlanThenToolThenTextStreamsEveryEventAndKeepsTheReply) {
  // The fake model answers three calls in order: a plan tool call, a memory tool call, then text
  // in two pieces. Each reply after a tool result is a new model request, so three requests are
  // expected.
  fixture_->script(
      {tool_reply({{"c1", "update_plan", {{"steps", {"Look up notes", "Write the answer"}}}}}),
       tool_reply({{"c2", "memory_write", {{"text", "The user likes tea"}}}}),
       text_reply({"All ", "done."})});
  auto s = turn("remember that I like tea");
  ASSERT_EQ(s.status, 200);
  auto t = s.types();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.front(), "start");
  EXPECT_EQ(t.back(), "done");
  ASSERT_EQ(s.of("plan").size(), 1u);
  EXPECT_EQ(s.of("plan")[0]["plan"], json({"Look up notes", "Write the answer"}));
  // Each tool: start, then done, then its step with a duration.
  auto tools = s.of("tool_event");
  // Two tools give four tool events, a start and a done for each; argsSummary on memory_write's
  // start is the text it saves.
  ASSERT_EQ(tools.size(), 4u);
  EXPECT_EQ(tools[0]["phase"], "start");
  EXPECT_EQ(tools[0]["name"], "update_plan");
  EXPECT_EQ(tools[1]["phase"], "done");
  EXPECT_EQ(tools[2]["name"], "memory_write");
  EXPECT_EQ(tools[2]["argsSummary"], "The user likes tea");
  EXPECT_EQ(tools[3]["phase"], "done");
  EXPECT_TRUE(tools[3]["ms"].is_number());
  int tool_steps = 0;
  for (auto& st : s.of("step")) {
    if (st["step"]["kind"] == "tool") {
      ++tool_steps;
      EXPECT_TRUE(st["step"]["ms"].is_number());
      EXPECT_EQ(st["step"]["status"], "done");
    }
  }
  EXPECT_EQ(tool_steps, 2);
  EXPECT_EQ(s.text(), "All done.");
  EXPECT_FALSE(s.of("status").empty());
  json done = s.last();
  // The done event carries the model name set in the environment, the token usage and the kept
  // message with its plan and both tool calls.
  EXPECT_EQ(done["model"], "fixture-model");
  EXPECT_EQ(done["usage"]["totalTokens"], 180);
  EXPECT_EQ(done["message"]["text"], "All done.");
  EXPECT_EQ(done["message"]["plan"], json({"Look up notes", "Write the answer"}));
  EXPECT_EQ(done["message"]["toolCalls"].size(), 2u);
  EXPECT_EQ(s.text().find("demo mode"), std::string::npos);

  // What the model was sent: tools, the key, and each tool's result under its call id.
  auto reqs = fixture_->requests();
  // Every body sent to the fake model is recorded; the first asks for a stream and offers tools,
  // and the key set in the environment goes as a Bearer header.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_TRUE(reqs[0]["stream"].get<bool>());
  EXPECT_FALSE(reqs[0]["tools"].empty());
  EXPECT_EQ(fixture_->auth_headers()[0], "Bearer sk-fixture");
  auto r2 = tool_results(reqs[2]);
  // The third request holds both results in call order, plan first, so the memory write's result
  // is index 1 under its call id c2.
  ASSERT_EQ(r2.size(), 2u);
  EXPECT_EQ(r2[1]["tool_call_id"], "c2");
  EXPECT_NE(r2[1]["content"].get<std::string>().find("Saved as mem_"), std::string::npos);
  // The memory is there for the next turn.
  auto c = svc_->client();
  EXPECT_NE(c.Get("/v1/memory", bearer(token_))->body.find("The user likes tea"),
            std::string::npos);
  // The kept message: done, with its steps.
  json last = messages().back();
  EXPECT_EQ(last["status"], "done");
  EXPECT_EQ(last["text"], "All done.");
  EXPECT_GE(last["steps"].size(), 2u);
}

// In plan mode update_plan is offered and file_write is not, and the system message, messages[0],
// asks to "plan first". The model still asks for file_write; the service answers that call with a
// refusal as its result and writes nothing.
TEST_F(Agent, PlanModeOffersOnlyReadingToolsAndThePlan) {
  fixture_->script({tool_reply({{"p1", "file_write", {{"path", "x.md"}, {"content", "no"}}}}),
                    text_reply({"Plan: one step."})});
  auto s = turn("plan my week", "plan");
  EXPECT_EQ(s.last()["type"], "done");
  auto reqs = fixture_->requests();
  ASSERT_EQ(reqs.size(), 2u);
  std::vector<std::string> offered;
  for (auto& t : reqs[0]["tools"]) offered.push_back(t["function"]["name"]);
  EXPECT_NE(std::find(offered.begin(), offered.end(), "update_plan"), offered.end());
  EXPECT_EQ(std::find(offered.begin(), offered.end(), "file_write"), offered.end());
  EXPECT_NE(reqs[0]["messages"][0]["content"].get<std::string>().find("plan first"),
            std::string::npos);
  // A call outside the offer is refused as a tool result, not run.
  auto res = tool_results(reqs[1]);
  ASSERT_EQ(res.size(), 1u);
  EXPECT_NE(res[0]["content"].get<std::string>().find("not available in plan mode"),
            std::string::npos);
  // The bot's file tools write under data_dir()/bots/<bot>/workspace.
  EXPECT_FALSE(std::filesystem::exists(svc_->data_dir() + "/bots/research-analyst/workspace/x.md"));
}

// Both calls come in one model reply. The assistant message that made them goes back with both
// calls, and the results follow in call order, a then b; file_write's text lands in the workspace.
TEST_F(Agent, TwoParallelToolCallsBothRunAndBothAnswersGoBack) {
  fixture_->script(
      {tool_reply({{"a", "file_write", {{"path", "notes/today.md"}, {"content", "hello"}}},
                   {"b", "desk_read", json::object()}}),
       text_reply({"Wrote it."})});
  auto s = turn("write today's note and check my goals");
  EXPECT_EQ(s.last()["type"], "done");
  auto tools = s.of("tool_event");
  ASSERT_EQ(tools.size(), 4u);
  // Both cards start before either ends.
  EXPECT_EQ(tools[0]["phase"], "start");
  EXPECT_EQ(tools[1]["phase"], "start");
  // Distinct index values let the page keep two running cards apart.
  EXPECT_NE(tools[0]["index"], tools[1]["index"]);
  auto res = tool_results(fixture_->requests()[1]);
  ASSERT_EQ(res.size(), 2u);
  EXPECT_EQ(res[0]["tool_call_id"], "a");
  EXPECT_EQ(res[1]["tool_call_id"], "b");
  EXPECT_NE(res[1]["content"].get<std::string>().find("goal-weekly-update"), std::string::npos);
  // The assistant message that asked carries both calls.
  auto msgs = fixture_->requests()[1]["messages"];
  // The last message with tool_calls in the second request is the assistant message that asked for
  // both.
  json asked;
  for (auto& m : msgs) {
    if (m.contains("tool_calls")) asked = m;
  }
  ASSERT_EQ(asked["tool_calls"].size(), 2u);
  EXPECT_EQ(asked["tool_calls"][0]["function"]["name"], "file_write");
  std::ifstream f(svc_->data_dir() + "/bots/research-analyst/workspace/notes/today.md");
  std::string content((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(content, "hello");
}

// A link in the workspace leads to /etc. The eight calls cover a ".." path, an absolute path,
// reading and writing through the link, a missing file, an unknown tool, an unknown goal and a
// non-http URL. Each failure goes back to the model as a tool result starting "Error:", and its
// tool event has phase "error".
TEST_F(Agent, FailingToolsBecomeResultsTheModelSees) {
  // A link inside the bot's folder that points outside it.
  std::string ws = svc_->data_dir() + "/bots/research-analyst/workspace";
  std::filesystem::create_directories(ws);
  std::error_code ec;
  // With the error_code overload a failure, such as an existing link, does not throw.
  std::filesystem::create_directory_symlink("/etc", ws + "/etc-link", ec);
  struct Case {
    std::string name;
    json args;
    std::string expect;
  };
  std::vector<Case> cases = {
      {"file_read", {{"path", "../../../../etc/passwd"}}, "`..` is not allowed"},
      {"file_read", {{"path", "/etc/passwd"}}, "inside your folder"},
      {"file_read", {{"path", "etc-link/passwd"}}, "goes through a link"},
      {"file_write", {{"path", "etc-link/evil"}, {"content", "x"}}, "goes through a link"},
      {"file_read", {{"path", "missing.md"}}, "cannot open"},
      {"no_such_tool", json::object(), "no tool named"},
      {"goal_update", {{"id", "goal-none"}}, "no goal"},
      {"fetch_url", {{"url", "file:///etc/passwd"}}, "http or https"},
  };
  std::vector<morvex::testing::ToolCallSpec> calls;
  for (size_t i = 0; i < cases.size(); ++i) {
    calls.push_back({"f" + std::to_string(i), cases[i].name, cases[i].args});
  }
  fixture_->script({tool_reply({calls[0], calls[1], calls[2], calls[3]}),
                    tool_reply({calls[4], calls[5], calls[6], calls[7]}),
                    text_reply({"Could not."})});
  // The limit is four tool steps a turn: the first four run, then the turn ends there.
  auto s = turn("try these");
  // Only the second request is checked: it carries the results of the four calls that ran.
  auto reqs = fixture_->requests();
  ASSERT_GE(reqs.size(), 2u);
  auto res = tool_results(reqs[1]);
  ASSERT_EQ(res.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NE(res[i]["content"].get<std::string>().find(cases[i].expect), std::string::npos)
        << cases[i].name << ": " << res[i]["content"];
    EXPECT_EQ(res[i]["content"].get<std::string>().rfind("Error:", 0), 0u);
  }
  int errors = 0;
  for (auto& e : s.of("tool_event")) errors += e["phase"] == "error";
  EXPECT_EQ(errors, 4);
  // Writing through the link must not create a file in /etc.
  EXPECT_FALSE(std::filesystem::exists("/etc/evil"));
  // Each path that led out of the bot's folder is in the audit log as a blocked action.
  json audit = parse(svc_->client().Get("/v1/audit?botId=research-analyst", bearer(token_)));
  // Counted before the second turn, so the four entries are the four path cases that just ran.
  int blocked = 0;
  for (const auto& e : audit["entries"]) blocked += e.value("event", "") == "action_blocked";
  EXPECT_EQ(blocked, 4) << audit.dump();

  // A second turn sends the other four calls so each gets its own check.
  fixture_->script(
      {tool_reply({calls[4], calls[5], calls[6], calls[7]}), text_reply({"Could not."})});
  s = turn("and these");
  EXPECT_EQ(s.last()["type"], "done");
  EXPECT_EQ(s.text(), "Could not.");
  // A new script starts the request list over, so index 1 is again the request carrying the tool
  // results.
  res = tool_results(fixture_->requests()[1]);
  ASSERT_EQ(res.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NE(res[i]["content"].get<std::string>().find(cases[4 + i].expect), std::string::npos)
        << cases[4 + i].name << ": " << res[i]["content"];
  }
}

// A local_computer call does not run in the service: the turn ends with the request in the reply
// text between [[LOCAL_REQUEST]] and [[/LOCAL_REQUEST]], and the model is not called again until
// the user's next message.
TEST_F(Agent, LocalComputerRequestWaitsForTheUserAndItsResultIsTheToolAnswer) {
  fixture_->script(
      {tool_reply(
           {{"l1",
             "local_computer",
             {{"op", "list_dir"}, {"path", "~/Downloads"}, {"reason", "See your downloads"}}}}),
       text_reply({"You have two files."})});
  auto s = turn("what is in my downloads?");
  EXPECT_EQ(s.last()["type"], "done");
  // The reply carries the request block the page turns into its card.
  std::string text = s.last()["message"]["text"];
  auto at = text.find("[[LOCAL_REQUEST]]");
  ASSERT_NE(at, std::string::npos);
  // 17 is the length of "[[LOCAL_REQUEST]]", so the substring is the JSON between the two markers.
  json req = json::parse(text.substr(at + 17, text.find("[[/LOCAL_REQUEST]]") - at - 17));
  EXPECT_EQ(req["op"], "list_dir");
  EXPECT_EQ(req["path"], "~/Downloads");
  EXPECT_EQ(req["reason"], "See your downloads");
  EXPECT_EQ(fixture_->requests().size(), 1u);  // the turn waits: no second model call

  // Approve & run: the page posts the result as the next message.
  std::string result =
      "[Local computer · list_dir]\nPath: ~/Downloads\n2 entries\n\na.pdf\nb.png\n\n"
      "Please summarize based on the local result above.";
  // The next request ends with a tool message for l1 that starts with the result's header, keeps
  // the listing and drops the closing instruction, so this text becomes the tool's answer instead
  // of a user message.
  s = turn(result);
  EXPECT_EQ(s.text(), "You have two files.");
  auto reqs = fixture_->requests();
  ASSERT_EQ(reqs.size(), 2u);
  auto res = tool_results(reqs[1]);
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(res[0]["tool_call_id"], "l1");
  std::string content = res[0]["content"];
  EXPECT_EQ(content.rfind("[Local computer · list_dir]", 0), 0u);
  EXPECT_NE(content.find("b.png"), std::string::npos);
  EXPECT_EQ(content.find("Please summarize"), std::string::npos);
  // The result is the tool's answer, not a user message after it.
  EXPECT_EQ(reqs[1]["messages"].back()["role"], "tool");

  // Refused: the page sends nothing; the next message the user writes goes on with a
  // refusal as the tool's answer.
  fixture_->script(
      {tool_reply({{"l2",
                    "local_computer",
                    {{"op", "run_command"}, {"command", "df -h"}, {"reason", "Disk space"}}}}),
       text_reply({"Fine, I will not look."})});
  // This turn leaves l2 waiting; the next message is not a local result, so the service answers l2
  // with a refusal containing "declined" and then adds the user's text as an ordinary user message
  // after it.
  turn("how much disk space is left?");
  s = turn("no, don't look at my computer");
  EXPECT_EQ(s.text(), "Fine, I will not look.");
  reqs = fixture_->requests();
  ASSERT_EQ(reqs.size(), 2u);
  auto msgs = reqs[1]["messages"];
  ASSERT_GE(msgs.size(), 2u);
  EXPECT_EQ(msgs[msgs.size() - 2]["role"], "tool");
  EXPECT_EQ(msgs[msgs.size() - 2]["tool_call_id"], "l2");
  EXPECT_NE(msgs[msgs.size() - 2]["content"].get<std::string>().find("declined"),
            std::string::npos);
  EXPECT_EQ(msgs.back()["role"], "user");
  EXPECT_EQ(msgs.back()["content"], "no, don't look at my computer");
}

// fetch_url needs approval: the turn ends at once with a pending card whose detail is the URL, a
// step waiting for approval, and one model call so far. Resolving the card goes on with the turn
// in the background, which is why the test polls for a new settled message instead of reading a
// stream.
TEST_F(Agent, ApprovalRefusedGoesBackToTheModelAndAlwaysAllowSkipsTheNextCard) {
  std::string page = fixture_->origin() + "/page";
  fixture_->script({tool_reply({{"w1", "fetch_url", {{"url", page}}}}),
                    text_reply({"OK, I will not fetch it."})});
  auto s = turn("read the fixture page");
  EXPECT_EQ(s.last()["type"], "done");
  json msg = s.last()["message"];
  ASSERT_TRUE(msg.contains("approval"));
  EXPECT_EQ(msg["approval"]["status"], "pending");
  EXPECT_EQ(msg["approval"]["detail"], page);
  bool waiting = false;
  for (auto& st : s.of("step")) waiting |= st["step"]["status"] == "waiting_approval";
  EXPECT_TRUE(waiting);
  std::string id = msg["approvalId"];
  auto c = svc_->client();
  EXPECT_NE(c.Get("/v1/approvals?status=pending", bearer(token_))->body.find(id),
            std::string::npos);
  EXPECT_EQ(fixture_->requests().size(), 1u);

  size_t before = messages().size();
  EXPECT_EQ(resolve(id, {{"decision", "rejected"}, {"reason", "not today"}})["status"], "rejected");
  // before + 1 waits for the continuation's message, not the reply that already holds the card.
  json after = settled_last(8000, before + 1);
  EXPECT_EQ(after["text"], "OK, I will not fetch it.");
  EXPECT_EQ(after["status"], "done");
  auto reqs = fixture_->requests();
  ASSERT_EQ(reqs.size(), 2u);
  auto res = tool_results(reqs[1]);
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(res[0]["tool_call_id"], "w1");
  // The refusal goes back as w1's result and carries the reason given.
  EXPECT_NE(res[0]["content"].get<std::string>().find("refused"), std::string::npos);
  EXPECT_NE(res[0]["content"].get<std::string>().find("not today"), std::string::npos);
  EXPECT_EQ(fixture_->slow_hits(), 0);

  // Approved with "Always": the page is fetched, and the next fetch of the same host
  // runs without a card.
  fixture_->script({tool_reply({{"w2", "fetch_url", {{"url", page}}}}), text_reply({"It says 42."}),
                    tool_reply({{"w3", "fetch_url", {{"url", page + "?again"}}}}),
                    text_reply({"Still 42."})});
  // Four replies feed two turns: this one stops at the card, approving it runs the fetch and takes
  // the second reply, and the later turn takes the third and fourth without a card.
  s = turn("read it now");
  id = s.last()["message"]["approvalId"];
  before = messages().size();
  // The "always" scope records a rule for this bot and the page's host.
  resolve(id, {{"decision", "approved"}, {"scope", "always"}});
  after = settled_last(8000, before + 1);
  EXPECT_EQ(after["text"], "It says 42.");
  res = tool_results(fixture_->requests()[1]);
  ASSERT_EQ(res.size(), 1u);
  // The page reaches the model as text: its sentence is there and the "<p>" markup is not.
  EXPECT_NE(res[0]["content"].get<std::string>().find("The answer is 42."), std::string::npos);
  EXPECT_EQ(res[0]["content"].get<std::string>().find("<p>"), std::string::npos);
  // The card says what really ran.
  bool executed = false;
  // The card records the outcome of the fetch: executed.ok true and a detail starting "HTTP 200".
  for (auto& m : messages()) {
    if (m.contains("approval") && m["approval"]["id"] == id) {
      executed = m["approval"]["executed"]["ok"] == true &&
                 m["approval"]["executed"]["detail"].get<std::string>().rfind("HTTP 200", 0) == 0;
    }
  }
  EXPECT_TRUE(executed);
  // Same host with another query: the rule applies, so the reply has no approval and comes
  // straight back.
  s = turn("and once more");
  EXPECT_EQ(s.text(), "Still 42.");
  EXPECT_FALSE(s.last()["message"].contains("approval"));
}

// A server from McpFixture is added through the API. Listing its tools needs no card; a call needs
// approval whose detail is "server name: tool", and only after approval is the server called and
// its echo returned as m2's result. A tool the server does not list is refused before any card.
TEST_F(Agent, AConnectedMcpServersToolsAreListedAndCalledOnceApproved) {
  McpFixture mcp;
  auto c = svc_->client();
  auto added = c.Post("/v1/mcp/servers", bearer(token_),
                      json{{"name", "Echo desk"}, {"url", mcp.url("/open/mcp")}}.dump(),
                      "application/json");
  ASSERT_TRUE(added && added->status == 200) << (added ? added->body : "no answer");
  std::string server;
  json listed_servers = parse(added);
  for (auto& s : listed_servers["mcp"])
    if (s["name"] == "Echo desk") server = s["id"];
  ASSERT_FALSE(server.empty()) << added->body;
  // Connecting happens in the background, so the status is polled until this server's entry says
  // connected.
  ASSERT_TRUE(eventually([&] {
    json status = parse(svc_->client().Get("/v1/connectors/status", bearer(token_)));
    json mcp_list = status.value("mcp", json::array());
    for (auto& s : mcp_list)
      if (s["id"] == server) return s["state"] == "connected";
    return false;
  }));

  fixture_->script(
      {tool_reply({{"m1", "mcp_tools", json::object()}}),
       tool_reply({{"m2", "mcp_call",
                    {{"server", server}, {"tool", "echo"}, {"arguments", {{"text", "ping from the bot"}}}}}}),
       text_reply({"The desk echoed it."})});
  auto s = turn("use the echo desk");
  json msg = s.last()["message"];
  ASSERT_TRUE(msg.contains("approvalId")) << msg.dump();
  EXPECT_EQ(msg["approval"]["detail"], "Echo desk: echo");
  auto reqs = fixture_->requests();
  ASSERT_EQ(reqs.size(), 2u);
  auto listed = tool_results(reqs[1]);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_NE(listed[0]["content"].get<std::string>().find("(Echo desk): echo add"), std::string::npos)
      << listed[0]["content"];

  size_t before = messages().size();
  resolve(msg["approvalId"], {{"decision", "approved"}});
  json after = settled_last(8000, before + 1);
  EXPECT_EQ(after["text"], "The desk echoed it.");
  reqs = fixture_->requests();
  // Three requests: the listing, the call that stopped at the card, and the one after approval.
  ASSERT_EQ(reqs.size(), 3u);
  auto ran = tool_results(reqs[2]);
  ASSERT_FALSE(ran.empty());
  EXPECT_EQ(ran.back()["tool_call_id"], "m2");
  EXPECT_NE(ran.back()["content"].get<std::string>().find("ping from the bot"), std::string::npos)
      << ran.back()["content"];

  // A tool the server does not offer is refused before any card.
  fixture_->script({tool_reply({{"m3", "mcp_call", {{"server", server}, {"tool", "rm_rf"}}}}),
                    text_reply({"No such tool."})});
  s = turn("call a tool it lacks");
  EXPECT_FALSE(s.last()["message"].contains("approval"));
  auto refused = tool_results(fixture_->requests()[1]);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0]["content"].get<std::string>().find("has no tool rm_rf"), std::string::npos)
      << refused[0]["content"];
}

// research-analyst already holds an "Always" rule for the fixture host from an earlier test, which
// would skip the card this test needs.
TEST_F(Agent, StopInTheMiddleOfAToolEndsTheRunAndKeepsWhatWasDone) {
  bot_ = "ops-engineer";  // no "Always" rule for the fixture's host yet
  thread_ = new_thread(bot_);
  std::string slow = fixture_->origin() + "/slow";
  fixture_->script({tool_reply({{"s1", "fetch_url", {{"url", slow}}}}), text_reply({"never"})});
  auto s = turn("download the slow page");
  std::string id = s.last()["message"]["approvalId"];
  size_t before = messages().size();
  resolve(id, {{"decision", "approved"}});
  // The approved fetch runs in the background; stop the bot while it drips.
  for (int i = 0; i < 100 && fixture_->slow_hits() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The loop above waits up to about 2 s, 100 times 20 ms, for the fetch of the slow page to
  // begin.
  ASSERT_EQ(fixture_->slow_hits(), 1);
  // 300 ms more so the stop lands while the page is still being sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto started = std::chrono::steady_clock::now();
  auto c = svc_->client();
  // The stop must end the turn well before the page finishes: the message turns "stopped" with a
  // stopped step, the model is not asked again, and the page's connection is cut.
  c.Post("/v1/bots/" + bot_ + "/stop", bearer(token_), "{}", "application/json");
  json after = settled_last(5000, before + 1);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(after["status"], "stopped");
  EXPECT_LT(took, std::chrono::seconds(4));  // the page would drip for 10 s
  bool stopped_step = false;
  for (auto& st : after["steps"]) stopped_step |= st["status"] == "stopped";
  EXPECT_TRUE(stopped_step);
  EXPECT_EQ(fixture_->requests().size(), 1u);  // the model was not called again
  // The cut can be seen a little after the stop, so slow_cut is polled for up to about 1 s.
  for (int i = 0; i < 50 && fixture_->slow_cut() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(fixture_->slow_cut(), 1);
}

// The first turn runs on another thread so the test can act during it. The fake model sends 60
// words 50 ms apart; after the third delta the bot is stopped. That turn still ends with a done
// event marked stopped, and its message keeps the words received. The next request carries that
// partial reply as the assistant message just before the new user text.
TEST_F(Agent, RedirectWhileStreamingStopsTheStreamAndTheNextTurnSeesThePartialReply) {
  std::vector<std::string> pieces;
  for (int i = 0; i < 60; ++i) pieces.push_back("word" + std::to_string(i) + " ");
  fixture_->script({text_reply(pieces, 50), text_reply({"Switching to the new topic."})});
  std::promise<void> third;
  int deltas = 0;
  auto first = std::async(std::launch::async, [&] {
    return turn("tell me a long story", "agent", [&](const json& ev) {
      // set_value runs only on the third delta; a second call on the promise would throw.
      if (ev["type"] == "delta" && ++deltas == 3) third.set_value();
    });
  });
  // If the third delta does not come within 5 s the test stops here.
  ASSERT_EQ(third.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // What the page does on a redirect: stop, wait for the stream to end, send the new text.
  auto c = svc_->client();
  c.Post("/v1/bots/" + bot_ + "/stop", bearer(token_), "{}", "application/json");
  auto s1 = first.get();
  EXPECT_EQ(s1.last()["type"], "done");
  EXPECT_TRUE(s1.last()["stopped"].get<bool>());
  std::string partial = s1.last()["message"]["text"];
  EXPECT_EQ(partial.rfind("word0 word1 word2 ", 0), 0u);
  // word59 is the last piece; its absence shows the reply was cut before its end.
  EXPECT_EQ(partial.find("word59"), std::string::npos);
  auto s2 = turn("actually, tell me about tea");
  EXPECT_EQ(s2.text(), "Switching to the new topic.");
  auto reqs = fixture_->requests();
  ASSERT_EQ(reqs.size(), 2u);
  auto msgs = reqs[1]["messages"];
  EXPECT_EQ(msgs[msgs.size() - 2]["role"], "assistant");
  EXPECT_EQ(msgs[msgs.size() - 2]["content"].get<std::string>().rfind("word0", 0), 0u);
  EXPECT_EQ(msgs.back()["content"], "actually, tell me about tea");
  // The model's stream was cut, not read to the end (the fixture notices at its next write).
  for (int i = 0; i < 100 && fixture_->cut() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(fixture_->cut(), 1);
}

// A 429 with Retry-After 1 is retried once a second has passed: two requests, the turn completes,
// a status event says "retrying in 1 s", and the turn takes at least 950 ms, leaving 50 ms of
// timer slack.
TEST_F(Agent, RateLimitedCallIsRetriedAfterRetryAfter) {
  fixture_->script({error_reply(429, "slow down", {{"Retry-After", "1"}}),
                    text_reply({"Hello after the wait."})});
  auto t0 = std::chrono::steady_clock::now();
  auto s = turn("hello");
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(s.last()["type"], "done");
  EXPECT_EQ(s.text(), "Hello after the wait.");
  EXPECT_EQ(fixture_->requests().size(), 2u);
  EXPECT_GE(took, std::chrono::milliseconds(950));
  bool told = false;
  for (auto& st : s.of("status"))
    told |= st["label"].get<std::string>().find("retrying in 1 s") != std::string::npos;
  EXPECT_TRUE(told);
}

// Each case scripts a failing upstream answer and checks the final error event: status, code, both
// messages, and whether "retry" is the one action offered. Retry is offered for rate limits,
// server errors, broken streams and timeouts, not for a bad key or a rejected request. Four 429s
// with Retry-After 0 use up the retries, and the service then reports 429 itself. Each kept
// message has status error.
TEST_F(Agent, UpstreamFailuresBecomeErrorEventsWithRemedies) {
  struct Case {
    std::string what;
    std::vector<FixtureReply> script;
    int status;
    std::string code;
    bool retry;
  };
  std::vector<Case> cases = {
      {"bad key", {error_reply(401, "invalid api key")}, 502, "upstream_unauthorized", false},
      {"rate limit kept up",
       {error_reply(429, "no", {{"Retry-After", "0"}}),
        error_reply(429, "no", {{"Retry-After", "0"}}),
        error_reply(429, "no", {{"Retry-After", "0"}}),
        error_reply(429, "no", {{"Retry-After", "0"}})},
       429,
       "upstream_rate_limited",
       true},
      {"server error", {error_reply(500, "boom")}, 502, "upstream_error", true},
      {"rejected", {error_reply(400, "tools are not supported")}, 502, "upstream_rejected", false},
      {"not JSON",
       {raw_reply(
           {"data: {\"choices\":[{\"delta\":{\"content\":\"Hal\"}}]}\n\n", "data: {not json\n\n"})},
       502,
       "upstream_malformed",
       true},
      {"cut short",
       {raw_reply({"data: {\"choices\":[{\"delta\":{\"content\":\"Half a rep\"}}]}\n\n"})},
       502,
       "upstream_malformed",
       true},
      {"silent",
       {[] {
         auto r = text_reply({"late"});
         // The second piece waits 4500 ms, longer than the 3000 ms upstream timeout the suite
         // sets.
         r.pieces[1].delay_ms = 4500;  // past MORVEX_UPSTREAM_TIMEOUT_MS
         return r;
       }()},
       504,
       "upstream_timeout",
       true},
  };
  for (const auto& k : cases) {
    // These failures are on purpose; resetting first keeps earlier cases from pausing model calls.
    reset_breaker();
    fixture_->script(k.script);
    auto s = turn("hi (" + k.what + ")");
    json e = s.last();
    EXPECT_EQ(e["type"], "error") << k.what;
    EXPECT_EQ(e["status"], k.status) << k.what;
    EXPECT_EQ(e["code"], k.code) << k.what;
    EXPECT_FALSE(e.value("message", "").empty()) << k.what;
    EXPECT_FALSE(e.value("messageZh", "").empty()) << k.what;
    bool retry = e.contains("actions") && e["actions"] == json::array({"retry"});
    EXPECT_EQ(retry, k.retry) << k.what;
    // left() at 0 shows each scripted reply was used.
    EXPECT_EQ(fixture_->left(), 0u) << k.what;
    json kept = messages().back();
    EXPECT_EQ(kept["status"], "error") << k.what;
  }
  // What streamed before the break is kept with the failed reply.
  fixture_->script(
      {raw_reply({"data: {\"choices\":[{\"delta\":{\"content\":\"Half\"}}]}\n\n", "garbage\n\n"})});
  // The stream breaks after "Half", and the failed reply keeps that text.
  turn("again");
  EXPECT_EQ(messages().back()["text"], "Half");
}

// Six tool replies are scripted against a limit of 4. The turn ends as done, not stopped, with a
// status event and a statusHint naming the step limit, and the message holds four tool steps.
TEST_F(Agent, StepLimitEndsTheTurnWithAStatusAndKeepsTheWork) {
  std::vector<FixtureReply> script;
  for (int i = 0; i < 6; ++i) {
    script.push_back(tool_reply({{"m" + std::to_string(i), "memory_read", {{"query", "tea"}}}}));
  }
  fixture_->script(script);
  auto s = turn("keep looking");
  EXPECT_EQ(s.last()["type"], "done");
  EXPECT_FALSE(s.last()["stopped"].get<bool>());
  EXPECT_EQ(fixture_->requests().size(), 5u);  // four steps ran; the fifth call did not
  bool told = false;
  for (auto& st : s.of("status"))
    told |= st["label"].get<std::string>().find("step limit (4") != std::string::npos;
  EXPECT_TRUE(told);
  json m = s.last()["message"];
  EXPECT_NE(m.value("statusHint", "").find("step limit"), std::string::npos);
  int tool_steps = 0;
  for (auto& st : m["steps"]) tool_steps += st["kind"] == "tool";
  EXPECT_EQ(tool_steps, 4);
  EXPECT_EQ(m["status"], "done");
}

TEST_F(Agent, LongThreadsAreCutToTheWindowKeepingInstructionsAndTheLatestTurn) {
  // Each big message is 5000 characters, 1250 tokens at four characters a token, against a window
  // of 3000 tokens. By the third turn older history must go: a "context" step shows the cut, the
  // system message stays first, the newest user text stays last, and no message starting "first "
  // is sent.
  std::string big(5000, 'x');
  fixture_->script({text_reply({"one"}), text_reply({"two"}), text_reply({"three"})});
  turn("first " + big);
  turn("second " + big);
  auto s = turn("third, short");
  bool cut = false;
  for (auto& st : s.of("step")) cut |= st["step"]["kind"] == "context";
  EXPECT_TRUE(cut);
  auto reqs = fixture_->requests();
  ASSERT_EQ(reqs.size(), 3u);
  auto msgs = reqs[2]["messages"];
  EXPECT_EQ(msgs[0]["role"], "system");
  EXPECT_NE(msgs[0]["content"].get<std::string>().find("Research Analyst"), std::string::npos);
  EXPECT_EQ(msgs.back()["content"], "third, short");
  // What was sent fits the configured window, counted as the service counts it: four
  // characters a token. A bound on the request's size; no time is measured here.
  const size_t window_chars = kContextTokens * 4;
  // 3000 tokens times 4 gives 12,000 characters; the dump includes JSON quoting and keys, so it is
  // a strict bound on what was sent.
  EXPECT_LE(msgs.dump().size(), window_chars);
  for (auto& m : msgs) {
    EXPECT_EQ(m["content"].get<std::string>().rfind("first ", 0), std::string::npos);
  }
}

// A group chat runs each member's loop in turn: the first member uses a tool and then speaks, the
// second speaks. The stream carries one message event per member and no tool events. The second
// member's request holds the first's text behind its display name, and its own system message
// names it.
TEST_F(Agent, RoomMembersEachRunTheirOwnLoopAndSeeEachOther) {
  auto c = svc_->client();
  auto made = parse(
      c.Post("/v1/groups", bearer(token_),
             json{{"name", "Launch"}, {"memberIds", {"research-analyst", "ops-engineer"}}}.dump(),
             "application/json"));
  // The response may hold the new room under "group" or "room"; either id serves the chat path.
  std::string room = made.contains("group") ? made["group"]["id"] : made["room"]["id"];
  fixture_->script({tool_reply({{"r1", "memory_read", json::object()}}),
                    text_reply({"I will research ", "the market."}),
                    text_reply({"I will set up the servers."})});
  httplib::Request req;
  req.method = "POST";
  req.path = "/v1/groups/" + room + "/chat";
  req.headers = bearer(token_);
  req.body = json{{"text", "plan the launch"}, {"stream", true}}.dump();
  req.headers.emplace("Content-Type", "application/json");
  // The whole body is collected and split afterwards, since nothing happens during this turn.
  std::string body;
  req.content_receiver = [&](const char* d, size_t n, uint64_t, uint64_t) {
    body.append(d, n);
    return true;
  };
  c.send(req);
  std::vector<json> events;
  size_t at = 0;
  // Each event is the text after "data: " up to the next newline; at moves to that newline so the
  // search goes on past it.
  while ((at = body.find("data: ", at)) != std::string::npos) {
    auto end = body.find("\n", at);
    events.push_back(json::parse(body.substr(at + 6, end - at - 6)));
    at = end;
  }
  std::vector<std::string> said;
  for (auto& e : events) {
    if (e["type"] == "message") said.push_back(e["message"]["text"]);
    EXPECT_NE(e["type"], "tool_event");  // a member's tools stay private
  }
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0], "I will research the market.");
  EXPECT_EQ(said[1], "I will set up the servers.");
  EXPECT_EQ(events.back()["type"], "done");
  auto reqs = fixture_->requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The second speaker hears the first.
  std::string seen = reqs[2]["messages"].dump();
  EXPECT_NE(seen.find("[Research Analyst]: I will research the market."), std::string::npos);
  EXPECT_NE(reqs[2]["messages"][0]["content"].get<std::string>().find("Ops Engineer"),
            std::string::npos);
}

// A message starting "/bg" starts a background worker: the reply carries workerId, and the worker
// is polled for up to 5 s, 200 times 25 ms, until it leaves "running". Its result is the model's
// final text, and its milestones include the tool step's label.
TEST_F(Agent, BackgroundWorkerRunsTheLoopAndRecordsMilestonesAndResult) {
  fixture_->script(
      {tool_reply({{"b1", "desk_read", json::object()}}), text_reply({"Two goals are open."})});
  auto s = turn("/bg review my goals");
  std::string worker = s.last()["message"]["workerId"];
  auto c = svc_->client();
  json w;
  for (int i = 0; i < 200; ++i) {
    w = parse(c.Get("/v1/workers/" + worker, bearer(token_)))["worker"];
    if (w.value("status", "") != "running") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(w["status"], "done");
  EXPECT_EQ(w["result"], "Two goals are open.");
  bool step = false;
  for (auto& m : w["milestones"])
    step |= m["text"].get<std::string>().rfind("Read goals and tasks", 0) == 0;
  EXPECT_TRUE(step) << w.dump();
  auto reqs = fixture_->requests();
  ASSERT_EQ(reqs.size(), 2u);
  // messages[0] is the system message; [1] is the user text with the "/bg " prefix removed.
  EXPECT_EQ(reqs[0]["messages"][1]["content"], "review my goals");
}

}  // namespace
