// Routines over HTTP against the real service: saving and checking schedules, the
// scheduler firing a due routine once (and a paused one not at all), signed hook
// calls, and what a kill leaves behind: one catch-up run, interrupted runs resumed.
// The service's scheduler clock is set through MORVEX_TEST_CLOCK so a due time comes
// round within seconds.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "core/schedule/signature.h"
#include "service_process.h"

using namespace morvex::service::testing;
namespace schedule = morvex::service::schedule;

namespace {

// Api::create overwrites every body's botId with this value, and Api::routine searches only this
// bot's list. A routine for any other bot must therefore go through Api::call directly.
constexpr const char* kBot = "research-analyst";

// Polls until `done` holds or `seconds` pass; true when it held.
bool wait_for(const std::function<bool()>& done, int seconds = 20) {
  // The deadline uses steady_clock, so the service's test clock and any wall-clock change have no
  // effect on it. Polling every 100 ms gives about 200 checks in the default 20 s.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // One last check after the deadline still counts a condition that became true during the final
  // sleep.
  return done();
}

// Any status other than queued or running counts as finished, failures included. A run with no
// status field also counts, because the empty default matches neither.
bool final_status(const json& run) {
  std::string s = run.value("status", "");
  return s != "queued" && s != "running";
}

class Api {
 public:
  // Each request made through this wrapper carries the service's bearer token. hook_call goes
  // through client() instead and sends no token, so there only the signature headers count.
  Api(const ServiceProcess& svc) : client_(svc.client()), token_(svc.token()) {}
  json call(const std::string& method, const std::string& path, const json& body = json(),
            int* status = nullptr) {
    auto h = bearer(token_);
    // A null body is sent as "{}", so every POST and PATCH carries a JSON object.
    std::string text = body.is_null() ? "{}" : body.dump();
    auto r = [&]() {
      if (method == "GET") return client_.Get(path, h);
      if (method == "POST") return client_.Post(path, h, text, "application/json");
      if (method == "PATCH") return client_.Patch(path, h, text, "application/json");
      // Any method other than GET, POST or PATCH is sent as DELETE.
      return client_.Delete(path, h);
    }();
    // A request that got no response at all reports status -1.
    if (status) *status = r ? r->status : -1;
    return parse(r);
  }
  json create(const json& body, int* status = nullptr) {
    // Only title and prompt are defaulted when missing, so tests that pass their own title keep
    // it. The botId is always replaced.
    json b = body;
    b["botId"] = kBot;
    if (!b.contains("title")) b["title"] = "Morning briefing";
    if (!b.contains("prompt")) b["prompt"] = "Summarise the news";
    return call("POST", "/v1/routines", b, status);
  }
  json runs(const std::string& id) { return call("GET", "/v1/routines/" + id + "/runs?limit=20")["runs"]; }
  // There is no single-routine GET here, so the routine is found by scanning the bot's list. A
  // missing id yields a null json.
  json routine(const std::string& id) {
    json list = call("GET", std::string("/v1/routines?botId=") + kBot);
    for (auto& r : list["routines"]) {
      if (r["id"] == id) return r;
    }
    return json();
  }
  httplib::Client& client() { return client_; }

 private:
  httplib::Client client_;
  std::string token_;
};

// Each test calls this before starting its ServiceProcess so the new process sees the value. The
// overwrite flag 1 replaces whatever the previous test set.
void set_clock(const char* iso) { setenv("MORVEX_TEST_CLOCK", iso, 1); }

TEST(Routines, SavingChecksTheScheduleAndKeepsNextRunCurrent) {
  set_clock("2026-06-01T08:00:00Z");
  ServiceProcess svc;
  Api api(svc);

  struct Bad {
    json body;
    const char* field;
  } bad[] = {
      {{{"cron", "0 25 * * *"}}, "cron"},
      {{{"cron", "every morning"}}, "cron"},
      {{{"cron", "0 0 30 2 *"}}, "cron"},
      {{{"trigger", {{"type", "cron"}, {"schedule", "61 * * * *"}}}}, "trigger.schedule"},
      {{{"cron", "0 9 * * *"}, {"timezone", "Mars/Olympus"}}, "timezone"},
      {{{"trigger", {{"type", "pager"}}}}, "trigger.type"},
      {{{"trigger", {{"format", "github"}}}}, "trigger.type"},
      {{{"trigger", {{"type", "slack"}, {"match", {{"kind", "keyword"}}}}}}, "trigger.match.keyword"},
      {{{"trigger", {{"type", "github"}, {"repo", "not a repo"}}}}, "trigger.repo"},
      {{{"trigger", {{"type", "webhook"}, {"format", "carrier-pigeon"}}}}, "trigger.format"},
      {{{"trigger", {{"type", "slack"}, {"match", {{"kind", "shout"}}}}}}, "trigger.match.kind"},
  };
  // Each bad body must be refused with 400, name the offending field, and carry a non-empty
  // messageZh.
  for (const auto& b : bad) {
    int status = 0;
    json out = api.create(b.body, &status);
    EXPECT_EQ(status, 400) << b.body.dump();
    EXPECT_EQ(out.value("field", ""), b.field) << b.body.dump() << " → " << out.dump();
    EXPECT_FALSE(out.value("messageZh", "").empty());
  }
  int status = 0;
  // This valid routine is the one routine the count below expects. The unknown bot is posted
  // through call because create would replace its botId.
  api.create({{"cron", "0 9 * * *"}}, &status);
  json unknown_bot = api.call("POST", "/v1/routines",
                              {{"botId", "nobody"}, {"title", "x"}, {"prompt", "y"}}, &status);
  EXPECT_EQ(status, 400);
  EXPECT_EQ(unknown_bot.value("field", ""), "botId");
  // A count of 1 across all bots shows that none of the refused bodies was stored.
  EXPECT_EQ(api.call("GET", "/v1/routines")["routines"].size(), 1u) << "nothing else was kept";

  // Labels and the next run, in the routine's zone.
  json made = api.create({{"cron", "0 18 * * 1-5"}, {"timezone", "Asia/Shanghai"}}, &status);
  // The clock stands at 08:00 UTC. Shanghai is UTC+8, so 18:00 there is 10:00 UTC the same day,
  // which gives the nextRunAt checked below.
  ASSERT_EQ(status, 200) << made.dump();
  json r = made["routine"];
  std::string id = r["id"];
  EXPECT_EQ(r["schedule"], "Weekdays 6:00 PM");
  EXPECT_EQ(r["scheduleZh"], "工作日 18:00");
  EXPECT_EQ(r["nextRunAt"], "2026-06-01T10:00:00.000Z");  // a Monday, 18:00 in Shanghai
  EXPECT_EQ(r["trigger"], json({{"type", "cron"}, {"schedule", "0 18 * * 1-5"}}));
  // A webhook block appears only for webhook routines, as the hook test reads made["webhook"].
  EXPECT_EQ(made.count("webhook"), 0u);

  // The bot's detail carries it, as stored.
  json detail = api.call("GET", std::string("/v1/bots/") + kBot);
  // Two routines exist: the 09:00 one saved earlier and this one. Index 1 being the newer one
  // means the detail lists them in creation order.
  ASSERT_EQ(detail["routines"].size(), 2u);
  EXPECT_EQ(detail["routines"][1]["id"], id);
  EXPECT_EQ(detail["routines"][1]["nextRunAt"], "2026-06-01T10:00:00.000Z");

  api.call("POST", "/v1/routines/" + id + "/pause", json::object(), &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(api.routine(id)["status"], "paused");
  // A paused routine carries no nextRunAt. Resuming restores the same time because the test clock
  // has not moved.
  EXPECT_EQ(api.routine(id).count("nextRunAt"), 0u);
  api.call("POST", "/v1/routines/" + id + "/resume", json::object(), &status);
  EXPECT_EQ(api.routine(id)["nextRunAt"], "2026-06-01T10:00:00.000Z");

  // An edit moves the next run at once; a paused routine saved from the editor resumes.
  api.call("POST", "/v1/routines/" + id + "/pause", json::object());
  // Sending status "active" with the new schedule resumes the routine paused just above.
  json patched = api.call("PATCH", "/v1/routines/" + id,
                          {{"cron", "@every 30m"}, {"timezone", "UTC"}, {"status", "active"},
                           {"trigger", {{"type", "cron"}, {"schedule", "@every 30m"}}}},
                          &status);
  ASSERT_EQ(status, 200) << patched.dump();
  EXPECT_EQ(api.routine(id)["schedule"], "Every 30 min");
  EXPECT_EQ(api.routine(id)["scheduleZh"], "每 30 分钟");
  EXPECT_EQ(api.routine(id)["status"], "active");
  std::string next = api.routine(id)["nextRunAt"];
  // With the clock at 08:00 UTC, "@every 30m" gives 08:30. rfind(..., 0) == 0 is a prefix check,
  // so the fractional part of the timestamp is not compared.
  EXPECT_TRUE(next.rfind("2026-06-01T08:30:00", 0) == 0) << next;
  json nexts = api.call("GET", "/v1/routines/" + id + "/next")["next"];
  ASSERT_EQ(nexts.size(), 5u);
  // The runs come 30 minutes apart: index 0 is 08:30, so index 1 is 09:00.
  EXPECT_EQ(nexts[1], "2026-06-01T09:00:00.000Z");

  // A bad edit changes nothing.
  api.call("PATCH", "/v1/routines/" + id, {{"timezone", "Nowhere"}}, &status);
  // The refused edit leaves the UTC zone set by the previous patch.
  EXPECT_EQ(status, 400);
  EXPECT_EQ(api.routine(id)["timezone"], "UTC");

  // Other triggers: no next run; a Slack one says it is not connected.
  json slack = api.create({{"trigger", {{"type", "slack"}, {"channel", ""}}}})["routine"];
  // An empty channel is stored as "*". The routine has no nextRunAt because it does not run by the
  // clock.
  EXPECT_EQ(slack["trigger"]["channel"], "*");
  EXPECT_EQ(slack["triggerState"], "not_connected");
  EXPECT_EQ(slack.count("nextRunAt"), 0u);

  api.call("DELETE", "/v1/routines/" + id, json(), &status);
  // After the delete, the routine's runs answer 404.
  EXPECT_EQ(status, 204);
  api.call("GET", "/v1/routines/" + id + "/runs", json(), &status);
  EXPECT_EQ(status, 404);
}

TEST(Routines, ADueRoutineFiresOnceAndAPausedOneNever) {
  // The due time 09:00 arrives about three seconds after the service starts.
  set_clock("2026-06-01T08:59:57Z");
  ServiceProcess svc;
  Api api(svc);
  std::string due = api.create({{"cron", "0 9 * * *"}})["routine"]["id"];
  std::string paused =
      api.create({{"cron", "0 9 * * *"}, {"title", "Quiet"}})["routine"]["id"];
  api.call("POST", "/v1/routines/" + paused + "/pause", json::object());

  ASSERT_TRUE(wait_for([&] {
    json runs = api.runs(due);
    return runs.size() == 1 && final_status(runs[0]);
  })) << api.runs(due).dump();
  json run = api.runs(due)[0];
  EXPECT_EQ(run["status"], "done") << run.dump();
  EXPECT_EQ(run["cause"], "schedule");
  EXPECT_EQ(run["catchUp"], false);
  EXPECT_EQ(run["dueAt"], "2026-06-01T09:00:00.000Z");
  EXPECT_FALSE(run.value("summary", "").empty());
  json r = api.routine(due);
  // After the run, the next due time moves on to 09:00 the following day.
  EXPECT_EQ(r["nextRunAt"], "2026-06-02T09:00:00.000Z");
  EXPECT_EQ(r["lastRunStatus"], "done");
  // The run was an ordinary turn: its request and reply are in the bot's chat.
  json msgs = api.call("GET", std::string("/v1/bots/") + kBot)["messages"];
  bool asked = false;
  for (const auto& m : msgs) asked |= m.value("text", "") == "Summarise the news";
  EXPECT_TRUE(asked);
  // The user hears about the run, on the bot it ran for.
  json listed = api.call("GET", "/v1/notifications?limit=40");
  json heard;
  for (const auto& n : listed["notifications"]) {
    if (n.value("kind", "") == "routine") heard = n;
  }
  ASSERT_TRUE(heard.is_object()) << listed.dump();
  EXPECT_EQ(heard["botId"], kBot);
  EXPECT_EQ(heard["title"], "Routine ran: Morning briefing");
  EXPECT_EQ(heard["status"], "done");

  // Two more seconds with still one run shows the due time fired only once and the paused routine
  // never fired.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(api.runs(due).size(), 1u);
  EXPECT_EQ(api.runs(paused).size(), 0u);

  // "Try now" runs it at once, beside the clock.
  int status = 0;
  // The manual run adds a second run without changing the schedule. The wait below needs both runs
  // and runs[0] finished.
  json started = api.call("POST", "/v1/routines/" + due + "/run", json::object(), &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(started["run"]["cause"], "manual");
  ASSERT_TRUE(wait_for([&] {
    json runs = api.runs(due);
    return runs.size() == 2 && final_status(runs[0]);
  }));
}

json hook_call(Api& api, const std::string& url,
               const std::vector<std::pair<std::string, std::string>>& headers,
               const std::string& body, int* status) {
  httplib::Headers h;
  for (const auto& [k, v] : headers) h.emplace(k, v);
  // The hook URL is cut down to its path from "/v1/" onward. The argument must contain "/v1/",
  // since substr throws std::out_of_range on npos.
  auto path = url.substr(url.find("/v1/"));
  auto r = api.client().Post(path, h, body, "application/json");
  *status = r ? r->status : -1;
  return parse(r);
}

TEST(Routines, HookCallsRunOnlyWithAValidSignature) {
  set_clock("");
  ServiceProcess svc;
  Api api(svc);
  // Signatures are stamped with the real system time in seconds. That is why this test does not
  // use the fixed test clock.
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  const std::string body = R"({"action":"opened","number":7})";
  for (const char* format : {"github", "slack", "generic"}) {
    SCOPED_TRACE(format);
    json made = api.create({{"trigger", {{"type", "webhook"}, {"format", format}}}});
    std::string id = made["routine"]["id"];
    std::string url = made["webhook"]["url"], secret = made["webhook"]["secret"];
    ASSERT_FALSE(secret.empty());
    EXPECT_EQ(made["routine"].dump().find(secret), std::string::npos);
    EXPECT_EQ(api.call("GET", std::string("/v1/bots/") + kBot).dump().find(secret),
              std::string::npos)
        << "the secret is shown only once";

    int status = 0;
    // These are four signatures: a correct one, one made with the wrong key, one 600 seconds old,
    // and one made over a body with an extra space but sent with the original body.
    auto good = schedule::sign_hook(format, secret, body, now);
    auto wrong_key = schedule::sign_hook(format, secret + "x", body, now);
    auto stale = schedule::sign_hook(format, secret, body, now - 600);
    auto other_body = schedule::sign_hook(format, secret, body + " ", now);
    // An empty header list, meaning no signature at all, must also be refused with 401.
    for (const auto& bad : {std::vector<std::pair<std::string, std::string>>{}, wrong_key, other_body}) {
      json out = hook_call(api, url, bad, body, &status);
      EXPECT_EQ(status, 401) << out.dump();
    }
    // The github format is left out of the stale-timestamp check.
    if (std::string(format) != "github") {
      hook_call(api, url, stale, body, &status);
      EXPECT_EQ(status, 401) << "an old timestamp is refused";
    }
    // None of the refused calls may have started a run.
    EXPECT_EQ(api.runs(id).size(), 0u) << "nothing ran";

    json ok = hook_call(api, url, good, body, &status);
    EXPECT_EQ(status, 202) << ok.dump();
    ASSERT_TRUE(wait_for([&] {
      json runs = api.runs(id);
      return runs.size() == 1 && final_status(runs[0]);
    }));
    EXPECT_EQ(api.runs(id)[0]["cause"], "webhook");

    // A new secret: the old one stops working.
    json rotated = api.call("POST", "/v1/routines/" + id + "/webhook-secret", json::object(), &status);
    ASSERT_EQ(status, 200);
    std::string fresh = rotated["webhook"]["secret"];
    EXPECT_NE(fresh, secret);
    hook_call(api, url, good, body, &status);
    EXPECT_EQ(status, 401);
    hook_call(api, url, schedule::sign_hook(format, fresh, body, now), body, &status);
    EXPECT_EQ(status, 202);
  }
  // A clock routine has no hook, whatever is sent.
  json clock = api.create({{"cron", "@hourly"}});
  // A cron routine refuses hook calls whatever they are signed with. Its path is passed already
  // starting with "/v1/", so hook_call's cut keeps it whole.
  int status = 0;
  hook_call(api, "/v1/hooks/routines/" + clock["routine"]["id"].get<std::string>(),
            schedule::sign_hook("github", "whatever-secret-123", body, now), body, &status);
  EXPECT_EQ(status, 401);
  json custom = api.call("POST",
                         "/v1/routines/" + clock["routine"]["id"].get<std::string>() +
                             "/webhook-secret",
                         {{"secret", "short"}}, &status);
  // The caller-chosen secret "short" is refused with 400.
  EXPECT_EQ(status, 400);
}

TEST(Routines, AKillLeavesOneCatchUpRunAndResumableInterruptedRuns) {
  // The clock sits ten seconds before the 09:00 due time. The service is killed before that time
  // comes.
  set_clock("2026-06-01T08:59:50Z");
  std::string data_dir;
  std::string due, slow;
  {
    // A 1500 ms turn step keeps the manual run of the slow routine in "running" long enough for
    // the kill to cut it short.
    ServiceProcess svc({"--turn-step-ms", "1500"});
    Api api(svc);
    due = api.create({{"cron", "0 9 * * *"}})["routine"]["id"];
    slow = api.create({{"cron", "0 3 * * *"}, {"title", "Slow"}})["routine"]["id"];
    api.call("POST", "/v1/routines/" + slow + "/run", json::object());
    ASSERT_TRUE(wait_for([&] {
      json runs = api.runs(slow);
      return runs.size() == 1 && runs[0]["status"] == "running";
    }));
    svc.kill9();
    // Two services start on the same workspace after the due time has passed.
    set_clock("2026-06-01T09:30:00Z");
    std::vector<std::string> again = {"--turn-step-ms", "1"};
    // The same database argument is passed on only when the first service reported one.
    if (!svc.database().empty()) again.insert(again.end(), {"--database", svc.database()});
    ServiceProcess first(again, svc.data_dir());
    // Both services share the data directory, so either one could run the missed due time. The
    // single run checked below shows that only one of them did.
    ServiceProcess second(again, svc.data_dir());
    Api api2(second);
    ASSERT_TRUE(wait_for([&] {
      json runs = api2.runs(due);
      return runs.size() == 1 && final_status(runs[0]);
    })) << api2.runs(due).dump();
    // Waiting two more seconds gives a duplicate catch-up run time to appear before the count is
    // checked.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    json runs = api2.runs(due);
    ASSERT_EQ(runs.size(), 1u) << "one due time, one run, however many services: " << runs.dump();
    EXPECT_EQ(runs[0]["cause"], "catch-up");
    EXPECT_EQ(runs[0]["catchUp"], true);
    EXPECT_EQ(runs[0]["dueAt"], "2026-06-01T09:00:00.000Z");
    EXPECT_EQ(api2.routine(due)["nextRunAt"], "2026-06-02T09:00:00.000Z");

    // The run the kill cut short shows interrupted once its service has been silent a
    // few seconds, and resumes under its own id.
    ASSERT_TRUE(wait_for([&] {
      // The slow run must still be the only run, now marked interrupted.
      json r = api2.runs(slow);
      return r.size() == 1 && r[0]["status"] == "interrupted";
    })) << api2.runs(slow).dump();
    json cut = api2.runs(slow);
    int status = 0;
    api2.call("POST", "/v1/runs/" + cut[0]["id"].get<std::string>() + "/resume", json::object(),
              &status);
    EXPECT_EQ(status, 200);
    ASSERT_TRUE(wait_for([&] {
      json r = api2.runs(slow);
      // The resumed run finishes under the same id, so the routine still has exactly one run.
      return r.size() == 1 && r[0]["status"] == "done";
    })) << api2.runs(slow).dump();
    api2.call("POST", "/v1/runs/" + cut[0]["id"].get<std::string>() + "/resume", json::object(),
              &status);
    // A second resume of the now-finished run answers 409.
    EXPECT_EQ(status, 409) << "only an interrupted run resumes";
  }
}

}  // namespace

// New mail that reaches the inbox starts each active mail routine once, with the
// message as its event; held mail and paused routines start nothing.
TEST(Routines, InboxMailStartsTheMailRoutines) {
  set_clock("2026-06-01T08:00:00Z");
  ServiceProcess svc({"--smtp", "127.0.0.1:0", "--mail-auth-relay", "mx.relay.test",
                      "--turn-step-ms", "1"});
  auto at = svc.banner().find("smtp=smtp://");
  ASSERT_NE(at, std::string::npos) << svc.banner();
  std::string rest = svc.banner().substr(at + 12);
  std::string port = rest.substr(rest.rfind(':', rest.find_first_of(" \n")) + 1);
  port = port.substr(0, port.find_first_not_of("0123456789"));
  Api api(svc);
  int status = 0;
  api.call("POST", "/v1/mail/domains", {{"domain", "mail.test"}}, &status);
  ASSERT_EQ(status, 200);
  api.call("POST", "/v1/mail/domains/mail.test/verify", {{"verified", true}}, &status);
  api.call("POST", "/v1/mail/address", {{"prefix", "bot"}}, &status);
  ASSERT_EQ(status, 200);
  api.call("POST", "/v1/mail/rules", {{"pattern", "partner.test"}, {"effect", "allow"}}, &status);

  json mail_trigger = {{"type", "gmail"}, {"match", {{"kind", "any"}}}};
  json watching = api.create({{"title", "Triage mail"}, {"trigger", mail_trigger}})["routine"];
  // A connected mail trigger reports no triggerState, unlike the unconnected Slack routine
  // earlier.
  EXPECT_EQ(watching.count("triggerState"), 0u) << "mail is connected: " << watching.dump();
  EXPECT_EQ(watching["schedule"], "On new mail");
  std::string paused = api.create({{"title", "Quiet"}, {"trigger", mail_trigger}})["routine"]["id"];
  api.call("POST", "/v1/routines/" + paused + "/pause", json::object());

  // One message for the inbox, one the relay's verdict sends to junk.
  json specs = json::array({
      {{"kind", "signed"}, {"to", "bot@mail.test"}, {"subject", "Invoice 42"}},
      {{"kind", "forged"}, {"to", "bot@mail.test"}, {"subject", "Wire money now"}},
  });
  // The fixture script reads the message specs on stdin and is given the SMTP port. It prints one
  // JSON result line per message.
  std::string dir = make_temp_dir();
  std::ofstream(dir + "/spec.json") << specs.dump();
  std::string cmd = "python3 " + std::string(MORVEX_FIXTURES) + "/mail_sender.py " + port +
                    " < " + dir + "/spec.json";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[4096];
  int sent = 0;
  while (fgets(line, sizeof line, p)) {
    json r = json::parse(line, nullptr, false);
    EXPECT_TRUE(r.value("ok", false)) << line;
    ++sent;
  }
  pclose(p);
  std::filesystem::remove_all(dir);
  // Two result lines mean both messages were handed over. The wait below still expects only one
  // run, for the inbox message.
  ASSERT_EQ(sent, 2);

  std::string id = watching["id"];
  ASSERT_TRUE(wait_for([&] {
    json runs = api.runs(id);
    return runs.size() == 1 && final_status(runs[0]);
  })) << api.runs(id).dump();
  json run = api.runs(id)[0];
  EXPECT_EQ(run["cause"], "mail");
  EXPECT_EQ(run["status"], "done") << run.dump();
  EXPECT_EQ(run["payload"]["subject"], "Invoice 42");
  // The sender address comes from the fixture script and is covered by the partner.test allow
  // rule.
  EXPECT_EQ(run["payload"]["from"], "alice@partner.test");
  // After half a second there is still one run, so the forged message sent to junk started
  // nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(api.runs(id).size(), 1u) << "the junk message started nothing";
  EXPECT_EQ(api.runs(paused).size(), 0u);
}
