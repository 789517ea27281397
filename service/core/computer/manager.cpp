/*
 * Runs every bot computer as an Entry in one map guarded by mu_: wake, reset and type_lines queue
 * jobs for three worker threads, and a watcher thread checks running desktops about twice a
 * second. Each entry's generation is bumped by every start and stop request. A job carries the
 * generation it was made for and drops its result once the number has moved on, so a sleep or
 * reset issued during a slow start wins. Slow work such as starting or stopping processes,
 * screenshots and typing runs with the lock released, and start_now and stop_now notify changed_
 * so wait_running and the watcher wake up. Viewer passes live in a second map, which is swept
 * whenever a new pass is asked for.
 */
#include "core/computer/manager.h"

#include "core/ids.h"

namespace morvex::service::computer {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// A pass lives ten minutes; grant() reuses one only while more than half of that is left.
constexpr int64_t kGrantMs = 10 * 60 * 1000;
constexpr int kWorkers = 3;

// The key becomes a folder name under config_.root in start_now, so only 1 to 100 letters, digits,
// '_' or '-' are allowed; "a/b" or ".." are refused.
bool key_ok(const std::string& key) {
  if (key.empty() || key.size() > 100) return false;
  for (char ch : key) {
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
              ch == '_' || ch == '-';
    if (!ok) return false;
  }
  return true;
}
}  // namespace

// Off maps to "" so callers such as computer_record can leave the phase out entirely.
const char* phase_name(Phase p) {
  switch (p) {
    case Phase::Off: return "";
    case Phase::Starting: return "starting";
    case Phase::Running: return "running";
    case Phase::Sleeping: return "sleeping";
    case Phase::Resetting: return "resetting";
    case Phase::Error: return "error";
  }
  return "";
}

Manager::Manager(Config config) : config_(std::move(config)) {
  // The threads capture this, so they must be joined in shutdown before the members go away; the
  // destructor calls shutdown for that reason.
  for (int i = 0; i < kWorkers; ++i) threads_.emplace_back([this] { run_jobs(); });
  threads_.emplace_back([this] { watch(); });
}

Manager::~Manager() { shutdown(); }

void Manager::shutdown() {
  {
    std::lock_guard lock(mu_);
    // A second call, including the destructor's after an explicit shutdown, returns here at once.
    if (quit_) return;
    quit_ = true;
  }
  jobs_cv_.notify_all();
  changed_.notify_all();
  // Workers leave on quit_ without running queued jobs; a job already running finishes before its
  // join returns.
  for (auto& t : threads_) t.join();
  threads_.clear();
  std::vector<Display> all;
  {
    std::lock_guard lock(mu_);
    for (auto& [key, e] : entries_) {
      // Bumping the generation marks each entry as stopped. The displays are gathered under the
      // lock and stopped after it is released, because stop_display waits for processes.
      ++e.generation;
      if (e.display) all.push_back(std::move(*e.display));
      e.display.reset();
      e.status = {Phase::Sleeping, "", "service", now_ms(), -1};
    }
  }
  for (auto& d : all) stop_display(d);
}

void Manager::post(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    // Jobs posted after shutdown began are dropped silently.
    if (quit_) return;
    jobs_.push_back(std::move(job));
  }
  jobs_cv_.notify_one();
}

void Manager::run_jobs() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      // quit_ is checked before the queue, so pending jobs are discarded on shutdown.
      jobs_cv_.wait(lock, [&] { return quit_ || !jobs_.empty(); });
      if (quit_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs without mu_, so a job may take the lock itself and other callers are not blocked while
    // it works.
    job();
  }
}

// Every half second: a computer whose programs ended is marked failed; one nobody used
// or watched for the idle time goes to sleep.
void Manager::watch() {
  std::unique_lock lock(mu_);
  while (!quit_) {
    // Also woken early by changed_, which only makes the check run sooner.
    changed_.wait_for(lock, 500ms);
    if (quit_) return;
    int64_t now = now_ms();
    std::vector<std::string> idle, dead;
    for (auto& [key, e] : entries_) {
      // Only Running entries are checked; Starting and Resetting ones have no display yet.
      if (e.status.phase != Phase::Running || !e.display) continue;
      if (!display_alive(*e.display)) {
        dead.push_back(key);
      } else if (e.viewers == 0 && now - e.last_used_ms >= config_.idle_ms) {
        idle.push_back(key);
      }
    }
    // stop_now takes mu_ itself and waits for processes, so the lock is released first.
    lock.unlock();
    for (auto& k : dead) stop_now(k, Phase::Error, "the desktop's programs stopped unexpectedly");
    for (auto& k : idle) {
      if (config_.on_idle_sleep) config_.on_idle_sleep(k);
      stop_now(k, Phase::Sleeping, "idle");
    }
    lock.lock();
  }
}

Result<bool> Manager::wake(const std::string& key) {
  // Both checks run before any entry is made.
  if (!key_ok(key)) return fail("not a computer name: " + key);
  if (auto present = display_programs_present(); !present) return fail(present.error());
  uint64_t gen = 0;
  {
    std::lock_guard lock(mu_);
    if (quit_) return fail("the service is stopping");
    // operator[] creates the entry. If the quota then refuses, it stays Off, and computers_state
    // skips Off entries.
    auto& e = entries_[key];
    e.last_used_ms = now_ms();
    if (e.status.phase == Phase::Starting || e.status.phase == Phase::Running ||
        e.status.phase == Phase::Resetting) {
      // Already awake: the touch above is all that happens, and the quota is not counted again.
      return true;
    }
    int awake = 0;
    // This entry is not awake at this point, so it is not counted. With quota 8 and 8 others
    // awake, the call fails.
    for (auto& [k, other] : entries_) {
      auto p = other.status.phase;
      awake += p == Phase::Starting || p == Phase::Running || p == Phase::Resetting;
    }
    if (awake >= config_.quota) {
      // The message must begin with "quota"; wake_or_throw in operations.cpp looks for that prefix
      // to pick its error.
      return fail("quota: " + std::to_string(config_.quota) + " computers are already awake");
    }
    gen = ++e.generation;
    e.status = {Phase::Starting, "", "", now_ms(), -1};
  }
  // The key and generation are captured by value, so start_now can tell whether a sleep or reset
  // happened meanwhile.
  post([this, key, gen] { start_now(key, gen, Phase::Starting); });
  return true;
}

void Manager::start_now(const std::string& key, uint64_t gen, Phase) {
  // Runs without the lock; starting the three processes can take a while.
  auto started = start_display(config_.root / key, config_.width, config_.height);
  std::unique_lock lock(mu_);
  auto& e = entries_[key];
  // Any stop or reset since this job was posted bumped the generation. The fresh display is then
  // stopped instead of stored, and the status already set by that request is left alone.
  if (e.generation != gen || quit_) {
    // Put to sleep (or the service stopped) while it started: undo.
    lock.unlock();
    if (started) stop_display(started.value());
    return;
  }
  if (!started) {
    e.status = {Phase::Error, started.error(), "", now_ms(), -1};
  } else {
    e.display = std::move(started.value());
    e.status = {Phase::Running, "", "", now_ms(), e.display->number};
    e.last_used_ms = now_ms();
    // A new display has no terminal yet, so type_lines will open one.
    e.terminal = -1;
  }
  changed_.notify_all();
}

void Manager::stop_now(const std::string& key, Phase after, const std::string& reason) {
  std::optional<Display> d;
  uint64_t gen = 0;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    auto& e = it->second;
    // The bump makes a start in flight discard its display and marks this stop as the latest
    // request.
    gen = ++e.generation;
    d = std::move(e.display);
    e.display.reset();
    e.terminal = -1;
  }
  // The phase changes once the processes have really ended.
  if (d) stop_display(*d);
  {
    std::lock_guard lock(mu_);
    auto& e = entries_[key];
    // If a wake or reset came in while the processes were ending, its status wins and this stop's
    // phase is not written.
    if (e.generation == gen) {
      // An Error keeps the reason in error; any other phase keeps it in stop_reason, such as
      // "idle" or "user".
      e.status = after == Phase::Error ? Status{Phase::Error, reason, "", now_ms(), -1}
                                       : Status{after, "", reason, now_ms(), -1};
    }
  }
  changed_.notify_all();
}

void Manager::sleep(const std::string& key, const std::string& reason) {
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    auto p = it->second.status.phase;
    // The check and stop_now are separate lock sections. An Error computer is stopped too and ends
    // up Sleeping.
    if (p == Phase::Sleeping || p == Phase::Off) return;
  }
  stop_now(key, Phase::Sleeping, reason);
}

Result<bool> Manager::reset(const std::string& key) {
  if (!key_ok(key)) return fail("not a computer name: " + key);
  if (auto present = display_programs_present(); !present) return fail(present.error());
  std::optional<Display> d;
  uint64_t gen = 0;
  {
    std::lock_guard lock(mu_);
    if (quit_) return fail("the service is stopping");
    auto& e = entries_[key];
    // Unlike wake, this starts the computer from any phase, Off and Sleeping included.
    gen = ++e.generation;
    d = std::move(e.display);
    e.display.reset();
    e.terminal = -1;
    e.last_used_ms = now_ms();
    e.status = {Phase::Resetting, "", "reset", now_ms(), -1};
  }
  // The old display is stopped in the same job before the new one starts, so the old processes
  // have ended when start_now runs.
  post([this, key, gen, d = std::move(d)]() mutable {
    if (d) stop_display(*d);
    start_now(key, gen, Phase::Resetting);
  });
  return true;
}

bool Manager::wait_running(const std::string& key, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] {
    auto it = entries_.find(key);
    // A missing entry or a stopping service also ends the wait, so a waiter never sleeps for the
    // whole limit for nothing.
    if (quit_ || it == entries_.end()) return true;
    auto p = it->second.status.phase;
    return p != Phase::Starting && p != Phase::Resetting;
  }) && entries_.count(key) && entries_.at(key).status.phase == Phase::Running;
}

Status Manager::status(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  return it == entries_.end() ? Status{} : it->second.status;
}

std::vector<std::pair<std::string, Status>> Manager::list() const {
  std::lock_guard lock(mu_);
  std::vector<std::pair<std::string, Status>> out;
  for (auto& [k, e] : entries_) out.emplace_back(k, e.status);
  return out;
}

int Manager::awake() const {
  std::lock_guard lock(mu_);
  int n = 0;
  for (auto& [k, e] : entries_) {
    n += e.status.phase == Phase::Starting || e.status.phase == Phase::Running ||
         e.status.phase == Phase::Resetting;
  }
  return n;
}

void Manager::touch(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it != entries_.end()) it->second.last_used_ms = now_ms();
}

void Manager::viewer_opened(const std::string& key) {
  std::lock_guard lock(mu_);
  auto& e = entries_[key];
  ++e.viewers;
  e.last_used_ms = now_ms();
}

void Manager::viewer_closed(const std::string& key) {
  std::lock_guard lock(mu_);
  auto& e = entries_[key];
  // Never goes below zero, so an extra close cannot make later opens count short.
  if (e.viewers > 0) --e.viewers;
  e.last_used_ms = now_ms();
}

Result<std::string> Manager::screenshot(const std::string& key) {
  std::optional<Display> d;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.status.phase != Phase::Running || !it->second.display) {
      return fail("the computer is not running");
    }
    it->second.last_used_ms = now_ms();
    d = it->second.display;  // a copy of the names; the processes stay with the entry
  }
  return screenshot_png(*d);
}

std::optional<std::pair<int, std::string>> Manager::vnc(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.status.phase != Phase::Running || !it->second.display) {
    return std::nullopt;
  }
  // Only a Running computer with a display has a VNC server to report.
  return std::make_pair(it->second.display->vnc_port, it->second.display->vnc_password);
}

std::vector<int> Manager::pids(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  std::vector<int> out;
  if (it == entries_.end() || !it->second.display) return out;
  auto& d = *it->second.display;
  // The three display processes come first, then any app windows.
  for (pid_t p : {d.xvfb, d.wm, d.vnc}) out.push_back(p);
  for (pid_t p : d.apps) out.push_back(p);
  return out;
}

std::string Manager::grant(const ViewerGrant& g) {
  std::lock_guard lock(mu_);
  int64_t now = now_ms();
  std::string reuse;
  // Every expired pass is erased while looking for one to reuse, so the map does not grow with old
  // passes.
  for (auto it = grants_.begin(); it != grants_.end();) {
    if (it->second.expires_at <= now) {
      it = grants_.erase(it);
      continue;
    }
    const auto& h = it->second;
    // Example: a pass made at minute 0 expires at minute 10. At minute 4 it has 6 minutes left,
    // more than 5, so it is reused; at minute 6 a new token is made.
    if (h.key == g.key && h.bot_id == g.bot_id && h.holder == g.holder &&
        h.expires_at - now > kGrantMs / 2) {
      reuse = it->first;
    }
    ++it;
  }
  if (!reuse.empty()) return reuse;
  std::string token = random_hex(24);
  ViewerGrant made = g;
  made.expires_at = now + kGrantMs;
  grants_[token] = made;
  return token;
}

std::optional<ViewerGrant> Manager::check_grant(const std::string& token) const {
  std::lock_guard lock(mu_);
  auto it = grants_.find(token);
  // An expired pass is refused here but only removed by the next grant().
  if (it == grants_.end() || it->second.expires_at <= now_ms()) return std::nullopt;
  return it->second;
}

void Manager::type_lines(const std::string& key, const std::string& cwd,
                         std::vector<std::string> lines) {
  post([this, key, cwd, lines = std::move(lines)] {
    // Held across the whole job, so two demos never interleave their keystrokes; a second job
    // waits and keeps its worker thread busy meanwhile.
    std::lock_guard typing(typing_mu_);
    std::optional<Display> d;
    bool need_terminal = false;
    {
      std::lock_guard lock(mu_);
      auto it = entries_.find(key);
      if (it == entries_.end() || !it->second.display ||
          it->second.status.phase != Phase::Running) {
        return;
      }
      it->second.last_used_ms = now_ms();
      // A terminal is reopened when none was opened on this display or the one opened has ended.
      need_terminal = it->second.terminal <= 0 || !running(it->second.terminal);
      // The Display is copied, so the terminal opens and typing happens without mu_.
      d = it->second.display;
    }
    if (need_terminal) {
      std::error_code ec;
      // Errors are ignored; open_terminal reports failure if the folder is really missing.
      fs::create_directories(cwd, ec);
      // The window's shell runs in the bot's sandbox, like the bot's own terminal: the
      // desktop can be driven by whoever holds control, and it sees only the bot's folder.
      std::error_code self_ec;
      // The service runs its own executable with the "sandbox-shell" argument as the window's
      // shell.
      auto self = fs::read_symlink("/proc/self/exe", self_ec);
      if (self_ec) return;
      auto term = open_terminal(*d, {self.string(), "sandbox-shell", cwd}, cwd);
      if (!term) return;
      bool current = false;
      {
        std::lock_guard lock(mu_);
        auto it = entries_.find(key);
        // The xvfb pid tells whether the computer was restarted while the window opened.
        current = it != entries_.end() && it->second.display && it->second.display->xvfb == d->xvfb;
        if (current) {
          it->second.terminal = term.value();
          // Adding the pid to apps makes stop_display end the terminal with the display.
          it->second.display->apps.push_back(term.value());
        }
      }
      if (!current) {
        // The display it was opened on is gone, so the stray window is ended rather than left
        // behind.
        stop_group(term.value(), 300ms);
        return;
      }
      // The window maps and takes the focus.
      std::this_thread::sleep_for(700ms);
    }
    for (auto& line : lines) {
      {
        std::lock_guard lock(mu_);
        // Checked before each line, so a sleep, reset or shutdown stops the typing between lines.
        if (quit_) return;
        auto it = entries_.find(key);
        if (it == entries_.end() || !it->second.display || it->second.display->xvfb != d->xvfb) return;
      }
      // The first line that fails to type ends the job; the remaining lines are dropped.
      if (!type_line(*d, line)) return;
      std::this_thread::sleep_for(300ms);
    }
  });
}

}  // namespace morvex::service::computer
