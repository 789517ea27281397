// Background workers: list, detail, steer and stop.
#include "core/workers.h"

#include "contract/requests.gen.h"
#include "core/ids.h"
#include "core/repo/workers.h"
#include "routes/area.h"
#include "routes/paging.h"

namespace morvex::service {

namespace {

void list_workers(Ctx& c) {
  auto page = page_query(c, 100, 200);
  if (!page) return;
  Page got;
  if (!read_or_500(c, [&](Conn& conn) {
        // The botId and status query values are passed straight to the repository filter.
        got = repo::workers::list(conn, c.query("botId"), c.query("status"), *page);
      })) {
    return;
  }
  json out = json::array();
  for (auto& w : got.items) out.push_back(std::move(w));
  json reply = {{"workers", std::move(out)}};
  add_next_cursor(reply, got);
  c.reply(reply);
}

void get_worker(Ctx& c) {
  auto w = load_or_404(c, "worker", [&](Conn& conn) { return repo::workers::find(conn, c.param("id")); });
  if (w) c.reply({{"worker", *w}});
}

void steer_worker(Ctx& c) {
  auto rq = read_request<contract::SteerWorkerRequest>(c);
  if (!rq) return;
  const std::string& text = rq->text;
  json worker;
  auto steered = repo::workers::Steered::Done;
  if (!write_found(c, "worker", [&](Conn& conn) {
        steered = repo::workers::steer(conn, c.param("id"), text, worker);
        // Only Missing returns false. Finished still counts as found and is answered with a 409
        // below.
        return steered != repo::workers::Steered::Missing;
      })) {
    return;
  }
  if (steered == repo::workers::Steered::Finished) {
    return c.conflict("This background task has already finished.", "这个后台任务已经结束了。");
  }
  c.reply({{"worker", worker}});
}

void stop_worker(Ctx& c) {
  auto found = load_or_404(c, "worker", [&](Conn& conn) {
    return repo::workers::find(conn, c.param("id"));
  });
  if (!found) return;
  json worker = std::move(*found);
  // An inactive worker is returned as it was read, and no stop is sent.
  if (repo::workers::active(worker)) {
    c.app.workers->stop(c.param("id"));
    // The worker records its own end; wait briefly so the reply shows it.
    for (int i = 0; i < 50; ++i) {
      // Polls up to 50 times, 10 ms apart, which is about half a second. If the worker is still
      // active after that, the reply shows the record read before the stop.
      std::optional<json> w;
      c.app.db->read([&](Conn& conn) { w = repo::workers::find(conn, c.param("id")); });
      if (w && !repo::workers::active(*w)) {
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
    // The reply reports the count returned by stop_all, with ok always true.
    int n = c.app.workers->stop_all();
    c.reply({{"ok", true}, {"stopped", n}});
  });
}

}  // namespace

MORVEX_ROUTE_AREA("workers", register_workers);

}  // namespace morvex::service
