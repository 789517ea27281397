// Runs a program directly (no shell) and collects everything it writes.
#pragma once

#include <string>
#include <vector>

#include "lib/common/result.h"

namespace morvex::local_computer {

struct ProgramOutput {
  int exit_code = 0;  // the exit status, or 128 + the signal number when killed
  std::string out;    // standard output, raw bytes
  std::string err;    // standard error, raw bytes
};

// Starts argv[0] (looked up in PATH) with argv as its arguments, the current
// environment and folder, standard input from /dev/null and none of the
// caller's other descriptors; reads standard output and standard error
// together until both close, then waits for the exit. Fails with the operating
// system's error text when it cannot be started.
morvex::Result<ProgramOutput> run_program(const std::vector<std::string>& argv);

}  // namespace morvex::local_computer
