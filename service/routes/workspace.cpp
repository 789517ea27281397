// Workspace-wide lists: search, activity, desk, goals,
// notifications, approvals and stop-all.
#include "contract/requests.gen.h"
#include "core/agent_runtime.h"
#include "core/approvals.h"
#include "core/ids.h"
#include "core/turns.h"
#include "core/workers.h"
#include "core/repo/approvals.h"
#include "core/repo/notifications.h"
#include "core/repo/workspace.h"
#include "routes/area.h"
#include "routes/paging.h"

namespace morvex::service {

namespace {

// Moves each element into a new JSON array, so an empty vector becomes an empty array.
json to_array(std::vector<json> v) {
  json a = json::array();
  for (auto& x : v) a.push_back(std::move(x));
  return a;
}

void search(Ctx& c) {
  auto page = page_query(c, 50, 200);
  if (!page) return;
  std::string q = c.query("q");
  repo::workspace::Found found;
  // An empty q skips the read, and the reply is then built from a default-constructed Found.
  if (!q.empty() &&
      !read_or_500(c, [&](Conn& conn) { found = repo::workspace::search(conn, q, *page); })) {
    return;
  }
  json reply = {{"messages", to_array(std::move(found.messages.items))},
                {"threads", to_array(std::move(found.threads))}};
  // The cursor follows the message page only; threads are not paged here.
  add_next_cursor(reply, found.messages);
  c.reply(reply);
}

void desk(Ctx& c) {
  json goals;
  if (!read_or_500(c, [&](Conn& conn) { goals = to_array(store::records(conn, "goal")); })) return;
  // Any running turn sets "now" to "Replying"; otherwise "now" is empty.
  int running = c.app.turns->running();
  json next = json::array();
  // "next" lists the titles of active goals, in the order the store returns them.
  for (auto& g : goals) {
    if (g.value("status", "") == "active") next.push_back(g.value("title", ""));
  }
  // "done" is the lastProgress of the first goal in store order, or empty when there are no goals.
  // "ideas" is fixed text.
  c.reply(
      {{"desk",
        {{"now", running > 0 ? "Replying" : ""},
         {"done", goals.empty() ? "" : goals[0].value("lastProgress", "")},
         {"next", next},
         {"ideas",
          json::array({{{"en", "Summarize what happened this week"}, {"zh", "总结这周发生了什么"}},
                       {{"en", "Plan tomorrow's priorities"}, {"zh", "规划明天的优先事项"}}})}}}});
}

void patch_goal(Ctx& c) {
  auto rq = read_request<contract::PatchGoalRequest>(c);
  if (!rq) return;
  const std::string& status = rq->status;
  if (!write_found(c, "goal", [&](Conn& conn) {
        // The whole goal record is read, its status is replaced and the record is saved back, so
        // its other fields are kept.
        auto g = store::record(conn, "goal", c.param("id"));
        if (!g) return false;
        (*g)["status"] = status;
        store::save_record(conn, "goal", *g);
        return true;
      })) {
    return;
  }
  c.no_content();
}

void notifications(Ctx& c) {
  auto page = page_query(c, 50, 200, 2);
  if (!page) return;
  bool unread = c.flag("unread");
  Page got;
  json counts;
  if (!read_or_500(c, [&](Conn& conn) {
        got = repo::notifications::list(conn, unread, *page);
        // The counts are read in the same read callback as the page.
        counts = store::notification_counts(conn);
      })) {
    return;
  }
  json reply = {{"notifications", to_array(std::move(got.items))}, {"counts", counts}};
  add_next_cursor(reply, got);
  c.reply(reply);
}

void mark_read(Ctx& c) {
  auto rq = read_request<contract::MarkNotificationsReadRequest>(c);
  if (!rq) return;
  bool all = rq->all.value_or(false);
  const auto& ids = rq->ids;
  bool by_ids = ids.has_value();
  const auto& bot_id = rq->botId;
  // threadId matters only together with botId, and "main" is used when it is absent. A threadId
  // without a botId does not count as a selector.
  std::string thread_id = rq->threadId.value_or("main");
  bool by_thread = bot_id.has_value();
  // At least one of all, ids or botId must be given. How they combine when several are given is
  // decided by repo::notifications::mark_read.
  if (!all && !by_ids && !by_thread) {
    return c.bad_request(FieldProblem{"ids", "give `ids`, or `botId` and `threadId`, or `all` true",
                                      "请提供 `ids`，或 `botId` 和 `threadId`，或将 `all` 设为 true"});
  }
  repo::notifications::ReadWhich which{all, ids, bot_id, thread_id};
  json counts;
  if (!write_or_500(c, [&](Conn& conn) {
        counts = repo::notifications::mark_read(conn, which);
        return true;
      })) {
    return;
  }
  c.reply({{"counts", counts}});
}

void approvals(Ctx& c) {
  // An absent or empty status means "pending". "all" is passed on to the store as the status.
  std::string status = c.has_query("status") ? c.query("status") : "pending";
  if (status.empty()) status = "pending";
  if (status != "pending" && status != "approved" && status != "rejected" && status != "expired" &&
      status != "all") {
    return c.bad_field("status", "must be pending, approved, rejected, expired or all",
                       "只能是 pending、approved、rejected、expired 或 all");
  }
  // Approvals whose time ran out are marked expired before the list is read.
  bool due = false;
  // The due check is a read, so a plain listing writes only when at least one approval has run out
  // of time.
  if (!read_or_500(c, [&](Conn& conn) { due = repo::approvals::any_due(conn, now_ms()); })) {
    return;
  }
  // The sweep runs in its own write before the list is read, so approvals that just ran out
  // already show their expired status.
  if (due && !write_or_500(c, [&](Conn& conn) {
        repo::approvals::sweep(conn, now_ms());
        return true;
      })) {
    return;
  }
  json out;
  if (!read_or_500(c, [&](Conn& conn) { out = to_array(store::approvals(conn, status)); })) return;
  c.reply({{"approvals", out}});
}

void resolve_approval(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  auto rq = contract::ResolveApprovalRequest::from(*body);
  approvals::Decision d{rq.decision, rq.scope, rq.reason, ""};
  auto outcome = approvals::Outcome::Done;
  if (!write_found(c, "approval", [&](Conn& conn) {
        auto user = store::user(conn, c.session->user_id);
        // The actor is the user's displayName, or "Owner" when the user or the field is missing.
        d.actor = user ? user->value("displayName", "Owner") : "Owner";
        outcome = approvals::resolve(conn, c.param("id"), d, now_ms());
        // Only NotFound takes the not-found path. Other refusals are mapped by refusal_of after
        // the write has finished.
        return outcome != approvals::Outcome::NotFound;
      })) {
    return;
  }
  if (auto r = approvals::refusal_of(outcome)) return c.error(r->status, r->code, r->message, r->message_zh);
  // The ok reply is built only for an accepted decision, and approval_decided is called after it.
  c.reply({{"ok", true}, {"status", d.decision}});
  // A bot's turn that waits on this decision goes on now.
  agent::approval_decided(c.app, c.param("id"), d.decision, d.reason.value_or(""));
}

void stop_all(Ctx& c) {
  auto turns = c.app.turns->stop_all();
  // When there is no workers object, 0 is reported. Handoffs, routine runs and coding jobs are
  // reported as fixed zeros, and nothing is stopped for them here.
  int workers = c.app.workers ? c.app.workers->stop_all() : 0;
  c.reply({{"stopped",
            {{"agentTurns", turns.agent},
             {"chatStreams", turns.chat},
             {"roomTurns", turns.room},
             {"workers", workers},
             {"handoffs", 0},
             {"routineRuns", 0},
             {"codingJobs", 0}}}});
}

// Lists every record of a kind under the given reply key, without paging.
void list_kind(Ctx& c, const char* kind, const char* key) {
  json out;
  if (!read_or_500(c, [&](Conn& conn) { out = to_array(store::records(conn, kind)); })) return;
  c.reply({{key, out}});
}

void register_workspace(RouteTable& t) {
  t.add("search", "GET", "/v1/search", Access::Session, search);
  t.add("activity", "GET", "/v1/activity", Access::Session, [](Ctx& c) {
    json out;
    if (!read_or_500(c, [&](Conn& conn) { out = to_array(store::activity(conn, 50)); })) return;
    c.reply({{"activity", out}});
  });
  t.add("desk", "GET", "/v1/desk", Access::Session, desk);
  t.add("goals", "GET", "/v1/goals", Access::Session,
        [](Ctx& c) { list_kind(c, "goal", "goals"); });
  t.add("patchGoal", "PATCH", "/v1/goals/{id}", Access::Session, patch_goal);
  t.add("notifications", "GET", "/v1/notifications", Access::Session, notifications);
  t.add("markNotificationsRead", "POST", "/v1/notifications/read", Access::Session, mark_read);
  t.add("approvals", "GET", "/v1/approvals", Access::Session, approvals);
  t.add("resolveApproval", "POST", "/v1/approvals/{id}/resolve", Access::Session, resolve_approval);
  t.add("stopAll", "POST", "/v1/stop-all", Access::Session, stop_all);
}

}  // namespace

MORVEX_ROUTE_AREA("workspace", register_workspace);

}  // namespace morvex::service
