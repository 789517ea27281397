// Start-up: single instance, the forwarded command line, the main window.
#pragma once

#include <string>
#include <vector>

namespace morvex::shell {

// Runs the program with its command line (program path first, without the
// --automation switch). Returns the process exit status.
int run_application(std::vector<std::string> args, bool automation);

}  // namespace morvex::shell
