// Runs a helper program (the decoder, the recogniser, the speech synthesiser) with an
// argument list and no shell, feeding it standard input and collecting its output,
// within a time limit.
#pragma once

#include <string>
#include <vector>

namespace morvex::service::audio {

struct RunResult {
  bool started = false;   // false: the program could not be run at all
  bool timed_out = false; // killed after the time limit, or after going quiet
  bool stalled = false;   // killed because it went quiet for `stall_ms`
  int exit_code = -1;     // when it exited by itself
  std::string out;        // standard output, at most max_output bytes
  std::string err;        // standard error, at most max_output bytes
  bool ok() const { return started && !timed_out && exit_code == 0; }
};

// `cwd`: the folder the program starts in ("" for this process's). `stall_ms` (0: no
// such rule): a program that neither writes nor exits for that long is stuck and is
// killed before the time limit.
RunResult run_program(const std::vector<std::string>& argv, const std::string& input,
                      int timeout_ms, size_t max_output = 1 << 20,
                      const std::string& cwd = "", int stall_ms = 0);

// The full path of `name` on PATH, or "" when it is not installed.
std::string find_program(const std::string& name);

}  // namespace morvex::service::audio
