// Work that outlives a turn and its oversight: a bot's runs (replayed on request), a
// conversation's tasks, goals, background workers started directly, coding jobs, the
// day's journal of outcomes, always-allow rules and their proposals, the approval
// settings, and the audit log (read only: the API has no way to edit or delete an entry).
#include <ctime>
#include <map>

#include "contract/requests.gen.h"
#include "core/approval_rules.h"
#include "core/ids.h"
#include "core/repo/governance.h"
#include "core/repo/oversight.h"
#include "core/turns.h"
#include "core/workers.h"
#include "routes/area.h"
#include "routes/paging.h"

namespace morvex::service {

namespace {

namespace repo = ::morvex::service::repo::oversight;
namespace gov = ::morvex::service::repo::governance;

// Turns an absent or empty thread id into "main", so a request that names no thread works on the
// bot's main thread. For example, both a missing value and "" give "main".
std::string thread_of(const std::optional<std::string>& t) {
  return t && !t->empty() ? *t : "main";
}

// --- tasks ---------------------------------------------------------------------

void list_tasks(Ctx& c) {
  std::string bot = c.query("botId");
  // The task list is always scoped to one bot, so there is no workspace-wide listing. A missing or
  // empty botId is refused with 400 before the store is touched.
  if (bot.empty()) return c.bad_field("botId", "is required", "是必填的");
  std::string thread = c.query("threadId").empty() ? "main" : c.query("threadId");
  std::string status = c.query("status");
  // The status filter is optional. Any value other than the three known statuses is refused, and
  // an empty value is passed on to repo::tasks unchanged.
  if (!status.empty() && status != "open" && status != "done" && status != "dismissed") {
    return c.bad_field("status", "must be open, done or dismissed", "只能是 open、done 或 dismissed");
  }
  json out = json::array();
  // When read_or_500 yields false, the handler returns without any reply of its own.
  if (!read_or_500(c, [&](Conn& conn) {
        for (auto& t : repo::tasks(conn, bot, thread, status)) out.push_back(std::move(t));
      })) {
    return;
  }
  c.reply({{"tasks", out}});
}

void create_task(Ctx& c) {
  auto rq = read_request<contract::CreateTaskRequest>(c);
  if (!rq) return;
  const std::string& bot = rq->botId;
  json task;
  bool missing = false;
  // The callback returns false when the bot is unknown, which also makes write_or_500 yield false.
  // The `missing` flag tells that case apart from a failed write: a failed write ends the handler
  // here, while an unknown bot falls through to the 400 below.
  if (!write_or_500(c, [&](Conn& conn) {
        if (!store::bot(conn, bot)) {
          missing = true;
          return false;
        }
        // Optional fields get fixed defaults: the main thread, empty notes and not pinned.
        task = repo::create_task(conn, bot, thread_of(rq->threadId), rq->title,
                                 rq->notes.value_or(""), rq->pinned.value_or(false));
        return true;
      }) &&
      !missing) {
    return;
  }
  if (missing) return c.bad_field("botId", "names no bot of this workspace", "不是这个工作区的 Bot");
  c.reply({{"task", task}});
}

// Changes one task of the request's bot and thread with `change`; answers the task.
// A dismissed task keeps its status.
void change_task(Ctx& c, const std::string& bot, const std::optional<std::string>& thread_id,
                 bool sets_status, const std::function<void(json&)>& change) {
  std::string thread = thread_of(thread_id);
  json task;
  bool dismissed = false;
  // Returning false from the callback makes write_found end the request for "task". For a
  // dismissed task the callback returns true and saves nothing, so the handler can answer 409
  // below instead.
  if (!write_found(c, "task", [&](Conn& conn) {
        auto t = repo::task(conn, bot, thread, c.param("id"));
        if (!t) return false;
        // Only status changes are blocked on a dismissed task. A change with sets_status false,
        // such as pinning, is still applied and saved. Even setting "dismissed" again counts as a
        // status change and is refused.
        if ((*t)["status"] == "dismissed" && sets_status) {
          dismissed = true;
          return true;
        }
        change(*t);
        repo::save_task(conn, bot, thread, *t);
        // Reads the task back after saving, so the reply shows what the repository stored rather
        // than the locally edited json.
        task = *repo::task(conn, bot, thread, c.param("id"));
        return true;
      })) {
    return;
  }
  if (dismissed) {
    return c.conflict("A dismissed task cannot be reopened or completed.", "已撤销的任务不能再改状态。");
  }
  c.reply({{"ok", true}, {"task", task}});
}

void set_task_status(Ctx& c) {
  auto rq = read_request<contract::SetTaskStatusRequest>(c);
  if (!rq) return;
  // Passes sets_status = true, so this route is the one that gets 409 for a dismissed task.
  change_task(c, rq->botId, rq->threadId, true, [&](json& t) { t["status"] = rq->status; });
}

void patch_task(Ctx& c) {
  auto rq = read_request<contract::PatchTaskRequest>(c);
  if (!rq) return;
  change_task(c, rq->botId, rq->threadId, false, [&](json& t) {
    // Only `pinned` can be patched. A request without it still saves the task unchanged and
    // answers it.
    if (rq->pinned) t["pinned"] = *rq->pinned;
  });
}

void delete_task(Ctx& c) {
  auto rq = read_request<contract::DeleteTaskRequest>(c);
  if (!rq) return;
  std::string thread = thread_of(rq->threadId);
  // When repo::delete_task reports nothing deleted, write_found ends the request and no 204 is
  // sent.
  if (!write_found(c, "task", [&](Conn& conn) {
        return repo::delete_task(conn, rq->botId, thread, c.param("id"));
      })) {
    return;
  }
  c.no_content();
}

// --- goals ---------------------------------------------------------------------

void create_goal(Ctx& c) {
  auto rq = read_request<contract::CreateGoalRequest>(c);
  if (!rq) return;
  // titleZh falls back to the English title, and nextAction falls back to "". Every new goal
  // starts as "active" with a server-side creation time.
  json goal = {{"id", new_id("goal_")},
               {"title", rq->title},
               {"titleZh", rq->titleZh.value_or(rq->title)},
               {"status", "active"},
               {"nextAction", rq->nextAction.value_or("")},
               {"createdAt", iso_time(now_ms())}};
  // botId is written only when given, so a stored goal may carry no bot at all.
  if (rq->botId) goal["botId"] = *rq->botId;
  if (!write_or_500(c, [&](Conn& conn) {
        store::save_record(conn, "goal", goal);
        return true;
      })) {
    return;
  }
  c.reply({{"goal", goal}});
}

// --- workers and coding jobs ------------------------------------------------------

void start_worker(Ctx& c) {
  auto rq = read_request<contract::StartWorkerRequest>(c);
  if (!rq) return;
  const std::string& instructions = rq->instructions;
  std::string title = rq->title.value_or("");
  json worker;
  // The bot comes from the path, not the body. When it is unknown, the callback returns false and
  // write_found ends the request for "bot".
  if (!write_found(c, "bot", [&](Conn& conn) {
        if (!store::bot(conn, c.param("id"))) return false;
        // A worker started this way always runs in the bot's main thread.
        worker = WorkerPool::create(conn, c.param("id"), "main", instructions);
        // The worker record is written a second time, only when a title was given, so that the
        // title is clipped to 80 characters.
        if (!title.empty()) {
          worker["title"] = store::clip(title, 80);
          store::save_record(conn, "worker", worker);
        }
        return true;
      })) {
    return;
  }
  // The worker is started only after the write has succeeded, so it never runs without a stored
  // record.
  c.app.workers->run(c.app, worker);
  c.reply({{"worker", worker}});
}

// A coding job runs as a background worker until the bot has a computer to work in;
// its status follows the worker's.
json job_view(Conn& conn, const repo::CodingJob& j) {
  json job = j.job;
  // A job stored without a status is read as "queued".
  std::string stored = job.value("status", "queued");
  auto w = store::record(conn, "worker", j.worker_id);
  // A job stored as "cancelled" keeps that status whatever its worker reports. Otherwise the
  // worker's status is translated: for example, a "done" worker shows as "no_changes" and a
  // "stopped" one as "cancelled". A worker status not listed here leaves the stored status as it
  // was.
  if (w && stored != "cancelled") {
    std::string ws = w->value("status", "");
    if (ws == "queued") job["status"] = "queued";
    if (ws == "running") job["status"] = "working";
    if (ws == "done") job["status"] = "no_changes";
    if (ws == "failed") job["status"] = "failed";
    if (ws == "stopped") job["status"] = "cancelled";
    if (w->contains("error")) job["error"] = (*w)["error"];
  }
  // Milestones are reduced to their text, and updatedAt takes the worker's finish time. Both
  // happen even for a cancelled job, as long as its worker record exists.
  if (w) {
    json ms = json::array();
    for (const auto& m : w->value("milestones", json::array())) {
      ms.push_back({{"text", m.value("text", "")}});
    }
    job["milestones"] = ms;
    if (w->contains("finishedAt")) job["updatedAt"] = (*w)["finishedAt"];
  }
  return job;
}

// A job counts as active only in one of these five statuses. Any other value, including a missing
// one, "no_changes", "failed" and "cancelled", counts as finished.
bool job_active(const json& job) {
  std::string s = job.value("status", "");
  return s == "queued" || s == "cloning" || s == "working" || s == "awaiting_approval" ||
         s == "opening_pr";
}

void start_coding_job(Ctx& c) {
  auto rq = read_request<contract::StartCodingJobRequest>(c);
  if (!rq) return;
  const std::string& bot = rq->botId;
  const std::string& task = rq->task;
  std::string repo_name = rq->repo.value_or("");
  // With no title given, the title is the task text clipped to 80 characters.
  std::string title = rq->title.value_or(store::clip(task, 80));
  json worker, job;
  bool missing = false;
  if (!write_or_500(c, [&](Conn& conn) {
        if (!store::bot(conn, bot)) {
          missing = true;
          return false;
        }
        // The worker's instructions are the task text itself, and it works in the main thread.
        worker = WorkerPool::create(conn, bot, "main", task);
        job = {{"id", new_id("cj_")},   {"botId", bot},          {"repo", repo_name},
               {"status", "queued"},    {"title", title},        {"task", task},
               {"milestones", json::array()}, {"updatedAt", iso_time(now_ms())}};
        // Stores the job together with its worker's id. job_view and cancel_coding_job later
        // follow that id to the worker record.
        repo::save_coding_job(conn, job, worker["id"]);
        return true;
      }) &&
      !missing) {
    return;
  }
  if (missing) return c.bad_field("botId", "names no bot of this workspace", "不是这个工作区的 Bot");
  // As with start_worker, the worker starts only after the write succeeds. The reply is the job as
  // built, still "queued".
  c.app.workers->run(c.app, worker);
  c.reply({{"job", job}});
}

void coding_jobs(Ctx& c) {
  json out = json::array();
  if (!read_or_500(c, [&](Conn& conn) {
        // Each job goes through job_view, so listed statuses follow the live worker rather than
        // the stored value.
        for (const auto& j : repo::coding_jobs(conn)) out.push_back(job_view(conn, j));
      })) {
    return;
  }
  c.reply({{"jobs", out}});
}

void cancel_coding_job(Ctx& c) {
  std::optional<repo::CodingJob> job;
  bool finished = false;
  if (!write_found(c, "coding job", [&](Conn& conn) {
        job = repo::coding_job(conn, c.param("id"));
        if (!job) return false;
        // Activity is judged on the worker-derived view. A job whose worker has already finished
        // therefore gets 409, even if its stored status still says "queued".
        if (!job_active(job_view(conn, *job))) {
          finished = true;
          return true;
        }
        // Stores "cancelled" first, and job_view keeps that status from then on whatever the
        // worker reports.
        job->job["status"] = "cancelled";
        job->job["updatedAt"] = iso_time(now_ms());
        repo::save_coding_job(conn, job->job, job->worker_id);
        return true;
      })) {
    return;
  }
  if (finished) return c.conflict("This coding job has already finished.", "这个编码任务已经结束了。");
  // The worker is stopped only after the write has succeeded. By this point `job` is always set,
  // because the not-found path returned earlier.
  c.app.workers->stop(job->worker_id);
  c.reply({{"ok", true}});
}

// --- runs ------------------------------------------------------------------------

void bot_runs(Ctx& c) {
  // Runs come in pages of 50 by default, with at most 200 per page.
  auto page = page_query(c, 50, 200);
  if (!page) return;
  Page got;
  bool known = false;
  if (!read_or_500(c, [&](Conn& conn) {
        // Checks the bot first, so an unknown bot gets 404 instead of an empty list.
        known = store::bot(conn, c.param("id")).has_value();
        if (known) got = repo::bot_runs(conn, c.param("id"), *page);
      })) {
    return;
  }
  if (!known) return c.not_found("bot");
  json out = json::array();
  for (auto& r : got.items) out.push_back(std::move(r));
  json reply = {{"runs", std::move(out)}};
  // Adds nextCursor only when more runs remain; passing it back as `cursor` gives the next page.
  add_next_cursor(reply, got);
  c.reply(reply);
}

void run_detail(Ctx& c) {
  std::optional<json> run;
  if (!read_or_500(c, [&](Conn& conn) { run = repo::run(conn, c.param("id")); })) return;
  if (!run) return c.not_found("run");
  c.reply({{"run", *run}});
}

// Asks the bot again what started a run, in the same thread and mode; answers once the
// new run has finished. The new run names the one it replays.
void replay_run(Ctx& c) {
  // Reads the body only so that a malformed one is refused. Its content is not used.
  if (!c.body()) return;
  std::optional<json> run;
  if (!read_or_500(c, [&](Conn& conn) { run = repo::run(conn, c.param("id")); })) return;
  if (!run) return c.not_found("run");
  if ((*run)["status"] == "running") {
    return c.conflict("This run is still going; replay it once it has ended.",
                      "这次运行还没结束，结束后再重放。");
  }
  std::string text = (*run)["userText"];
  // A request text that is empty or made only of spaces, tabs and line breaks cannot be replayed,
  // and gets 409.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    return c.conflict("This run has no request to replay.", "这次运行没有可以重放的请求。");
  }
  TurnRequest rq;
  rq.bot_id = (*run)["botId"];
  rq.thread_id = (*run)["threadId"];
  rq.mode = (*run)["mode"];
  rq.text = text;
  // The callback passed to run_turn returns true for each json it receives and does nothing else
  // with it.
  auto out = run_turn(c.app, rq, [](const json&) { return true; });
  if (!out) return c.server_error(out.error());
  // The replay's run id is the id of the turn's reply message, or "" when the message has none.
  std::string replay_id = out->message.value("id", "");
  // Marked once the turn has stored its reply for the last time.
  if (!write_or_500(c, [&](Conn& conn) {
        repo::mark_replay(conn, replay_id, c.param("id"));
        return true;
      })) {
    return;
  }
  // A failed turn is still linked to the run it replays before the error goes out. The error's
  // status defaults to 502, and its code, message and messageZh have defaults too.
  if (out->failed) {
    const json& err = out->error;
    return c.error(err.value("status", 502), err.value("code", "error"),
                   err.value("message", "The replay failed."), err.value("messageZh", "重放失败。"));
  }
  c.reply({{"ok", true}, {"runId", replay_id}});
}

// --- journal ---------------------------------------------------------------------

// "YYYY-MM-DD" → the UTC midnight that starts it, in Unix ms.
std::optional<int64_t> day_start(const std::string& text) {
  // The length and dash checks come before strptime, so forms strptime would otherwise accept,
  // such as a one-digit month (9 characters), are refused.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%Y-%m-%d", &tm);
  // Any characters left after the parsed date are refused.
  if (!end || *end) return std::nullopt;
  std::tm check = tm;
  int64_t t = timegm(&check);
  // timegm normalises out-of-range days. Day 31 in a 30-day month rolls over to day 1 of the next
  // month, so a changed day or month shows that the date did not exist.
  if (check.tm_mday != tm.tm_mday || check.tm_mon != tm.tm_mon) return std::nullopt;
  return t * 1000;
}

json journal_entry(const repo::Reply& r, const std::string& bot_name) {
  int attempted = 0, succeeded = 0, failed = 0;
  // Every step counts as attempted. "done" counts as succeeded, and "error" or "failed" count as
  // failed; any other step status counts only as attempted.
  for (const auto& s : r.data.value("steps", json::array())) {
    ++attempted;
    std::string st = s.value("status", "");
    if (st == "done") ++succeeded;
    if (st == "error" || st == "failed") ++failed;
  }
  json summary = r.data.value("summary", json::object());
  std::string outcome = summary.is_object() ? summary.value("outcome", "") : "";
  bool waiting = r.data.contains("approval") && r.data["approval"].is_object() &&
                 r.data["approval"].value("status", "") == "pending";
  // Outcomes are decided in order: the summary's own outcome first, then the reply's status
  // overrides it ("stopped" stays, "error" becomes "failed"), and only when still empty is one
  // derived from the steps.
  if (r.status == "stopped") outcome = "stopped";
  if (r.status == "error") outcome = "failed";
  if (outcome.empty()) {
    // A pending approval wins over the step counts. For example, 2 done and 1 failed gives
    // "partial", 0 done and 1 failed gives "failed", and no failures gives "completed", even with
    // zero steps.
    outcome = waiting ? "waiting" : failed > 0 ? (succeeded > 0 ? "partial" : "failed") : "completed";
  }
  // Uses the summary's title, or the reply text when there is none, clipped to 240 characters.
  std::string text = summary.is_object() ? summary.value("title", "") : "";
  if (text.empty()) text = r.text;
  json e = {{"id", r.id},          {"outcome", outcome},     {"botId", r.bot_id},
            {"botName", bot_name}, {"createdAt", iso_time(r.created_at)},
            {"summary", store::clip(text, 240)},
            {"attempted", attempted}, {"succeeded", succeeded}, {"failed", failed}};
  // Failed and partial entries suggest a retry, and waiting ones an answer. Other outcomes carry
  // no nextAction.
  if (outcome == "failed" || outcome == "partial") e["nextAction"] = "retry";
  if (outcome == "waiting") e["nextAction"] = "answer";
  return e;
}

void journal(Ctx& c) {
  // A missing or malformed day is refused with 400.
  auto from = day_start(c.query("day"));
  if (!from) return c.bad_field("day", "must be a date as YYYY-MM-DD", "必须是 YYYY-MM-DD 格式的日期");
  json entries = json::array();
  json counts = {{"completed", 0}, {"partial", 0}, {"failed", 0}, {"waiting", 0}};
  if (!read_or_500(c, [&](Conn& conn) {
        std::map<std::string, std::string> names;
        // The window starts at the day's UTC midnight and spans 86,400,000 ms, which is 24 hours.
        for (auto& r : repo::replies_between(conn, *from, *from + 86'400'000)) {
          // Task outcomes: replies that worked through steps or reported an outcome.
          if (r.data.value("steps", json::array()).empty() && !r.data.contains("summary")) continue;
          // Bot names are looked up once per bot within a request. An unknown bot, or one without
          // a name, shows its id as the name.
          if (!names.count(r.bot_id)) {
            auto b = store::bot(conn, r.bot_id);
            names[r.bot_id] = b ? b->value("name", r.bot_id) : r.bot_id;
          }
          json e = journal_entry(r, names[r.bot_id]);
          std::string o = e["outcome"];
          // Only the four outcomes preset in counts are tallied. "stopped", or any other outcome a
          // summary reports, still appears in entries but is not counted.
          if (counts.contains(o)) counts[o] = counts[o].get<int>() + 1;
          entries.push_back(std::move(e));
        }
      })) {
    return;
  }
  c.reply({{"entries", entries}, {"counts", counts}});
}

// --- approval rules, proposals, audit ---------------------------------------------

std::string actor_of(Ctx& c, Conn& conn) { return gov::actor_name(conn, c.session->user_id); }

void approval_rules_list(Ctx& c) {
  json out = json::array();
  if (!read_or_500(c, [&](Conn& conn) {
        // An empty botId query is passed to gov::rules as is.
        for (auto& r : gov::rules(conn, c.query("botId"))) out.push_back(std::move(r));
      })) {
    return;
  }
  c.reply({{"rules", out}});
}

void revoke_rule(Ctx& c) {
  if (!write_found(c, "rule", [&](Conn& conn) {
        // The revocation and its audit entry are written in the same write. An unknown rule id
        // ends the request as not found for "rule".
        auto rule = gov::revoke_rule(conn, c.param("id"), now_ms());
        if (!rule) return false;
        gov::append_audit(conn, {"approval_always_revoked",
                                 "Rule revoked: " + rule->value("title", std::string()),
                                 rule->value("botId", std::string()), actor_of(c, conn),
                                 c.param("id")});
        return true;
      })) {
    return;
  }
  c.no_content();
}

void audit_log(Ctx& c) {
  int limit = 200;
  // The audit list defaults to 200 entries. At most 5 digits are accepted, so std::stoi cannot
  // overflow. For example, "99999" is capped to 1000, while "0" or "abc" get 400.
  if (c.has_query("limit") && !c.query("limit").empty()) {
    const std::string& t = c.query("limit");
    bool digits = t.size() <= 5 && std::all_of(t.begin(), t.end(), ::isdigit);
    limit = digits ? std::stoi(t) : 0;
    if (limit < 1) return c.bad_field("limit", "must be a whole number from 1", "必须是不小于 1 的整数");
    limit = std::min(limit, 1000);
  }
  json out = json::array();
  if (!read_or_500(c, [&](Conn& conn) {
        // Each filter may be empty and is passed to gov::audit as given.
        for (auto& e : gov::audit(conn, limit, c.query("botId"), c.query("approvalId"))) {
          out.push_back(std::move(e));
        }
      })) {
    return;
  }
  c.reply({{"entries", out}});
}

void propose_rule(Ctx& c) {
  auto rq = read_request<contract::ProposeAllowRuleRequest>(c);
  if (!rq) return;
  const std::string& bot = rq->botId;
  // A new proposal starts as "pending". Both action and kind take the requested kind, and summary
  // repeats the title.
  json p = {{"id", new_id("arp_")}, {"botId", bot},        {"status", "pending"},
            {"action", rq->kind},   {"kind", rq->kind},    {"title", rq->title},
            {"summary", rq->title}};
  if (rq->titleZh) p["titleZh"] = *rq->titleZh;
  if (rq->detail) p["detail"] = *rq->detail;
  if (rq->detailZh) p["detailZh"] = *rq->detailZh;
  bool missing = false;
  // Uses the same missing-bot pattern as create_task: the flag turns a false callback result into
  // 400 on botId.
  if (!write_or_500(c, [&](Conn& conn) {
        if (!store::bot(conn, bot)) {
          missing = true;
          return false;
        }
        gov::save_proposal(conn, p);
        return true;
      }) &&
      !missing) {
    return;
  }
  if (missing) return c.bad_field("botId", "names no bot of this workspace", "不是这个工作区的 Bot");
  c.reply({{"proposal", p}});
}

void decide_proposal(Ctx& c, bool confirm) {
  bool decided = false;
  if (!write_found(c, "proposal", [&](Conn& conn) {
        auto p = gov::proposal(conn, c.param("id"));
        if (!p) return false;
        // A proposal that is no longer pending is left unchanged and answered with 409.
        if ((*p)["status"] != "pending") {
          decided = true;
          return true;
        }
        (*p)["status"] = confirm ? "confirmed" : "rejected";
        gov::save_proposal(conn, *p);
        std::string actor = actor_of(c, conn);
        if (confirm) {
          // The rule takes the proposal's id, bot and title. Optional text fields and kind are
          // copied only when present.
          json rule = {{"id", (*p)["id"]}, {"botId", (*p)["botId"]}, {"title", (*p)["title"]}};
          for (const char* k : {"titleZh", "detail", "detailZh", "kind"}) {
            if (p->contains(k)) rule[k] = (*p)[k];
          }
          // The rule is stored with the match key approval_rules::match_key derives from the
          // proposal.
          gov::insert_rule(conn, rule, approval_rules::match_key(*p));
        }
        // Both outcomes are audited within the same write, with an empty target id.
        gov::append_audit(conn, {confirm ? "approval_always_allowed" : "allow_rule_rejected",
                                 (confirm ? "Always allowed: " : "Rule proposal rejected: ") +
                                     (*p)["title"].get<std::string>(),
                                 (*p)["botId"], actor, ""});
        return true;
      })) {
    return;
  }
  if (decided) return c.conflict("This proposal was already decided.", "这个提议已经决定了。");
  c.reply({{"ok", true}});
}

void list_proposals(Ctx& c) {
  json out = json::array();
  if (!read_or_500(c, [&](Conn& conn) {
        for (auto& p : gov::proposals(conn, c.query("botId"))) out.push_back(std::move(p));
      })) {
    return;
  }
  c.reply({{"proposals", out}});
}

json governance_of(Conn& conn) {
  // Approval settings are a single record with id "workspace". The defaults (no approvers, no
  // kinds, no delegation) apply field by field for anything not stored.
  auto g = store::record(conn, "governance", "workspace");
  json out = {{"approverIds", json::array()}, {"requireApprovalFor", json::array()},
              {"delegation", false}};
  if (g) {
    for (const char* k : {"approverIds", "requireApprovalFor", "delegation"}) {
      if (g->contains(k)) out[k] = (*g)[k];
    }
  }
  return out;
}

void save_governance(Ctx& c) {
  auto rq = read_request<contract::SaveGovernanceRequest>(c);
  if (!rq) return;
  const auto& approvers = rq->approverIds;
  const auto& kinds = rq->requireApprovalFor;
  const auto& delegation = rq->delegation;
  json g;
  if (!write_or_500(c, [&](Conn& conn) {
        // Each field is replaced only when the request carries it. For example, a request with
        // only delegation keeps the stored approvers and kinds.
        g = governance_of(conn);
        if (approvers) g["approverIds"] = *approvers;
        if (kinds) g["requireApprovalFor"] = *kinds;
        if (delegation) g["delegation"] = *delegation;
        json rec = g;
        // The record id is added only to the stored copy, so the reply carries the settings
        // without it.
        rec["id"] = "workspace";
        store::save_record(conn, "governance", rec);
        // Every save is audited, whether or not any value changed.
        gov::append_audit(conn, {"governance_saved", "Approval settings changed", "",
                                 actor_of(c, conn), ""});
        return true;
      })) {
    return;
  }
  c.reply({{"governance", g}});
}

void register_oversight(RouteTable& t) {
  // Every oversight route needs a signed-in session.
  t.add("tasks", "GET", "/v1/tasks", Access::Session, list_tasks);
  t.add("createTask", "POST", "/v1/tasks", Access::Session, create_task);
  t.add("patchTask", "PATCH", "/v1/tasks/{id}", Access::Session, patch_task);
  t.add("setTaskStatus", "POST", "/v1/tasks/{id}/status", Access::Session, set_task_status);
  t.add("deleteTask", "DELETE", "/v1/tasks/{id}", Access::Session, delete_task);
  t.add("createGoal", "POST", "/v1/goals", Access::Session, create_goal);
  t.add("startWorker", "POST", "/v1/bots/{id}/workers", Access::Session, start_worker);
  t.add("startCodingJob", "POST", "/v1/coding/jobs", Access::Session, start_coding_job);
  t.add("codingJobs", "GET", "/v1/coding/jobs", Access::Session, coding_jobs);
  t.add("cancelCodingJob", "POST", "/v1/coding/jobs/{id}/cancel", Access::Session,
        cancel_coding_job);
  t.add("botRuns", "GET", "/v1/bots/{id}/runs", Access::Session, bot_runs);
  t.add("runDetail", "GET", "/v1/runs/{id}", Access::Session, run_detail);
  t.add("replayRun", "POST", "/v1/runs/{id}/replay", Access::Session, replay_run);
  t.add("journal", "GET", "/v1/journal", Access::Session, journal);
  t.add("approvalRules", "GET", "/v1/approval-rules", Access::Session, approval_rules_list);
  t.add("revokeApprovalRule", "DELETE", "/v1/approvals/{id}/allow-rule", Access::Session,
        revoke_rule);
  t.add("auditLog", "GET", "/v1/audit", Access::Session, audit_log);
  t.add("proposeAllowRule", "POST", "/v1/allow-rule-proposals", Access::Session, propose_rule);
  t.add("allowRuleProposals", "GET", "/v1/allow-rule-proposals", Access::Session, list_proposals);
  // Confirm and reject share decide_proposal and differ only in the flag.
  t.add("confirmAllowRule", "POST", "/v1/allow-rule-proposals/{id}/confirm", Access::Session,
        [](Ctx& c) { decide_proposal(c, true); });
  t.add("rejectAllowRule", "POST", "/v1/allow-rule-proposals/{id}/reject", Access::Session,
        [](Ctx& c) { decide_proposal(c, false); });
  // Answers the settings merged with their defaults, even when nothing has been saved yet.
  t.add("governance", "GET", "/v1/governance", Access::Session, [](Ctx& c) {
    json g;
    if (!read_or_500(c, [&](Conn& conn) { g = governance_of(conn); })) return;
    c.reply({{"governance", g}});
  });
  t.add("saveGovernance", "PUT", "/v1/governance", Access::Session, save_governance);
}

}  // namespace

MORVEX_ROUTE_AREA("oversight", register_oversight);

}  // namespace morvex::service
