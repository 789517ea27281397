// Routines: create, edit, pause and resume, start now, their runs, upcoming due times,
// the webhook secret, and the signed hook URL itself.
#include "core/routines.h"

#include <iostream>

#include "contract/requests.gen.h"
#include "core/ids.h"
#include "core/repo/oversight.h"
#include "core/repo/routines.h"
#include "core/schedule/signature.h"
#include "routes/area.h"
#include "routes/paging.h"

namespace morvex::service {

namespace {

namespace repo = ::morvex::service::repo::routines;
using routines::clock_now;

// Throws a 503 HttpError instead of returning when the app has no scheduler.
routines::Scheduler& scheduler(Ctx& c) {
  if (!c.app.scheduler) {
    throw HttpError(503, "unavailable", "The scheduler is not running.", "调度器没有运行。");
  }
  return *c.app.scheduler;
}

// Built from the request's own origin, so the URL names the host the caller used.
std::string hook_url(Ctx& c, const std::string& id) {
  return c.origin() + "/v1/hooks/routines/" + id;
}

// A routine without a "trigger" object, or with any other type, is not a webhook.
bool is_webhook(const json& routine) {
  return routine.contains("trigger") && routine["trigger"].value("type", "") == "webhook";
}

// Reads a routine or answers 404; nothing then.
std::optional<repo::Stored> load(Ctx& c, const std::string& id) {
  std::optional<repo::Stored> s;
  if (!read_or_500(c, [&](Conn& conn) { s = repo::find(conn, id); })) return std::nullopt;
  if (!s) c.not_found("routine");
  return s;
}

void create_routine(Ctx& c) {
  auto rq = read_request<contract::CreateRoutineRequest>(c);
  if (!rq) return;
  const std::string& bot_id = rq->botId;
  // The bot is named first, so an unknown one is reported before the rest of the body.
  bool bot_known = false;
  if (!read_or_500(c, [&](Conn& conn) { bot_known = store::bot(conn, bot_id).has_value(); })) {
    return;
  }
  if (!bot_known) {
    return c.bad_field("botId", "names no bot of this workspace", "不是这个工作区的 Bot");
  }
  // check gets nullptr as the stored routine, where patch_routine passes the stored one; its
  // result supplies the routine JSON and next_run_at.
  auto checked = routines::check({rq->title, rq->titleZh, rq->prompt, rq->status, rq->runAs,
                                  rq->cron, rq->timezone, rq->trigger},
                                 nullptr, clock_now());
  json routine = checked.routine;
  routine["id"] = new_id("rt_");
  routine["botId"] = bot_id;
  std::string secret;
  // Only webhook routines get a secret, sealed before the write so only the sealed text reaches
  // repo::insert.
  if (is_webhook(routine)) secret = routines::new_secret();
  std::string sealed = secret.empty() ? "" : scheduler(c).secrets().seal(secret);
  bool bot_missing = false;
  if (!write_or_500(c, [&](Conn& conn) {
        // The bot is looked up again inside the write, since it may have been removed after the
        // first read; the lambda then returns false and bot_missing turns that into the same 400
        // instead of a plain return.
        if (!store::bot(conn, bot_id)) {
          bot_missing = true;
          return false;
        }
        repo::insert(conn, routine, checked.next_run_at, sealed);
        return true;
      }) &&
      !bot_missing) {
    return;
  }
  if (bot_missing) {
    return c.bad_field("botId", "names no bot of this workspace", "不是这个工作区的 Bot");
  }
  // The scheduler is woken only after the insert committed.
  scheduler(c).wake();
  if (checked.next_run_at) routine["nextRunAt"] = iso_time(*checked.next_run_at);
  json out = {{"routine", routine}};
  // The secret is shown here once; only its sealed form is kept.
  if (!secret.empty()) out["webhook"] = {{"url", hook_url(c, routine["id"])}, {"secret", secret}};
  c.reply(out);
}

void patch_routine(Ctx& c) {
  auto rq = read_request<contract::PatchRoutineRequest>(c);
  if (!rq) return;
  auto stored = load(c, c.param("id"));
  if (!stored) return;
  auto checked = routines::check({rq->title, rq->titleZh, rq->prompt, rq->status, rq->runAs,
                                  rq->cron, rq->timezone, rq->trigger},
                                 &stored->routine, clock_now());
  std::string secret;
  // A secret is minted only when the patched routine is a webhook with none stored; a routine
  // keeping its secret gets no webhook block in the reply.
  if (is_webhook(checked.routine) && stored->secret.empty()) secret = routines::new_secret();
  std::string sealed = secret.empty() ? "" : scheduler(c).secrets().seal(secret);
  if (!write_found(c, "routine", [&](Conn& conn) {
        if (!repo::update(conn, checked.routine, checked.next_run_at)) return false;
        if (!sealed.empty()) repo::set_secret(conn, c.param("id"), sealed);
        return true;
      })) {
    return;
  }
  scheduler(c).wake();
  json routine = checked.routine;
  // Erased first so a stored nextRunAt does not survive when the new schedule has no next time.
  routine.erase("nextRunAt");
  if (checked.next_run_at) routine["nextRunAt"] = iso_time(*checked.next_run_at);
  json out = {{"routine", routine}};
  if (!secret.empty()) out["webhook"] = {{"url", hook_url(c, c.param("id"))}, {"secret", secret}};
  c.reply(out);
}

void set_status(Ctx& c, const char* status) {
  json routine;
  if (!write_found(c, "routine", [&](Conn& conn) {
        auto s = repo::find(conn, c.param("id"));
        if (!s) return false;
        routine = s->routine;
        routine["status"] = status;
        // The next due time is recomputed with the new status, in the same write as the find, and
        // the reply carries it instead of the stored value.
        auto next = routines::next_due(routine, clock_now());
        repo::update(conn, routine, next);
        routine.erase("nextRunAt");
        if (next) routine["nextRunAt"] = iso_time(*next);
        return true;
      })) {
    return;
  }
  scheduler(c).wake();
  c.reply({{"routine", routine}});
}

void list_routines(Ctx& c) {
  auto page = page_query(c, 100, 200);
  if (!page) return;
  Page got;
  if (!read_or_500(c, [&](Conn& conn) { got = repo::page(conn, c.query("botId"), *page); })) {
    return;
  }
  json out = json::array();
  for (auto& r : got.items) out.push_back(std::move(r));
  json reply = {{"routines", std::move(out)}};
  add_next_cursor(reply, got);
  c.reply(reply);
}

void delete_routine(Ctx& c) {
  if (!write_found(c, "routine", [&](Conn& conn) { return repo::remove(conn, c.param("id")); })) {
    return;
  }
  scheduler(c).wake();
  c.no_content();
}

void run_routine(Ctx& c) {
  if (!load(c, c.param("id"))) return;
  auto run = scheduler(c).start_run(c.param("id"), "manual");
  if (!run) return c.not_found("routine");
  (*run)["startedAt"] = iso_time((*run)["startedMs"].get<int64_t>());
  run->erase("startedMs");
  c.reply({{"ok", true}, {"run", *run}});
}

void routine_runs(Ctx& c) {
  // Default 20; an empty limit keeps it. A given limit must be one to four digits: "0", "-5",
  // "12345" and "abc" all become 0 and get 400, while "500" passes and is capped to 200. The
  // length bound keeps std::stoi within int.
  int limit = 20;
  if (c.has_query("limit") && !c.query("limit").empty()) {
    const std::string& t = c.query("limit");
    bool digits = t.size() <= 4 && std::all_of(t.begin(), t.end(), ::isdigit);
    limit = digits ? std::stoi(t) : 0;
    if (limit < 1) {
      return c.bad_field("limit", "must be a whole number from 1", "必须是不小于 1 的整数");
    }
    limit = std::min(limit, 200);
  }
  // The limit is checked before the routine, so a bad limit is reported even for an unknown id.
  if (!load(c, c.param("id"))) return;
  json out = json::array();
  if (!read_or_500(c, [&](Conn& conn) {
        for (auto& r : repo::runs(conn, c.param("id"), limit)) out.push_back(std::move(r));
      })) {
    return;
  }
  c.reply({{"runs", out}});
}

void cancel_run(Ctx& c) {
  switch (scheduler(c).cancel_run(c.param("id"), c.param("runId"))) {
    case routines::Scheduler::Cancel::Cancelled:
      return c.reply({{"ok", true}});
    case routines::Scheduler::Cancel::NotActive:
      return c.conflict("This run has already finished.", "这次运行已经结束了。");
    case routines::Scheduler::Cancel::NotFound:
      return c.not_found("run");
  }
}

void next_runs(Ctx& c) {
  auto stored = load(c, c.param("id"));
  if (!stored) return;
  json out = json::array();
  // The next five due times from now, as ISO strings.
  for (int64_t at : routines::upcoming(stored->routine, clock_now(), 5)) out.push_back(iso_time(at));
  c.reply({{"next", out}});
}

void rotate_secret(Ctx& c) {
  auto rq = read_request<contract::RotateRoutineWebhookSecretRequest>(c);
  if (!rq) return;
  const auto& given = rq->secret;
  auto stored = load(c, c.param("id"));
  if (!stored) return;
  if (!is_webhook(stored->routine)) {
    return c.conflict("Only webhook routines have a signing secret.", "只有 Webhook 任务有签名密钥。");
  }
  // A secret given in the body is used as is, otherwise a fresh one is made; only its sealed form
  // is stored and the plain secret is returned this once.
  std::string secret = given.value_or(routines::new_secret());
  std::string sealed = scheduler(c).secrets().seal(secret);
  if (!write_found(c, "routine",
                   [&](Conn& conn) { return repo::set_secret(conn, c.param("id"), sealed); })) {
    return;
  }
  c.reply({{"webhook", {{"url", hook_url(c, c.param("id"))}, {"secret", secret}}}});
}

// The hook URL: a signed call starts a run. Anything unsigned, badly signed or aimed at
// a routine that is not a webhook gets the same 401 and runs nothing.
void hook(Ctx& c) {
  std::optional<repo::Stored> stored;
  if (!read_or_500(c, [&](Conn& conn) { stored = repo::find(conn, c.param("id")); })) return;
  std::string why = "no such webhook routine";
  std::optional<std::string> secret;
  // The stored secret is opened only for webhook routines; if opening yields nothing, ok stays
  // false and the caller gets the same 401.
  if (stored && is_webhook(stored->routine)) secret = scheduler(c).secrets().open(stored->secret);
  // verify_hook gets the trigger's format (default "generic"), a header reader over this request,
  // the raw body and the clock divided by 1000, and writes its reason into why.
  bool ok = secret && schedule::verify_hook(
                          stored->routine["trigger"].value("format", "generic"), *secret,
                          [&](const std::string& h) { return c.req.get_header_value(h.c_str()); },
                          c.req.body, clock_now() / 1000, &why);
  if (!ok) {
    // The reason goes to stderr unless quiet; the caller sees only the generic 401.
    if (!c.app.options.quiet) std::cerr << "routines: hook call refused: " << why << "\n";
    return c.error(401, "bad_signature", "The call is not signed with this hook's secret.",
                   "这次调用没有用这个 Webhook 的密钥签名。");
  }
  // The paused check follows the signature check, so an unsigned caller cannot tell paused from
  // active.
  if (stored->routine.value("status", "") != "active") {
    return c.conflict("This routine is paused.", "这个任务已暂停。");
  }
  // Parsed without exceptions: a non-JSON body comes back discarded and is passed on as text
  // clipped by store::clip to 4000.
  json payload = json::parse(c.req.body, nullptr, false);
  if (payload.is_discarded()) payload = store::clip(c.req.body, 4000);
  auto run = scheduler(c).start_run(c.param("id"), "webhook", payload);
  if (!run) return c.not_found("routine");
  c.reply({{"ok", true}, {"runId", (*run)["id"]}}, 202);
}

void resume_run(Ctx& c) {
  // Only the scheduler can resume; when it declines, both routine runs and oversight runs are
  // searched to choose 404 for an unknown id or 409 for a known run.
  if (scheduler(c).resume_run(c.param("id"))) return c.reply({{"ok", true}});
  // A bot's own turns are runs too; they end on their own and cannot be picked up again.
  bool known = false;
  if (!read_or_500(c, [&](Conn& conn) {
        known = repo::find_run(conn, c.param("id")).has_value() ||
                ::morvex::service::repo::oversight::run(conn, c.param("id")).has_value();
      })) {
    return;
  }
  if (!known) return c.not_found("run");
  c.conflict("Only an interrupted run can be resumed.", "只有被中断的运行可以继续。");
}

void register_routines(RouteTable& t) {
  t.add("createRoutine", "POST", "/v1/routines", Access::Session, create_routine);
  t.add("routines", "GET", "/v1/routines", Access::Session, list_routines);
  t.add("patchRoutine", "PATCH", "/v1/routines/{id}", Access::Session, patch_routine);
  t.add("deleteRoutine", "DELETE", "/v1/routines/{id}", Access::Session, delete_routine);
  t.add("pauseRoutine", "POST", "/v1/routines/{id}/pause", Access::Session,
        [](Ctx& c) { set_status(c, "paused"); });
  t.add("resumeRoutine", "POST", "/v1/routines/{id}/resume", Access::Session,
        [](Ctx& c) { set_status(c, "active"); });
  t.add("runRoutine", "POST", "/v1/routines/{id}/run", Access::Session, run_routine);
  t.add("routineRuns", "GET", "/v1/routines/{id}/runs", Access::Session, routine_runs);
  t.add("cancelRoutineRun", "POST", "/v1/routines/{id}/runs/{runId}/cancel", Access::Session,
        cancel_run);
  t.add("routineNextRuns", "GET", "/v1/routines/{id}/next", Access::Session, next_runs);
  t.add("rotateRoutineWebhookSecret", "POST", "/v1/routines/{id}/webhook-secret",
        Access::Session, rotate_secret);
  // The only Public route here; the signature check in hook stands in for a session.
  t.add("routineHook", "POST", "/v1/hooks/routines/{id}", Access::Public, hook);
  t.add("resumeRun", "POST", "/v1/runs/{id}/resume", Access::Session, resume_run);
}

}  // namespace

MORVEX_ROUTE_AREA("routines", register_routines);

}  // namespace morvex::service
