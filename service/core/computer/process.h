// Child processes of a bot's computer. Every child gets its own process group and asks
// the kernel for SIGKILL when its parent goes away, so a killed service leaves nothing
// running. The kernel ties that signal to the thread that forked, so every fork happens
// on one long-lived thread of the service.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"

namespace morvex::service::computer {

struct SpawnSpec {
  std::vector<std::string> argv;  // argv[0] is an absolute path
  std::vector<std::string> env;   // the whole environment ("NAME=value")
  std::string cwd;                // "" = keep
  int stdout_fd = -1;             // the child's stdout (else the log file, else /dev/null)
  int extra_fd = -1;              // handed to the child as fd 3
  std::string log_file;           // stderr (and stdout unless given), appended
};

// Runs `fn` (which forks) on one long-lived thread of the service, so a child's
// parent-death signal follows the service itself and not a short-lived worker thread.
pid_t spawn_on_keeper(const std::function<pid_t()>& fn);

// In a forked child: closes every descriptor from `from` up, so the program does not
// inherit the service's connections (the HTTP server accepts them without close-on-exec).
// Only async-signal-safe calls.
void close_from(int from);

// Forks and execs on that thread; the child leads a new process group.
Result<pid_t> spawn(const SpawnSpec& spec);

// The absolute path of a program on PATH (or /usr/bin), "" when missing.
std::string find_program(const std::string& name);

// True while `pid` runs; reaps it (and returns false) once it has ended.
bool running(pid_t pid);

// Ends the process group led by `pid`: SIGTERM, then SIGKILL after `grace`; reaps the
// leader.
void stop_group(pid_t pid, std::chrono::milliseconds grace);

// Runs a short program to its end and returns what it wrote on stdout; fails when it
// cannot start, exits non-zero, or outlives `timeout` (then it is killed).
Result<std::string> run_capture(SpawnSpec spec,
                                std::chrono::milliseconds timeout, size_t max_bytes);

// Reads from `fd` until `done(text so far)` holds, the writer closes, or the deadline
// passes; returns what was read.
std::string read_until(int fd, std::chrono::steady_clock::time_point deadline,
                       const std::function<bool(const std::string&)>& done);

}  // namespace morvex::service::computer
