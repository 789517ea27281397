/*
 * Runs background workers and lets them be stopped. `create` stores the worker record. `run`
 * registers a Job (stop flag, mutex, condition variable) under `mu_` and starts a thread. That
 * thread either hands off to the agent loop or writes three demo milestones, each after a wait
 * that a stop cuts short. Each thread removes its own job when it ends. `stop`/`stop_all` set the
 * flags. `shutdown` stops everything, then joins. `recover` marks workers that no live process
 * owns as stopped.
 */
#include "core/workers.h"

#include "core/agent_runtime.h"
#include "core/ids.h"
#include "core/repo/owners.h"
#include "core/store.h"

namespace morvex::service {

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::shutdown() {
  stop_all();
  // Threads are taken out under the lock but joined outside it. An ending thread takes `mu_` to
  // erase its job, so joining while holding `mu_` would deadlock.
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}

json WorkerPool::create(Conn& c, const std::string& bot_id, const std::string& thread_id,
                        const std::string& title) {
  std::string now = iso_time(now_ms());
  json w = {{"id", new_id("w_")},
            {"botId", bot_id},
            {"threadId", thread_id},
            {"title", store::clip(title, 80)},
            {"instructions", title},
            {"status", "running"},
            {"milestones", json::array({{{"at", now}, {"text", "Started"}}})},
            {"createdAt", now}};
  store::save_record(c, "worker", w);
  repo::owners::claim_worker(c, w["id"]);
  return w;
}

void WorkerPool::run(App& app, const json& worker) {
  auto job = std::make_shared<Job>();
  std::string id = worker["id"];
  std::lock_guard lock(mu_);
  jobs_[id] = job;
  // `app` is captured by reference, so the App must outlive every thread. `shutdown` joins them
  // all.
  threads_.emplace_back([this, &app, job, id] {
    if (agent::connected(app)) {
      // With a model connected the worker runs the bots' own loop.
      agent::run_worker(app, id, [job] { return job->stop.load(); });
      // The job is erased once the agent loop returns, so a later stop of this id returns 0.
      std::lock_guard l(mu_);
      jobs_.erase(id);
      return;
    }
    static const char* steps[] = {"Gathering what is needed", "Working through it",
                                  "Writing up the result"};
    // With turn_step_ms 10 each step waits 200 ms. With 0 it waits the 50 ms floor.
    int64_t pause = std::max<int64_t>(app.options.turn_step_ms * 20, 50);
    bool stopped = false;
    for (const char* text : steps) {
      {
        std::unique_lock l(job->mu);
        // The predicate catches a stop set before the wait starts, and ignores spurious wakeups.
        job->cv.wait_for(l, std::chrono::milliseconds(pause), [&] { return job->stop.load(); });
      }
      if (job->stop) {
        stopped = true;
        break;
      }
      app.db->write([&](Conn& c) {
        auto w = store::record(c, "worker", id);
        // A record that is gone or no longer running is left untouched.
        if (!w || (*w)["status"] != "running") return false;
        (*w)["milestones"].push_back({{"at", iso_time(now_ms())}, {"text", text}});
        store::save_record(c, "worker", *w);
        return true;
      });
    }
    app.db->write([&](Conn& c) {
      auto w = store::record(c, "worker", id);
      // The final write happens only while the worker is still "running". The worker ends as
      // "stopped", or as "done" with a demo result.
      if (!w || (*w)["status"] != "running") return false;
      (*w)["status"] = stopped ? "stopped" : "done";
      (*w)["finishedAt"] = iso_time(now_ms());
      if (!stopped) {
        (*w)["result"] = "Finished “" + (*w).value("title", std::string()) + "” (demo).";
      }
      store::save_record(c, "worker", *w);
      std::string title = (*w).value("title", std::string());
      store::add_notification(
          c, "worker", (*w)["botId"], (*w).value("threadId", std::string("main")),
          {{"title", (stopped ? "Background task stopped: " : "Background task done: ") + title},
           {"titleZh", (stopped ? "后台任务已停止：" : "后台任务完成：") + title},
           {"status", stopped ? "stopped" : "done"},
           {"workerId", id}});
      return true;
    });
    std::lock_guard l(mu_);
    jobs_.erase(id);
  });
}

int WorkerPool::stop(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = jobs_.find(id);
  // An unknown id and an already-stopped job both count 0, so a repeated stop is not counted
  // twice.
  if (it == jobs_.end() || it->second->stop) return 0;
  {
    // The flag is set under the job's mutex, so a waiter cannot miss the notify between its
    // predicate check and its sleep.
    std::lock_guard l(it->second->mu);
    it->second->stop = true;
  }
  it->second->cv.notify_all();
  return 1;
}

int WorkerPool::stop_all() {
  std::lock_guard lock(mu_);
  int n = 0;
  for (auto& [id, job] : jobs_) {
    if (job->stop) continue;
    {
      std::lock_guard l(job->mu);
      job->stop = true;
    }
    job->cv.notify_all();
    ++n;
  }
  return n;
}

void WorkerPool::recover(Conn& c, const std::optional<std::vector<std::string>>& live) {
  // Each orphaned worker that still has a record ends as stopped, with an interruption error and a
  // finish time.
  for (const auto& id : repo::owners::orphaned_workers(c, live)) {
    auto w = store::record(c, "worker", id);
    if (!w) continue;
    (*w)["status"] = "stopped";
    (*w)["error"] = "interrupted: the service stopped";
    (*w)["finishedAt"] = iso_time(now_ms());
    store::save_record(c, "worker", *w);
  }
}

}  // namespace morvex::service
