// Workspace-wide lists: search, activity, desk, goals, plugins,
// notifications, approvals and stop-all.
#include "core/agent_runtime.h"
#include "core/ids.h"
#include "core/turns.h"
#include "core/workers.h"
#include "routes/area.h"

namespace morvex::service {

namespace {

json to_array(std::vector<json> v) {
  json a = json::array();
  for (auto& x : v) a.push_back(std::move(x));
  return a;
}

// Reads an optional non-negative whole-number query parameter.
std::optional<int> int_query(Ctx& c, const std::string& name, int fallback, int max) {
  if (!c.has_query(name) || c.query(name).empty()) return fallback;
  try {
    size_t used = 0;
    int v = std::stoi(c.query(name), &used);
    if (used != c.query(name).size() || v < 0) throw std::invalid_argument("");
    return std::min(v, max);
  } catch (...) {
    c.bad_request("`" + name + "` must be a whole number");
    return std::nullopt;
  }
}

void search(Ctx& c) {
  std::string q = c.query("q");
  json out = json::array();
  if (!q.empty()) {
    std::string pattern = "%";
    for (char ch : q) {
      if (ch == '%' || ch == '_' || ch == '\\') pattern += '\\';
      pattern += ch;
    }
    pattern += "%";
    if (!read_or_500(c, [&](Conn& conn) {
          auto rows = conn.exec(std::string("SELECT ") + store::kMessageColumns +
                                    " FROM messages WHERE text LIKE ? ESCAPE '\\' "
                                    "ORDER BY seq DESC LIMIT 50",
                                {pattern});
          for (auto& r : rows) out.push_back(store::message_from_row(r));
        })) {
      return;
    }
  }
  c.reply({{"messages", out}});
}

void desk(Ctx& c) {
  json goals;
  if (!read_or_500(c, [&](Conn& conn) { goals = to_array(store::records(conn, "goal")); })) return;
  int running = c.app.turns->running();
  json next = json::array();
  for (auto& g : goals) {
    if (g.value("status", "") == "active") next.push_back(g.value("title", ""));
  }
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
  auto body = c.body();
  if (!body) return;
  if (auto e = check_string(*body, "status", true)) return c.bad_request(*e);
  std::string status = (*body)["status"];
  if (status != "paused" && status != "done" && status != "active") {
    return c.bad_request("`status` must be paused or done");
  }
  if (!write_found(c, "goal", [&](Conn& conn) {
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

json notification_json(const Row& r) {
  json n = json::parse(r[5].s, nullptr, false);
  if (!n.is_object()) n = json::object();
  n["id"] = r[0].s;
  n["kind"] = r[1].s;
  if (!r[2].null) n["botId"] = r[2].s;
  if (!r[3].null) n["threadId"] = r[3].s;
  if (!r[4].null) n["roomId"] = r[4].s;
  n["createdAt"] = iso_time(r[6].i);
  if (!r[7].null) n["readAt"] = iso_time(r[7].i);
  return n;
}

void notifications(Ctx& c) {
  auto limit = int_query(c, "limit", 50, 200);
  if (!limit) return;
  bool unread = c.flag("unread");
  json list = json::array(), counts;
  if (!read_or_500(c, [&](Conn& conn) {
        auto rows = conn.exec(
            "SELECT id, kind, bot_id, thread_id, room_id, data, created_at, read_at "
            "FROM notifications WHERE (? = 0 OR read_at IS NULL) "
            "ORDER BY created_at DESC, rowid DESC LIMIT ?",
            {int64_t(unread ? 1 : 0), int64_t(*limit)});
        for (auto& r : rows) list.push_back(notification_json(r));
        counts = store::notification_counts(conn);
      })) {
    return;
  }
  c.reply({{"notifications", list}, {"counts", counts}});
}

void mark_read(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  const json& b = *body;
  bool all = b.value("all", false) == true;
  if (auto e = check_bool(b, "all")) return c.bad_request(*e);
  bool by_ids = b.contains("ids");
  if (by_ids) {
    if (!b["ids"].is_array()) return c.bad_request("`ids` must be a list of strings");
    for (auto& id : b["ids"]) {
      if (!id.is_string()) return c.bad_request("`ids` must be a list of strings");
    }
  }
  if (auto e = check_string(b, "botId", false)) return c.bad_request(*e);
  if (auto e = check_string(b, "threadId", false)) return c.bad_request(*e);
  bool by_thread = b.contains("botId");
  if (!all && !by_ids && !by_thread) {
    return c.bad_request("give `ids`, or `botId` and `threadId`, or `all` true");
  }
  json counts;
  if (!write_or_500(c, [&](Conn& conn) {
        int64_t now = now_ms();
        if (all) {
          conn.exec("UPDATE notifications SET read_at = ? WHERE read_at IS NULL", {now});
        } else if (by_ids) {
          for (auto& id : b["ids"]) {
            conn.exec("UPDATE notifications SET read_at = ? WHERE id = ? AND read_at IS NULL",
                      {now, id.get<std::string>()});
          }
        } else {
          std::string thread = b.value("threadId", std::string("main"));
          conn.exec(
              "UPDATE notifications SET read_at = ? WHERE read_at IS NULL AND bot_id = ? "
              "AND COALESCE(thread_id, 'main') = ?",
              {now, b["botId"].get<std::string>(), thread});
        }
        counts = store::notification_counts(conn);
        return true;
      })) {
    return;
  }
  c.reply({{"counts", counts}});
}

void approvals(Ctx& c) {
  std::string status = c.has_query("status") ? c.query("status") : "pending";
  if (status.empty()) status = "pending";
  if (status != "pending" && status != "approved" && status != "rejected" && status != "expired" &&
      status != "all") {
    return c.bad_request("`status` must be pending, approved, rejected, expired or all");
  }
  json out;
  if (!read_or_500(c, [&](Conn& conn) { out = to_array(store::approvals(conn, status)); })) return;
  c.reply({{"approvals", out}});
}

void resolve_approval(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  if (auto e = check_string(*body, "decision", true)) return c.bad_request(*e);
  std::string decision = (*body)["decision"];
  if (decision != "approved" && decision != "rejected") {
    return c.bad_request("`decision` must be approved or rejected");
  }
  for (const char* k : {"scope", "reason", "routineId", "delegatedFrom"}) {
    if (auto e = check_string(*body, k, false)) return c.bad_request(*e);
  }
  bool conflict = false;
  if (!write_found(c, "approval", [&](Conn& conn) {
        auto r = conn.one("SELECT status, data FROM approvals WHERE id = ?", {c.param("id")});
        if (!r) return false;
        if ((*r)[0].s != "pending") {
          conflict = true;
          return true;
        }
        json data = json::parse((*r)[1].s, nullptr, false);
        if (!data.is_object()) data = json::object();
        auto user = store::user(conn, c.session->user_id);
        data["decidedBy"] = user ? user->value("displayName", "Owner") : "Owner";
        data["decidedAt"] = iso_time(now_ms());
        if (body->contains("reason")) data["reason"] = (*body)["reason"];
        if (body->contains("scope")) data["scope"] = (*body)["scope"];
        if (decision == "approved") data["executed"] = {{"ok", true}, {"detail", "Done (demo)"}};
        conn.exec("UPDATE approvals SET status = ?, data = ? WHERE id = ?",
                  {decision, data.dump(), c.param("id")});
        // The message that raised it shows the decided card from now on.
        if (data.contains("messageId")) {
          auto m = store::message(conn, data["messageId"].get<std::string>());
          if (m && m->contains("approval")) {
            json a = data;
            a["id"] = c.param("id");
            a["status"] = decision;
            a["botId"] = (*m)["botId"];
            (*m)["approval"] = a;
            store::update_message(conn, *m, (*m)["status"]);
          }
        }
        conn.exec(
            "UPDATE notifications SET read_at = ? WHERE kind = 'approval' AND read_at IS NULL "
            "AND data LIKE ?",
            {now_ms(), std::string("%") + c.param("id") + "%"});
        return true;
      })) {
    return;
  }
  if (conflict) return c.error(409, "conflict", "This approval was already decided.");
  c.reply({{"ok", true}, {"status", decision}});
  // A bot's turn that waits on this decision goes on now.
  agent::approval_decided(c.app, c.param("id"), decision, body->value("reason", std::string()));
}

void stop_all(Ctx& c) {
  auto turns = c.app.turns->stop_all();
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
  t.add("plugins", "GET", "/v1/plugins", Access::Session, [](Ctx& c) {
    json out;
    if (!read_or_500(c, [&](Conn& conn) { out = to_array(store::records(conn, "plugin")); })) {
      return;
    }
    c.reply({{"plugins", out}, {"oauthConfigured", false}});
  });
  t.add("notifications", "GET", "/v1/notifications", Access::Session, notifications);
  t.add("markNotificationsRead", "POST", "/v1/notifications/read", Access::Session, mark_read);
  t.add("approvals", "GET", "/v1/approvals", Access::Session, approvals);
  t.add("resolveApproval", "POST", "/v1/approvals/{id}/resolve", Access::Session, resolve_approval);
  t.add("stopAll", "POST", "/v1/stop-all", Access::Session, stop_all);
}

}  // namespace

MORVEX_ROUTE_AREA("workspace", register_workspace);

}  // namespace morvex::service
