// The start folder of a bot's terminal, as the page gives it. Invariants:
//  - an accepted folder is relative and holds no ".." step, so joined to the bot's
//    folder it stays inside it;
//  - accepting is stable: the accepted form is accepted again as itself;
//  - the sandbox's command line is built from it without complaint.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/computer/sandbox.h"

namespace fs = std::filesystem;
using morvex::service::computer::sandbox_launch;
using morvex::service::computer::start_folder;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string given(reinterpret_cast<const char*>(data), size);
  auto folder = start_folder(given);
  if (!folder) return 0;
  fs::path p(*folder);
  if (p.is_absolute()) std::abort();
  for (const auto& part : p) {
    if (part == "..") std::abort();
  }
  fs::path joined = (fs::path("/data/bots/b1/workspace") / p).lexically_normal();
  if (joined.string().rfind("/data/bots/b1/workspace", 0) != 0) std::abort();
  auto again = start_folder(*folder);
  if (!again || *again != *folder) std::abort();
  if (!sandbox_launch({"/data/bots/b1/workspace", *folder, false, true, "h", {"/bin/true"}})) std::abort();
  return 0;
}
