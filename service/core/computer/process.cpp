/*
 * Starts, watches and ends the child programs of a bot's computer. Every fork runs on one detached
 * thread (the keeper): spawn hands its fork-and-exec to that thread, waits for the pid, and the
 * child then rewires descriptors 0 to 3 and execs. running, stop_group and run_capture later check
 * and end those children through waitpid and signals sent to the whole process group. run_capture
 * combines spawn with read_until to collect a short program's output under a time and size limit.
 */
#include "core/computer/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

namespace morvex::service::computer {

void close_from(int from) {
#ifdef SYS_close_range
  // close_range closes every descriptor from `from` up to the highest possible number in one call;
  // the loop below is used only when that call is missing or fails.
  if (syscall(SYS_close_range, from, ~0U, 0) == 0) return;
#endif
  for (int fd = from; fd < 4096; ++fd) close(fd);
}

namespace {

// Tasks queue under mu_ and the single thread runs them one at a time, in the order they arrived.
class Keeper {
 public:
  static Keeper& get() {
    static Keeper* k = new Keeper();  // never destroyed: the thread must outlive callers
    return *k;
  }
  pid_t run(const std::function<pid_t()>& fn) {
    // A task already on the keeper thread runs inline, since queueing it and waiting on its future
    // would block the only thread able to run it.
    if (std::this_thread::get_id() == thread_id_) return fn();
    std::packaged_task<pid_t()> task(fn);
    auto f = task.get_future();
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(task));
    }
    cv_.notify_one();
    // Blocks until the keeper has run the task, so `fn` may capture the caller's locals by
    // reference; an exception thrown by `fn` is rethrown here.
    return f.get();
  }

 private:
  Keeper() {
    std::thread t([this] { loop(); });
    thread_id_ = t.get_id();
    t.detach();
  }
  // The task runs outside the lock, so other callers can queue while a fork is under way.
  void loop() {
    for (;;) {
      std::packaged_task<pid_t()> task;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::packaged_task<pid_t()>> queue_;
  std::thread::id thread_id_;
};

}  // namespace

pid_t spawn_on_keeper(const std::function<pid_t()>& fn) { return Keeper::get().run(fn); }

// Failures in the child show only as its exit code: 126 when the working directory cannot be
// entered, 127 when exec fails or the service is already gone.
Result<pid_t> spawn(const SpawnSpec& spec) {
  if (spec.argv.empty()) return fail("nothing to run");
  // Everything the child needs is prepared before the fork: after it, only
  // async-signal-safe calls.
  std::vector<char*> argv, envp;
  for (auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : spec.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int log_fd = -1;
  if (!spec.log_file.empty()) {
    // Close-on-exec keeps these descriptors out of the program except where dup2 below copies them
    // onto 0 to 3, since a dup2 copy does not carry the flag.
    log_fd = open(spec.log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  int fork_errno = 0;
  pid_t pid = spawn_on_keeper([&]() -> pid_t {
    // Taken before the fork so the child can tell whether its parent died before prctl armed the
    // death signal.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
      fork_errno = errno;
      return pid;
    }
    if (pid == 0) {
      // Leading its own group lets stop_group signal the program together with everything it
      // starts.
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);  // the service is already gone
      sigset_t none;
      sigemptyset(&none);
      // The child inherits the forking thread's signal mask, and exec keeps both the mask and
      // ignored signals, so both are reset here.
      sigprocmask(SIG_SETMASK, &none, nullptr);
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      sigaction(SIGPIPE, &dfl, nullptr);
      // stdout prefers stdout_fd (run_capture's pipe), then the log, then /dev/null; stderr never
      // uses stdout_fd.
      int out = spec.stdout_fd >= 0 ? spec.stdout_fd : (log_fd >= 0 ? log_fd : null_fd);
      int err = log_fd >= 0 ? log_fd : null_fd;
      // Move the sources above the target numbers first so no dup2 clobbers another.
      int in_hi = fcntl(null_fd, F_DUPFD, 10), out_hi = fcntl(out, F_DUPFD, 10),
          err_hi = fcntl(err, F_DUPFD, 10);
      int extra_hi = spec.extra_fd >= 0 ? fcntl(spec.extra_fd, F_DUPFD, 10) : -1;
      dup2(in_hi, 0);
      dup2(out_hi, 1);
      dup2(err_hi, 2);
      if (extra_hi >= 0) dup2(extra_hi, 3);
      // Also closes the raised copies at 10 and above; descriptor 3 stays open only when extra_fd
      // was handed over.
      close_from(extra_hi >= 0 ? 4 : 3);
      if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0) _exit(126);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    // The parent also sets the group, so a signal sent right away reaches it.
    setpgid(pid, pid);
    return pid;
  });
  if (log_fd >= 0) close(log_fd);
  if (null_fd >= 0) close(null_fd);
  // fork_errno is set inside the lambda, which has finished here because run waits for it.
  if (pid < 0) return fail(std::string("fork: ") + std::strerror(fork_errno));
  return pid;
}

// Returns the first executable match, trying PATH and then the fixed directories; with PATH
// "bin:/opt/x", "bin" is skipped as relative and /opt/x is tried next.
std::string find_program(const std::string& name) {
  namespace fs = std::filesystem;
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  path += ":/usr/bin:/bin:/usr/local/bin";
  size_t at = 0;
  // `<=` lets the last entry be read; after it `at` is size()+1 and the loop ends.
  while (at <= path.size()) {
    size_t end = path.find(':', at);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(at, end - at);
    at = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    fs::path p = fs::path(dir) / name;
    if (access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "";
}

bool running(pid_t pid) {
  if (pid <= 0) return false;
  int status = 0;
  // WNOHANG keeps the check from blocking; a waitpid error also reads as not running.
  pid_t r = waitpid(pid, &status, WNOHANG);
  if (r == 0) return true;
  return false;  // ended (now reaped) or not our child any more
}

// Checks every 10 ms during the grace period; with zero grace, as run_capture passes, it goes
// straight to SIGKILL and a blocking wait.
void stop_group(pid_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return;
  kill(-pid, SIGTERM);
  auto until = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < until) {
    if (!running(pid)) {
      kill(-pid, SIGKILL);  // whatever else the group still holds
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

std::string read_until(int fd, std::chrono::steady_clock::time_point deadline,
                       const std::function<bool(const std::string&)>& done) {
  std::string got;
  char buf[4096];
  // done is tested before each read, so text that already satisfies it returns at once; a timeout,
  // poll error, read error or end of file also ends the loop with what was read.
  while (!done(got)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

Result<std::string> run_capture(SpawnSpec spec,
                                std::chrono::milliseconds timeout, size_t max_bytes) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  spec.stdout_fd = fds[1];
  auto pid = spawn(spec);
  // The parent drops its write end at once, so the read sees end of file when the child closes its
  // copy.
  close(fds[1]);
  if (!pid) {
    close(fds[0]);
    return fail(pid.error());
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool too_big = false;
  // With max_bytes 100, a single 4096-byte read already exceeds it, which stops reading and later
  // kills the program.
  std::string out = read_until(fds[0], deadline, [&](const std::string& s) {
    too_big = s.size() > max_bytes;
    return too_big;
  });
  close(fds[0]);
  int status = 0;
  // The writer closed its end; give it until the deadline to exit.
  for (;;) {
    pid_t r = waitpid(pid.value(), &status, WNOHANG);
    if (r == pid.value()) break;
    // A waitpid error, too much output or the deadline passing ends the whole group at once and
    // fails.
    if (r < 0 || too_big || std::chrono::steady_clock::now() >= deadline) {
      stop_group(pid.value(), std::chrono::milliseconds(0));
      return fail(too_big ? spec.argv[0] + " wrote too much" : spec.argv[0] + " timed out");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // status is the raw wait status, so a program exiting with code 1 is reported as status 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return fail(spec.argv[0] + " failed (status " + std::to_string(status) + ")");
  }
  return out;
}

}  // namespace morvex::service::computer
