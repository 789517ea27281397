/*
 * Starts a helper with posix_spawnp in a process group of its own, with its standard input, output
 * and error on three close-on-exec pipes. One poll loop then drives all three pipes: input is
 * written without blocking as the pipe accepts it, and output and error are read into strings
 * capped at max_output. The loop ends when every parent end is closed, when the deadline passes,
 * or when the program stays quiet too long. On a time-out the whole group is killed, and once the
 * program has started it is always reaped before run_program returns.
 */
#include "core/audio/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace morvex::service::audio {

namespace {

// Owns both ends of a pipe. close_end sets an end to -1, so closing it again or destroying the
// Pipe afterwards does nothing, and the loop reads -1 as "this end is finished".
struct Pipe {
  int fd[2] = {-1, -1};
  bool open() { return pipe2(fd, O_CLOEXEC) == 0; }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  ~Pipe() {
    close_end(0);
    close_end(1);
  }
};

// Uses a steady clock, so deadlines do not move when the wall clock is changed.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string find_program(const std::string& name) {
  // Each entry between colons is tried as dir/name with an execute check. Empty entries, from "::"
  // or a trailing colon, are skipped rather than read as the current folder. With PATH
  // "/opt/x:/usr/bin", "/opt/x/name" is tried first.
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty()) {
      std::string full = dir + "/" + name;
      if (access(full.c_str(), X_OK) == 0) return full;
    }
    start = end + 1;
  }
  return "";
}

RunResult run_program(const std::vector<std::string>& argv, const std::string& input,
                      int timeout_ms, size_t max_output, const std::string& cwd,
                      int stall_ms) {
  RunResult r;
  if (argv.empty()) return r;
  Pipe in, out, err;
  // If a pipe cannot be made, started stays false and the Pipe destructors close whatever ends did
  // open.
  if (!in.open() || !out.open() || !err.open()) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err.fd[1], 2);
  // Nothing else of the service's: its listening sockets and connections stay behind,
  // so a helper left running after the service stops cannot keep its port taken.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A process group of its own, so a time-out ends whatever the program started too.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return r;
  r.started = true;
  // The parent's copies of the child's ends are closed, so output and error reach end of file once
  // the child exits. The stdin write end is made non-blocking, so a full pipe never stalls the
  // loop.
  in.close_end(0);
  out.close_end(1);
  err.close_end(1);
  fcntl(in.fd[1], F_SETFL, fcntl(in.fd[1], F_GETFL) | O_NONBLOCK);
  // With no input, stdin is closed at once and the child reads end of file straight away.
  if (input.empty()) in.close_end(1);

  size_t written = 0;
  int64_t deadline = now_ms() + timeout_ms;
  int64_t heard = now_ms();
  char buf[65536];
  while (out.fd[0] >= 0 || err.fd[0] >= 0 || in.fd[1] >= 0) {
    pollfd fds[3];
    int n = 0;
    int which[3];
    if (out.fd[0] >= 0) fds[n] = {out.fd[0], POLLIN, 0}, which[n++] = 0;
    if (err.fd[0] >= 0) fds[n] = {err.fd[0], POLLIN, 0}, which[n++] = 1;
    if (in.fd[1] >= 0) fds[n] = {in.fd[1], POLLOUT, 0}, which[n++] = 2;
    int64_t now = now_ms();
    int64_t left = deadline - now;
    // The stall rule is checked before the deadline, so a program that is both quiet and late is
    // reported as stalled. heard starts at launch, so a program that never writes counts as quiet
    // from the start.
    if (stall_ms > 0 && now - heard >= stall_ms) {
      r.timed_out = r.stalled = true;
      break;
    }
    if (left <= 0) {
      r.timed_out = true;
      break;
    }
    // poll waits only until whichever comes first, the deadline or the stall moment. For example,
    // with the deadline 5000 ms away, stall_ms 2000 and 1500 ms of quiet, it waits 500 ms.
    if (stall_ms > 0) left = std::min(left, heard + stall_ms - now);
    int got = poll(fds, n, static_cast<int>(left));
    // EINTR falls through and the loop runs again. Any other poll error ends the loop.
    if (got < 0 && errno != EINTR) break;
    for (int i = 0; i < n && got > 0; ++i) {
      if (fds[i].revents == 0) continue;
      if (which[i] == 2) {
        ssize_t w = write(in.fd[1], input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size())
          in.close_end(1);
        continue;
      }
      Pipe& p = which[i] == 0 ? out : err;
      std::string& sink = which[i] == 0 ? r.out : r.err;
      ssize_t m = read(p.fd[0], buf, sizeof buf);
      if (m > 0) {
        // Only output resets the stall clock; stdin accepting bytes does not count as a sign of
        // life.
        heard = now_ms();
        // Bytes past max_output are still read and then dropped, so the pipe keeps draining and
        // the child is not blocked on a full pipe.
        if (sink.size() < max_output)
          sink.append(buf, std::min(static_cast<size_t>(m), max_output - sink.size()));
      } else if (m == 0 || (errno != EINTR && errno != EAGAIN)) {
        p.close_end(0);
      }
    }
  }
  // A negative pid sends the signal to the whole process group set up at spawn.
  if (r.timed_out) kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // exit_code stays -1 after a kill or after death by a signal.
  if (!r.timed_out && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  return r;
}

}  // namespace morvex::service::audio
