// Morvex Bot desktop program.
//
//   morvex-bot [morvex-bot://...]     open the window, or hand the link to the
//                                     running instance and exit
//   morvex-bot --automation           allow WebKitWebDriver to drive the window
#include <cstring>
#include <string>
#include <vector>

#include "application.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  bool automation = false;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--automation") == 0) {
      automation = true;
    } else {
      args.emplace_back(argv[i]);
    }
  }
  return morvex::shell::run_application(std::move(args), automation);
}
