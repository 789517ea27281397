// The bots' computers of this service: starts, watches and stops each desktop, puts
// idle ones to sleep, takes screenshots, hands out viewer passes and lets the demo
// engine type on a desktop. A computer is known by its key: the bot's id, or "shared"
// when every bot of the workspace uses one computer.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "core/computer/display.h"
#include "core/computer/process.h"

namespace morvex::service::computer {

enum class Phase { Off, Starting, Running, Sleeping, Resetting, Error };
// "" (never started), "starting", "running", "sleeping", "resetting", "error".
const char* phase_name(Phase p);

struct Status {
  Phase phase = Phase::Off;
  std::string error;        // why the last start failed or the computer stopped
  std::string stop_reason;  // "idle", "user", "reset", "service"
  int64_t since_ms = 0;     // when the phase began
  int display = -1;
};

// What a viewer pass lets its bearer do: watch one computer, as one signed-in session.
struct ViewerGrant {
  std::string key, bot_id;
  std::string token_hash;  // the session the pass was made for
  std::string holder;      // that session and device (the lease holder name)
  bool guest = false;
  int64_t expires_at = 0;
};

class Manager {
 public:
  struct Config {
    std::filesystem::path root;   // one private folder per computer below it
    int64_t idle_ms = 15 * 60 * 1000;
    int quota = 8;                // computers awake at once
    int width = 1280, height = 800;
    // Called with the computer's name when it goes to sleep for being idle.
    std::function<void(const std::string&)> on_idle_sleep;
  };
  explicit Manager(Config config);
  ~Manager();

  // Stops every computer and the background threads; nothing runs afterwards.
  void shutdown();

  // Starts the computer in the background (nothing to do while it starts or runs).
  // Fails when the programs are missing or the quota of awake computers is reached.
  Result<bool> wake(const std::string& key);
  // Stops it; its phase becomes "sleeping" with the reason.
  void sleep(const std::string& key, const std::string& reason);
  // Stops and starts it again ("resetting" in between).
  Result<bool> reset(const std::string& key);
  // Waits until the computer runs (true) or has stopped trying (false).
  bool wait_running(const std::string& key, std::chrono::milliseconds limit);

  Status status(const std::string& key) const;
  std::vector<std::pair<std::string, Status>> list() const;
  int awake() const;
  const Config& config() const { return config_; }

  // Counts as use: the idle time starts again.
  void touch(const std::string& key);
  // An open viewer keeps the computer awake while it lasts.
  void viewer_opened(const std::string& key);
  void viewer_closed(const std::string& key);

  Result<std::string> screenshot(const std::string& key);
  // The VNC server of a running computer: its port on 127.0.0.1 and password.
  std::optional<std::pair<int, std::string>> vnc(const std::string& key) const;
  // The process ids of a computer's programs (for checks and measurements).
  std::vector<int> pids(const std::string& key) const;

  // A pass for the viewer (reused while it has minutes left), and its check.
  std::string grant(const ViewerGrant& g);
  std::optional<ViewerGrant> check_grant(const std::string& token) const;

  // In the background: opens a terminal window on the running computer (once) and
  // types each line into it, so a watcher sees the work happen.
  void type_lines(const std::string& key, const std::string& cwd, std::vector<std::string> lines);

 private:
  struct Entry {
    Status status;
    std::optional<Display> display;
    int64_t last_used_ms = 0;
    int viewers = 0;
    uint64_t generation = 0;  // bumped by every start and stop
    pid_t terminal = -1;
  };
  void post(std::function<void()> job);
  void run_jobs();
  void watch();
  void start_now(const std::string& key, uint64_t generation, Phase starting);
  void stop_now(const std::string& key, Phase after, const std::string& reason);

  Config config_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, Entry> entries_;
  std::map<std::string, ViewerGrant> grants_;
  std::deque<std::function<void()>> jobs_;
  std::condition_variable jobs_cv_;
  bool quit_ = false;
  std::mutex typing_mu_;  // one demo typing at a time
  std::vector<std::thread> threads_;
};

}  // namespace morvex::service::computer
