// Background workers started with "/bg " in a turn: acknowledged at once, then they
// run on their own thread, record milestones, and finish with a result and a
// notification. Stop ends them; a restart marks interrupted ones as stopped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"

namespace morvex::service {

using json = nlohmann::json;

class WorkerPool {
 public:
  ~WorkerPool();
  // Records a running worker (inside the caller's transaction) and returns it.
  static json create(Conn& c, const std::string& bot_id, const std::string& thread_id,
                     const std::string& title);
  // Runs a created worker in the background.
  void run(App& app, const json& worker);
  // Asks a worker (or all) to stop; returns how many were running.
  int stop(const std::string& id);
  int stop_all();
  // Marks workers that were active when the service stopped.
  // Background tasks left running by processes that are gone (every one with SQLite)
  // end as stopped.
  static void recover(Conn& c, const std::optional<std::vector<std::string>>& live);
  void shutdown();

 private:
  struct Job {
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::condition_variable cv;
  };
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Job>> jobs_;
  std::vector<std::thread> threads_;
};

}  // namespace morvex::service
