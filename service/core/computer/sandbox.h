// A bot's shell runs inside bubblewrap: the system's programs read-only, a private
// /tmp, the bot's own folder as its home and nothing else of this machine. It gets its
// own pid, ipc and uts namespaces (the service's processes are invisible and cannot be
// signalled), an empty environment and no network unless the bot is allowed one. A
// service running as root first drops the sandbox to an unprivileged user.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace morvex::service::computer {

struct SandboxSpec {
  std::filesystem::path home;  // bound read-write; HOME and the start folder
  std::string cwd;             // a folder inside home to start in ("" = home)
  bool network = false;        // share the host's network (off: loopback only, own netns)
  bool interactive = false;    // keeps the caller's terminal as the controlling tty
  std::string hostname = "bot-computer";
  std::vector<std::string> command;  // argv inside the sandbox
};

// Where the home folder appears inside the sandbox.
inline constexpr const char* kSandboxHome = "/home/bot";
// The user a root service runs sandboxes as (nobody).
inline constexpr uid_t kSandboxUid = 65534;

// A prepared start: the bwrap command line, and for a root service the bot's folder to
// stage where the unprivileged sandbox user can reach it (the data folder usually
// cannot be walked by that user).
struct Launch {
  std::vector<std::string> argv;
  std::string stage_home;  // non-empty: bind this onto kStageDir in a private mount ns
};
inline constexpr const char* kStageDir = "/mnt";

// A start folder the page asked for, as a folder inside the home: relative, or under
// kSandboxHome or "~"; "" for the home itself. Nothing when it leads anywhere else.
std::optional<std::string> start_folder(const std::string& given);

// The start for a spec; fails when cwd leads outside home.
Result<Launch> sandbox_launch(const SandboxSpec& spec);

// Runs in a freshly forked child, never returns: stages the home, drops root to the
// sandbox user, asks for SIGKILL when the service goes away and execs bwrap. Only
// async-signal-safe calls (argv is prepared by the caller).
[[noreturn]] void child_exec(const Launch& launch, char* const* argv);

// The whole of `morvex-bot-service sandbox-shell <folder>`: execs an interactive bash in
// the sandbox with that folder as its home (the shell of a terminal window on a bot's
// desktop). Returns only when it cannot start, with the exit status to use.
int exec_sandbox_shell(const std::string& home);
// True when bwrap is installed and can make the namespaces on this machine (checked
// once).
bool sandbox_available();

// Makes the home folder usable by the sandbox user (a root service hands the tree to
// it; otherwise nothing changes). Creates the folder when missing.
Result<bool> prepare_home(const std::filesystem::path& home);

struct RunOutput {
  int exit_code = -1;  // the command's status; 128+n when killed by signal n
  std::string out, err;
  bool timed_out = false;
  bool truncated = false;
};

// Runs argv (no shell) as a child of its own process group with a time limit, capturing
// at most max_bytes of each stream; the whole group is killed at the limit or when
// `cancelled` says so. run_sandboxed runs `bash -c shell_command` inside spec's sandbox.
Result<RunOutput> run_command(const std::vector<std::string>& argv,
                              std::chrono::milliseconds timeout, size_t max_bytes,
                              const std::function<bool()>& cancelled = {});
// Pointers into argv for execv (argv must outlive them).
std::vector<char*> exec_args(const std::vector<std::string>& argv);
Result<RunOutput> run_sandboxed(SandboxSpec spec, const std::string& shell_command,
                                std::chrono::milliseconds timeout, size_t max_bytes,
                                const std::function<bool()>& cancelled = {});

}  // namespace morvex::service::computer
