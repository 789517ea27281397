// Oversight over HTTP against the real service: "Always allow" leaves a rule the bots
// honour (and the audit log shows who decided what), revoking it makes the next identical
// request ask again; a conversation's tasks; coding jobs; the day's journal.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "service_process.h"

using namespace morvex::service::testing;

namespace {

// One service process serves every test in this suite, so rules, approvals, tasks and audit
// entries written by one test stay visible to the tests after it; assertions on exact counts rely
// on nothing earlier having created the same kind of record.
class Oversight : public ::testing::Test {
 protected:
  // Runs once before the first test; the bearer token is read once and reused by every request in
  // the suite.
  static void SetUpTestSuite() {
    svc_ = new ServiceProcess();
    token_ = svc_->token();
  }
  static void TearDownTestSuite() {
    delete svc_;
    svc_ = nullptr;
  }
  // Sends one authenticated request and returns the parsed reply body; the status goes to `status`
  // when given. Any method other than GET, POST, PATCH or PUT falls through to DELETE.
  json call(const std::string& method, const std::string& path, const json& body = json(),
            int* status = nullptr) {
    auto c = svc_->client();
    // A null body means no payload; any other JSON value is sent as its serialized text.
    std::string text = body.is_null() ? "" : body.dump();
    auto r = [&]() {
      if (method == "GET") return c.Get(path, bearer(token_));
      // POST always carries a body: an empty payload is sent as "{}" rather than nothing.
      if (method == "POST") return c.Post(path, bearer(token_), text.empty() ? "{}" : text, "application/json");
      if (method == "PATCH") return c.Patch(path, bearer(token_), text, "application/json");
      if (method == "PUT") return c.Put(path, bearer(token_), text, "application/json");
      // DELETE sends a JSON body only when one was given, so routes that need botId and threadId
      // in the body can still be reached.
      return text.empty() ? c.Delete(path, bearer(token_))
                          : c.Delete(path, bearer(token_), text, "application/json");
    }();
    // -1 marks a request that got no HTTP response at all, which no route returns, so a status
    // check against it fails.
    if (status) *status = r ? r->status : -1;
    return parse(r);
  }
  // Asks the bot for the same shell command; the approval its reply raised.
  json ask_shell(const std::string& bot) {
    int status = 0;
    json turn = call("POST", "/v1/bots/" + bot + "/chat",
                     {{"text", "check the disk #approval"}, {"stream", false}}, &status);
    EXPECT_EQ(status, 200) << turn.dump();
    // `status=all` includes resolved and rule-approved approvals. The scan keeps the one with the
    // greatest createdAt for this bot, compared as strings; with `>=`, a later list entry with an
    // equal createdAt replaces an earlier one.
    json all = call("GET", "/v1/approvals?status=all")["approvals"];
    json newest;
    for (const auto& a : all) {
      if (a.value("botId", "") == bot &&
          (newest.is_null() || a.value("createdAt", "") >= newest.value("createdAt", ""))) {
        newest = a;
      }
    }
    return newest;
  }
  // Returns only the event names of one page of at most 200 audit entries; `query` is appended as
  // is, so it must start with "&".
  std::vector<std::string> events(const std::string& query = "") {
    std::vector<std::string> out;
    json page = call("GET", "/v1/audit?limit=200" + query);
    for (const auto& e : page["entries"]) {
      out.push_back(e["event"]);
    }
    return out;
  }
  static ServiceProcess* svc_;
  static std::string token_;
};

ServiceProcess* Oversight::svc_ = nullptr;
std::string Oversight::token_;

// The rule count below is asserted as exactly one, so this test must be the first in the suite to
// resolve anything with scope "always".
TEST_F(Oversight, AlwaysAllowLeavesARuleUntilItIsRevoked) {
  const std::string bot = "ops-engineer";
  json first = ask_shell(bot);
  ASSERT_EQ(first["status"], "pending");
  std::string first_id = first["id"];
  int status = 0;
  // Scope "always" both approves this request and stores a rule for it.
  call("POST", "/v1/approvals/" + first_id + "/resolve",
       {{"decision", "approved"}, {"scope", "always"}}, &status);
  ASSERT_EQ(status, 200);

  json rules = call("GET", "/v1/approval-rules")["rules"];
  ASSERT_EQ(rules.size(), 1u);
  // The rule takes the id of the approval that created it; that id is also what later revokes it.
  EXPECT_EQ(rules[0]["id"], first_id);
  EXPECT_EQ(rules[0]["botId"], bot);
  EXPECT_EQ(rules[0]["title"], first["title"]);
  EXPECT_FALSE(rules[0].value("resolvedAt", "").empty());
  // Rules are per bot: filtering by another bot finds none.
  EXPECT_EQ(call("GET", "/v1/approval-rules?botId=research-analyst")["rules"].size(), 0u);

  // The same request again: approved by the rule, no card waiting, audited as such.
  json second = ask_shell(bot);
  // The rule answers at once: the approval is already approved and names the rule through ruleId.
  EXPECT_EQ(second["status"], "approved");
  EXPECT_EQ(second["ruleId"], first_id);
  // Without `status=all` only waiting approvals are listed, so zero means no card was shown for
  // the repeat.
  EXPECT_EQ(call("GET", "/v1/approvals")["approvals"].size(), 0u);
  json by_rule = call("GET", "/v1/audit?approvalId=" + second["id"].get<std::string>())["entries"];
  ASSERT_EQ(by_rule.size(), 1u);
  EXPECT_EQ(by_rule[0]["event"], "approval_approved");
  // The automatic approval is audited with an actor that names the rule rather than a user.
  EXPECT_NE(by_rule[0].value("actor", "").find("rule"), std::string::npos);
  // The same bot asking something else still asks; so does another bot.
  json other_bot = ask_shell("research-analyst");
  // Another bot's identical request is not covered by this bot's rule.
  EXPECT_EQ(other_bot["status"], "pending");

  // Revoke: the next identical request asks again.
  call("DELETE", "/v1/approvals/" + first_id + "/allow-rule", json(), &status);
  EXPECT_EQ(status, 204);
  call("DELETE", "/v1/approvals/" + first_id + "/allow-rule", json(), &status);
  EXPECT_EQ(status, 404);
  EXPECT_EQ(call("GET", "/v1/approval-rules")["rules"].size(), 0u);
  // With the rule gone, the same request waits for a person again.
  json third = ask_shell(bot);
  EXPECT_EQ(third["status"], "pending");

  // The log, newest first, with who acted.
  auto bot_events = events("&botId=" + bot);
  std::vector<std::string> want = {"approval_created", "approval_always_revoked",
                                   "approval_approved", "approval_always_allowed",
                                   "approval_created"};
  // At least five, not exactly: this bot may have older entries beyond these.
  ASSERT_GE(bot_events.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(bot_events.begin(), bot_events.begin() + 5), want);
  // Every entry, from any source, must carry who acted and when.
  json entries = call("GET", "/v1/audit?botId=" + bot)["entries"];
  for (const auto& e : entries) {
    EXPECT_FALSE(e.value("actor", "").empty()) << e.dump();
    EXPECT_FALSE(e.value("at", "").empty());
  }
  // Rejecting with a reason is recorded too.
  call("POST", "/v1/approvals/" + third["id"].get<std::string>() + "/resolve",
       {{"decision", "rejected"}, {"reason", "not now"}}, &status);
  // The reason given when rejecting ends up in the audit summary.
  json denied = call("GET", "/v1/audit?approvalId=" + third["id"].get<std::string>())["entries"];
  ASSERT_FALSE(denied.empty());
  EXPECT_EQ(denied[0]["event"], "approval_denied");
  EXPECT_NE(denied[0]["summary"].get<std::string>().find("not now"), std::string::npos);

  // A high-risk request answered "always" is approved once and leaves no rule.
  int s = 0;
  // A "#risky" request raises an approval of kind "deploy"; the loop keeps the last one listed.
  call("POST", "/v1/bots/" + bot + "/chat", {{"text", "ship it #risky"}, {"stream", false}}, &s);
  std::string risky;
  json pending = call("GET", "/v1/approvals");
  for (const auto& a : pending["approvals"]) {
    if (a.value("kind", "") == "deploy") risky = a["id"];
  }
  ASSERT_FALSE(risky.empty());
  call("POST", "/v1/approvals/" + risky + "/resolve", {{"decision", "approved"}, {"scope", "always"}});
  // No rule exists after the earlier revoke, so any rule found here could only have come from
  // answering this high-risk request with "always".
  EXPECT_EQ(call("GET", "/v1/approval-rules")["rules"].size(), 0u);

  // Nothing in the API edits or deletes the log.
  for (const char* method : {"DELETE", "PATCH", "PUT", "POST"}) {
    call(method, "/v1/audit", json::object(), &status);
    EXPECT_TRUE(status == 404 || status == 405) << method << " " << status;
  }
}

TEST_F(Oversight, ProposalsApplyOnlyWhenConfirmed) {
  int status = 0;
  // A proposal is stored as pending and adds no rule until someone confirms it.
  json p = call("POST", "/v1/allow-rule-proposals",
                {{"botId", "research-analyst"}, {"kind", "slack_post"}, {"title", "Post the digest"},
                 {"detail", "#general"}},
                &status)["proposal"];
  ASSERT_EQ(status, 200);
  EXPECT_EQ(p["status"], "pending");
  EXPECT_EQ(call("GET", "/v1/approval-rules?botId=research-analyst")["rules"].size(), 0u);
  call("POST", "/v1/allow-rule-proposals/" + p["id"].get<std::string>() + "/confirm",
       json::object(), &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(call("GET", "/v1/approval-rules?botId=research-analyst")["rules"].size(), 1u);
  // A confirmed proposal can no longer be rejected: 409.
  call("POST", "/v1/allow-rule-proposals/" + p["id"].get<std::string>() + "/reject",
       json::object(), &status);
  EXPECT_EQ(status, 409);
  // Only this test creates proposals, so the first listed one is the one just confirmed.
  EXPECT_EQ(call("GET", "/v1/allow-rule-proposals")["proposals"][0]["status"], "confirmed");
  // Proposing for a bot that does not exist is refused as a bad request.
  call("POST", "/v1/allow-rule-proposals", {{"botId", "nobody"}, {"kind", "x"}, {"title", "y"}},
       &status);
  EXPECT_EQ(status, 400);

  // The PUT reply returns the stored governance, and fields left out of the request keep their
  // defaults, as the GET of delegation shows.
  json g = call("PUT", "/v1/governance", {{"requireApprovalFor", {"gmail_send"}}}, &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(g["governance"]["requireApprovalFor"], json({"gmail_send"}));
  EXPECT_EQ(call("GET", "/v1/governance")["governance"]["delegation"], false);
}

TEST_F(Oversight, TasksOfAConversation) {
  // Tasks are listed per bot and thread; the first two tasks sent no threadId and still count
  // under "main", while "Elsewhere" does not.
  const std::string q = "/v1/tasks?botId=research-analyst&threadId=main";
  int status = 0;
  json a = call("POST", "/v1/tasks", {{"botId", "research-analyst"}, {"title", "Draft the memo"}},
                &status)["task"];
  ASSERT_EQ(status, 200);
  json b = call("POST", "/v1/tasks",
                {{"botId", "research-analyst"}, {"title", "Book the room"}, {"notes", "Tuesday"}})["task"];
  call("POST", "/v1/tasks", {{"botId", "research-analyst"}, {"threadId", "other"}, {"title", "Elsewhere"}});
  EXPECT_EQ(a["status"], "open");
  EXPECT_EQ(call("GET", q)["tasks"].size(), 2u);

  // Changing a task names its bot and thread in the body, and the task must belong to that thread.
  call("POST", "/v1/tasks/" + a["id"].get<std::string>() + "/status",
       {{"botId", "research-analyst"}, {"threadId", "main"}, {"status", "done"}}, &status);
  EXPECT_EQ(status, 200);
  call("PATCH", "/v1/tasks/" + b["id"].get<std::string>(),
       {{"botId", "research-analyst"}, {"threadId", "main"}, {"pinned", true}}, &status);
  EXPECT_EQ(status, 200);
  // Pinned tasks sort first. The finished task stays listed with doneAt set, but the `status=open`
  // filter drops it.
  json list = call("GET", q)["tasks"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], b["id"]) << "pinned first";
  EXPECT_EQ(list[0]["pinned"], true);
  EXPECT_EQ(list[1]["status"], "done");
  EXPECT_FALSE(list[1].value("doneAt", "").empty());
  EXPECT_EQ(call("GET", q + "&status=open")["tasks"].size(), 1u);

  // A task of another thread is not reachable through this one.
  call("POST", "/v1/tasks/" + a["id"].get<std::string>() + "/status",
       {{"botId", "research-analyst"}, {"threadId", "other"}, {"status", "open"}}, &status);
  // The task exists, but addressing it through another thread gives 404, as if it were not there.
  EXPECT_EQ(status, 404);
  // Listing without a bot is refused rather than returning every task.
  call("GET", "/v1/tasks", json(), &status);
  EXPECT_EQ(status, 400);
  // DELETE carries the bot and thread in its body; afterwards one task remains in "main".
  call("DELETE", "/v1/tasks/" + a["id"].get<std::string>(),
       {{"botId", "research-analyst"}, {"threadId", "main"}}, &status);
  EXPECT_EQ(status, 204);
  EXPECT_EQ(call("GET", q)["tasks"].size(), 1u);
}

TEST_F(Oversight, CodingJobsRunAsBackgroundWorkAndCancel) {
  int status = 0;
  json job = call("POST", "/v1/coding/jobs",
                  {{"botId", "research-analyst"}, {"task", "Fix the footer"}, {"repo", "acme/site"}},
                  &status)["job"];
  ASSERT_EQ(status, 200);
  std::string id = job["id"];
  json listed;
  // Jobs from other tests may be listed too, so this job is found by its id.
  json jobs = call("GET", "/v1/coding/jobs");
  for (const auto& j : jobs["jobs"]) {
    if (j["id"] == id) listed = j;
  }
  ASSERT_FALSE(listed.is_null());
  EXPECT_EQ(listed["repo"], "acme/site");
  call("POST", "/v1/coding/jobs/" + id + "/cancel", json::object(), &status);
  EXPECT_EQ(status, 200);
  jobs = call("GET", "/v1/coding/jobs");
  for (const auto& j : jobs["jobs"]) {
    if (j["id"] == id) EXPECT_EQ(j["status"], "cancelled");
  }
  // Cancelling twice is a conflict: a cancelled job cannot be cancelled again.
  call("POST", "/v1/coding/jobs/" + id + "/cancel", json::object(), &status);
  EXPECT_EQ(status, 409);
}

TEST_F(Oversight, TheJournalCountsTheDaysOutcomes) {
  int status = 0;
  call("POST", "/v1/bots/research-analyst/chat",
       {{"text", "look into it"}, {"mode", "agent"}, {"stream", false}}, &status);
  ASSERT_EQ(status, 200);
  // The journal day is the current UTC date in YYYY-MM-DD form; the 11-byte buffer holds the ten
  // characters and the terminating NUL.
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  char day[11];
  std::strftime(day, sizeof day, "%Y-%m-%d", std::gmtime(&t));
  json j = call("GET", std::string("/v1/journal?day=") + day, json(), &status);
  ASSERT_EQ(status, 200) << j.dump();
  ASSERT_FALSE(j["entries"].empty());
  // The last entry is expected to be this agent turn, with its summary quoting the request and at
  // least one attempted step.
  json e = j["entries"].back();
  EXPECT_EQ(e["botId"], "research-analyst");
  EXPECT_FALSE(e.value("botName", "").empty());
  EXPECT_NE(e.value("summary", "").find("look into it"), std::string::npos) << e.dump();
  EXPECT_GT(e["attempted"].get<int>(), 0);
  EXPECT_GE(j["counts"]["completed"].get<int>(), 1);
  EXPECT_EQ(call("GET", "/v1/journal?day=1999-01-01")["entries"].size(), 0u);
  // Each is rejected: empty, month 13, February 30, a word, and a date without zero padding.
  for (const char* bad : {"", "2026-13-01", "2026-02-30", "yesterday", "2026-1-1"}) {
    call("GET", std::string("/v1/journal?day=") + bad, json(), &status);
    EXPECT_EQ(status, 400) << bad;
  }
}

// Each reply of a bot is a run: listed newest first with the request that started it,
// read whole with its steps, and replayed into a new run that names the old one.
TEST_F(Oversight, RunsOfABotListExpandAndReplay) {
  const std::string bot = "chief-of-staff";
  int status = 0;
  json turn = call("POST", "/v1/bots/" + bot + "/chat",
                   {{"text", "gather this week's numbers"}, {"mode", "agent"}, {"stream", false}},
                   &status);
  ASSERT_EQ(status, 200) << turn.dump();
  // A run's id is the id of the reply message it produced.
  std::string first = turn["message"]["id"];

  json runs = call("GET", "/v1/bots/" + bot + "/runs", json(), &status)["runs"];
  ASSERT_EQ(status, 200);
  ASSERT_FALSE(runs.empty());
  json listed = runs[0];
  EXPECT_EQ(listed["id"], first);
  EXPECT_EQ(listed["userText"], "gather this week's numbers");
  EXPECT_EQ(listed["status"], "done");
  EXPECT_EQ(listed["mode"], "agent");
  // The list gives only stepCount; the detail returns the steps themselves, and the two must
  // agree.
  EXPECT_FALSE(listed.contains("steps")) << "steps come with the detail only";

  json detail = call("GET", "/v1/runs/" + first, json(), &status)["run"];
  ASSERT_EQ(status, 200);
  ASSERT_TRUE(detail["steps"].is_array());
  EXPECT_GT(detail["steps"].size(), 0u);
  EXPECT_EQ(detail["steps"].size(), listed["stepCount"].get<size_t>());

  // Replaying starts a new run that copies the old one's request and mode and links back to it
  // through replayOf; it is then listed newest.
  json replayed = call("POST", "/v1/runs/" + first + "/replay", json::object(), &status);
  ASSERT_EQ(status, 200) << replayed.dump();
  std::string second = replayed["runId"];
  EXPECT_NE(second, first);
  runs = call("GET", "/v1/bots/" + bot + "/runs")["runs"];
  ASSERT_GE(runs.size(), 2u);
  EXPECT_EQ(runs[0]["id"], second);
  EXPECT_EQ(runs[0]["replayOf"], first);
  EXPECT_EQ(runs[0]["userText"], "gather this week's numbers");
  EXPECT_EQ(runs[0]["mode"], "agent");
  EXPECT_EQ(runs[1]["id"], first);

  // Pages of one run: the second page starts where the first ended.
  json page = call("GET", "/v1/bots/" + bot + "/runs?limit=1");
  ASSERT_EQ(page["runs"].size(), 1u);
  ASSERT_TRUE(page.contains("nextCursor"));
  json next = call("GET", "/v1/bots/" + bot + "/runs?limit=1&cursor=" +
                              page["nextCursor"].get<std::string>());
  ASSERT_EQ(next["runs"].size(), 1u);
  EXPECT_EQ(next["runs"][0]["id"], first);

  // A bot's turn is not a routine run: it cannot be resumed.
  call("POST", "/v1/runs/" + first + "/resume", json::object(), &status);
  EXPECT_EQ(status, 409);

  // Each case fails with the given status; when `field` is set, the error body must also name that
  // parameter.
  struct Bad {
    const char* method;
    std::string path;
    int status;
    const char* field;
  };
  // The id of the last user message in "main": a user message is not a run, so asking for it as
  // one gives 404. If none is found, the id stays a name that does not exist.
  std::string user_msg = "msg_nothing";
  for (const auto& m : call("GET", "/v1/bots/" + bot + "/messages?threadId=main")["messages"]) {
    if (m["role"] == "user") user_msg = m["id"];
  }
  for (const Bad& b : std::vector<Bad>{
           {"GET", "/v1/bots/nobody/runs", 404, nullptr},
           {"GET", "/v1/bots/" + bot + "/runs?limit=0", 400, "limit"},
           {"GET", "/v1/bots/" + bot + "/runs?cursor=zz", 400, "cursor"},
           {"GET", "/v1/runs/msg_nothing", 404, nullptr},
           {"GET", "/v1/runs/" + user_msg, 404, nullptr},
           {"POST", "/v1/runs/msg_nothing/replay", 404, nullptr},
           {"POST", "/v1/runs/msg_nothing/resume", 404, nullptr},
       }) {
    // POST cases send an empty object and GET cases send no body.
    json out = call(b.method, b.path, b.method == std::string("POST") ? json::object() : json(),
                    &status);
    EXPECT_EQ(status, b.status) << b.path << " " << out.dump();
    // Every refusal, whatever its status, also carries messageZh.
    EXPECT_TRUE(out.contains("messageZh")) << b.path;
    if (b.field) EXPECT_NE(out.dump().find(b.field), std::string::npos) << out.dump();
  }
}

// Keys asked for and answered, drafts changed and approvals that lapsed are audited with
// who acted: the bot that asked, the user who answered, the system for a lapse.
TEST_F(Oversight, TheAuditLogRecordsKeysDraftsAndLapses) {
  const std::string bot = "research-analyst";
  auto say = [&](const std::string& text) {
    int status = 0;
    json turn = call("POST", "/v1/bots/" + bot + "/chat", {{"text", text}, {"stream", false}}, &status);
    EXPECT_EQ(status, 200) << turn.dump();
    return turn["message"];
  };
  // Same choice as in ask_shell: this bot's approval with the greatest createdAt across all
  // statuses.
  auto newest_approval = [&]() {
    json newest;
    json all = call("GET", "/v1/approvals?status=all");
    for (const auto& a : all["approvals"]) {
      if (a.value("botId", "") == bot &&
          (newest.is_null() || a.value("createdAt", "") >= newest.value("createdAt", ""))) {
        newest = a;
      }
    }
    return newest;
  };
  // The audit is newest first, so this returns the latest entry of that event for the bot, or an
  // empty object when none is among the 200 newest.
  auto entry = [&](const std::string& event) {
    json page = call("GET", "/v1/audit?limit=200&botId=" + bot);
    for (const auto& e : page["entries"]) {
      if (e["event"] == event) return e;
    }
    return json::object();
  };
  int status = 0;

  // "#secret" makes the reply carry a secretRequest; asking is audited with the bot as actor.
  std::string asked = say("I need the weather #secret")["secretRequest"]["id"];
  EXPECT_EQ(entry("secret_requested").value("actor", ""), bot);
  call("POST", "/v1/secret-requests/" + asked, {{"value", "k-123"}}, &status);
  ASSERT_EQ(status, 200);
  json provided = entry("secret_provided");
  EXPECT_EQ(provided.value("actor", ""), "Owner");
  // The provided value must appear nowhere in the entry, not only outside a value field.
  EXPECT_EQ(provided.dump().find("k-123"), std::string::npos) << "the value is never logged";
  std::string dropped = say("once more #secret")["secretRequest"]["id"];
  // Cancelling answers the request without a value and is audited separately.
  call("POST", "/v1/secret-requests/" + dropped, {{"cancel", true}}, &status);
  ASSERT_EQ(status, 200);
  EXPECT_FALSE(entry("secret_cancelled").empty());

  say("write to alex #draft");
  std::string draft = newest_approval()["id"];
  // Editing a draft's body returns 204, and the audit entry carries the owner as actor and the
  // approval's id.
  call("PATCH", "/v1/approvals/" + draft, {{"body", "Shorter, please."}}, &status);
  ASSERT_EQ(status, 204);
  json edited = entry("draft_edited");
  EXPECT_EQ(edited.value("actor", ""), "Owner");
  EXPECT_EQ(edited.value("approvalId", ""), draft);

  say("quick one #expiring");
  std::string lapsing = newest_approval()["id"];
  // Polls every 250 ms for at most 15 s; hitting the limit is not asserted here, so a missed lapse
  // shows up in the checks below.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (newest_approval().value("status", "") != "expired" && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  json lapsed = entry("approval_expired");
  EXPECT_EQ(lapsed.value("approvalId", ""), lapsing) << lapsed.dump();
  // A lapse has no human actor: the system is recorded.
  EXPECT_EQ(lapsed.value("actor", ""), "system");
}

}  // namespace
