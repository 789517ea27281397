// Routines: what a bot repeats on a clock or when an outside event arrives.
//
// The scheduler thread claims each due time of an active clock routine once (a unique
// due key in the runs table, so a restart or a second process sharing the database
// cannot fire it again), moves the routine's next due time on, and hands the run to a
// small pool that runs it as an ordinary bot turn or as a background worker. A due time
// that passed while the service was down runs once at start, marked as a catch-up;
// runs that were going when the service stopped are marked "interrupted" and can be
// resumed.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"

namespace morvex::service::routines {

using json = nlohmann::json;

// The scheduler's clock in Unix ms: the real clock, or, when MORVEX_TEST_CLOCK holds
// an ISO time, a clock that starts there when the process starts and runs at real speed.
int64_t clock_now();

// What the editor sends for a routine; a field left out keeps its value (or takes its
// default on create). Types and lengths are checked before it gets here.
struct Edit {
  std::optional<std::string> title, title_zh, prompt, status, run_as, cron, timezone;
  std::optional<json> trigger;
};

// Reads an edit into a routine record (create when `existing` is empty), with its
// labels and next due time worked out. A bad field throws a 400 naming it.
struct Checked {
  json routine;
  std::optional<int64_t> next_run_at;
};
Checked check(const Edit& in, const json* existing, int64_t now);
// The next due time of a routine as it stands (nothing when paused or not a clock).
std::optional<int64_t> next_due(const json& routine, int64_t now);
// The next n due times (for the next-runs call).
std::vector<int64_t> upcoming(const json& routine, int64_t now, int n);

// Signing secrets of hook URLs are kept sealed (AES-256-GCM) under a key that lives in
// a file of the data folder, never in the database.
class SecretBox {
 public:
  explicit SecretBox(const std::string& key_file);
  std::string seal(const std::string& secret) const;
  std::optional<std::string> open(const std::string& sealed) const;

 private:
  std::string key_file_;
  mutable std::mutex mu_;
  mutable std::string key_;
  const std::string& key() const;
};

// A fresh signing secret.
std::string new_secret();

class Scheduler {
 public:
  explicit Scheduler(App& app);
  ~Scheduler();
  // Marks runs a previous process left behind and starts the thread.
  void start();
  // Stops claiming and starting runs; runs in progress go on until their turns end.
  void stop();
  // A routine changed: look at the due times again now.
  void wake();

  // One pass: claims what is due at `now` and queues it; returns how many runs it claimed.
  int tick(int64_t now);
  // Starts a run now ("manual", "webhook", "resume"); the run record, or nothing when
  // the routine does not exist.
  std::optional<json> start_run(const std::string& routine_id, const std::string& cause,
                                const json& payload = json());
  // New mail reached the workspace's inbox: starts a run of every active routine with a
  // mail trigger, the message's sender, subject and id as its event. Returns how many.
  int on_new_mail(const json& mail);
  // Runs an interrupted run again under the same id; false when it cannot be resumed.
  bool resume_run(const std::string& run_id);
  // Stops a queued or running run; false when it is not active.
  enum class Cancel { Cancelled, NotActive, NotFound };
  Cancel cancel_run(const std::string& routine_id, const std::string& run_id);

  SecretBox& secrets() { return secrets_; }
  // How many runs are queued for the pool (for tests and the benchmark).
  size_t queued() const;

  // When false, claimed runs are recorded but not executed (the benchmark's dry mode).
  bool execute = true;

 private:
  void loop();
  void work();
  void keep_alive();
  void execute_run(const std::string& run_id);
  void enqueue(const std::string& run_id);

  App& app_;
  SecretBox secrets_;
  std::string instance_;  // this scheduler's id in the shared database
  int64_t started_at_ = 0;
  bool running_ = false;
  bool stopping_ = false;
  mutable std::mutex mu_;
  std::condition_variable cv_, work_cv_;
  bool woken_ = false;
  std::deque<std::string> queue_;
  std::thread thread_;
  std::vector<std::thread> pool_;
};

}  // namespace morvex::service::routines
