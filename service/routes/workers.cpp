// Background workers: list, detail, steer and stop.
#include "core/workers.h"

#include "core/ids.h"
#include "routes/area.h"

namespace morvex::service {

namespace {

bool active(const json& w) {
  std::string s = w.value("status", "");
  return s == "running" || s == "queued";
}

void list_workers(Ctx& c) {
  std::string bot = c.query("botId"), status = c.query("status");
  json out = json::array();
  if (!read_or_500(c, [&](Conn& conn) {
        auto all = store::records(conn, "worker");
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
          if (!bot.empty() && it->value("botId", "") != bot) continue;
          if (status == "active" ? !active(*it)
                                 : (!status.empty() && it->value("status", "") != status)) {
            continue;
          }
          out.push_back(*it);
        }
      })) {
    return;
  }
  c.reply({{"workers", out}});
}

void get_worker(Ctx& c) {
  std::optional<json> w;
  if (!read_or_500(c, [&](Conn& conn) { w = store::record(conn, "worker", c.param("id")); })) {
    return;
  }
  if (!w) return c.not_found("worker");
  c.reply({{"worker", *w}});
}

void steer_worker(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  std::string text = str_field(*body, "text", 4000);
  json worker;
  bool finished = false;
  if (!write_found(c, "worker", [&](Conn& conn) {
        auto w = store::record(conn, "worker", c.param("id"));
        if (!w) return false;
        if (!active(*w)) {
          finished = true;
          worker = *w;
          return true;
        }
        (*w)["milestones"].push_back({{"at", iso_time(now_ms())}, {"text", "Steered: " + text}});
        store::save_record(conn, "worker", *w);
        worker = *w;
        return true;
      })) {
    return;
  }
  if (finished) return c.conflict("This background task has already finished.", "这个后台任务已经结束了。");
  c.reply({{"worker", worker}});
}

void stop_worker(Ctx& c) {
  json worker;
  if (!write_found(c, "worker", [&](Conn& conn) {
        auto w = store::record(conn, "worker", c.param("id"));
        if (!w) return false;
        worker = *w;
        return true;
      })) {
    return;
  }
  if (active(worker)) {
    c.app.workers->stop(c.param("id"));
    // The worker records its own end; wait briefly so the reply shows it.
    for (int i = 0; i < 50; ++i) {
      std::optional<json> w;
      c.app.db->read([&](Conn& conn) { w = store::record(conn, "worker", c.param("id")); });
      if (w && !active(*w)) {
        worker = *w;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  c.reply({{"worker", worker}});
}

void register_workers(RouteTable& t) {
  t.add("listWorkers", "GET", "/v1/workers", Access::Session, list_workers);
  t.add("getWorker", "GET", "/v1/workers/{id}", Access::Session, get_worker);
  t.add("steerWorker", "POST", "/v1/workers/{id}/steer", Access::Session, steer_worker);
  t.add("stopWorker", "POST", "/v1/workers/{id}/stop", Access::Session, stop_worker);
  t.add("stopAllWorkers", "POST", "/v1/workers/stop-all", Access::Session, [](Ctx& c) {
    int n = c.app.workers->stop_all();
    c.reply({{"ok", true}, {"stopped", n}});
  });
}

}  // namespace

MORVEX_ROUTE_AREA("workers", register_workers);

}  // namespace morvex::service
