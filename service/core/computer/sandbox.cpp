#include "core/computer/sandbox.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "core/computer/process.h"

namespace morvex::service::computer {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBwrap = "/usr/bin/bwrap";

// What the shell may read of /etc: names, libraries, terminal data, time zone. No
// shadow files, no ssh or service configuration.
const char* const kEtcFiles[] = {
    "/etc/passwd",      "/etc/group",      "/etc/nsswitch.conf", "/etc/ld.so.cache",
    "/etc/ld.so.conf",  "/etc/ld.so.conf.d", "/etc/localtime",  "/etc/timezone",
    "/etc/alternatives", "/etc/bash.bashrc", "/etc/profile",    "/etc/inputrc",
    "/etc/terminfo",    "/etc/mime.types", "/etc/magic",        "/etc/os-release",
    "/etc/debian_version", "/etc/protocols", "/etc/services",
};
// Only with the network on.
const char* const kEtcNetFiles[] = {"/etc/resolv.conf", "/etc/hosts", "/etc/ssl",
                                    "/etc/ca-certificates", "/etc/gai.conf"};
// The system's programs and libraries; merged-/usr links are kept as links.
const char* const kSystemDirs[] = {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};

bool lexically_inside(const fs::path& rel) {
  if (rel.is_absolute()) return false;
  for (const auto& part : rel.lexically_normal()) {
    if (part == "..") return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> start_folder(const std::string& given) {
  const std::string home = kSandboxHome;
  if (given.empty() || given == home || given == "~") return std::string();
  std::string rel = given;
  if (rel.rfind(home + "/", 0) == 0) {
    rel = rel.substr(home.size() + 1);
  } else if (rel.rfind("~/", 0) == 0) {
    rel = rel.substr(2);
  }
  if (rel.find('\0') != std::string::npos) return std::nullopt;
  fs::path p(rel);
  if (!lexically_inside(p)) return std::nullopt;
  std::string normal = p.lexically_normal().string();
  if (normal == ".") return std::string();
  while (!normal.empty() && normal.back() == '/') normal.pop_back();
  // A folder literally called "~" would read as the home the next time.
  if (normal == "~" || normal.rfind("~/", 0) == 0) return std::nullopt;
  return normal;
}

Result<Launch> sandbox_launch(const SandboxSpec& spec) {
  if (spec.home.empty() || !spec.home.is_absolute()) return fail("the home folder must be absolute");
  if (!lexically_inside(spec.cwd)) return fail("the start folder must stay inside the home folder");
  if (spec.command.empty()) return fail("no command");
  Launch l;
  auto& a = l.argv;
  a = {kBwrap};
  // Always a user namespace: inside, the shell holds no capability, and it may not
  // make further namespaces of its own.
  a.insert(a.end(), {"--unshare-user", "--disable-userns", "--cap-drop", "ALL", "--unshare-pid",
                     "--unshare-ipc", "--unshare-uts", "--unshare-cgroup-try", "--die-with-parent",
                     "--hostname", spec.hostname});
  if (!spec.network) a.push_back("--unshare-net");
  // The terminal keeps its own pty as controlling tty; batch runs get a new session
  // so they cannot push input into any terminal.
  if (!spec.interactive) a.push_back("--new-session");
  for (const char* d : kSystemDirs) {
    std::error_code ec;
    auto st = fs::symlink_status(d, ec);
    if (ec || !fs::exists(st)) continue;
    if (fs::is_symlink(st)) {
      a.insert(a.end(), {"--symlink", fs::read_symlink(d, ec).string(), d});
    } else {
      a.insert(a.end(), {"--ro-bind", d, d});
    }
  }
  for (const char* f : kEtcFiles) a.insert(a.end(), {"--ro-bind-try", f, f});
  if (spec.network) {
    for (const char* f : kEtcNetFiles) a.insert(a.end(), {"--ro-bind-try", f, f});
  }
  std::string source = spec.home.string();
  if (geteuid() == 0) {
    l.stage_home = source;
    source = kStageDir;
  }
  a.insert(a.end(), {"--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp", "--tmpfs", "/run",
                     "--tmpfs", "/home", "--bind", source, kSandboxHome});
  std::string start = spec.cwd.empty()
                          ? std::string(kSandboxHome)
                          : (fs::path(kSandboxHome) / fs::path(spec.cwd).lexically_normal()).string();
  a.insert(a.end(), {"--chdir", start, "--clearenv", "--setenv", "HOME", kSandboxHome,
                     "--setenv", "PATH", "/usr/local/bin:/usr/bin:/bin", "--setenv", "TERM",
                     "xterm-256color", "--setenv", "LANG", "C.UTF-8", "--setenv", "USER", "bot",
                     "--setenv", "SHELL", "/bin/bash", "--setenv", "TMPDIR", "/tmp", "--"});
  a.insert(a.end(), spec.command.begin(), spec.command.end());
  return l;
}

bool sandbox_available() {
  static const bool ok = [] {
    if (access(kBwrap, X_OK) != 0) return false;
    if (geteuid() == 0 && !fs::is_directory(kStageDir)) return false;
    std::error_code ec;
    fs::path probe = fs::temp_directory_path(ec) / ("morvex-sandbox-probe-" + std::to_string(getpid()));
    auto r = run_sandboxed({probe, "", false, false, "probe", {}}, "true", std::chrono::seconds(10), 4096);
    fs::remove_all(probe, ec);
    return r.ok() && r->exit_code == 0;
  }();
  return ok;
}

Result<bool> prepare_home(const fs::path& home) {
  std::error_code ec;
  fs::create_directories(home, ec);
  if (ec) return fail("cannot make the bot's folder: " + ec.message());
  if (geteuid() != 0) return true;
  // The sandbox user owns the bot's folder, so the shell can change what the bot
  // wrote there. Links are changed themselves, never followed.
  if (lchown(home.c_str(), kSandboxUid, kSandboxUid) != 0) return fail("cannot hand over the bot's folder");
  for (auto it = fs::recursive_directory_iterator(home, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (lchown(it->path().c_str(), kSandboxUid, kSandboxUid) != 0) {
      return fail("cannot hand over " + it->path().filename().string());
    }
  }
  return true;
}

void child_exec(const Launch& launch, char* const* argv) {
  if (geteuid() == 0) {
    // A private mount namespace where the bot's folder appears on a path the
    // sandbox user can walk; then the service's root goes for good.
    if (!launch.stage_home.empty() &&
        (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
         mount(launch.stage_home.c_str(), kStageDir, nullptr, MS_BIND | MS_REC, nullptr) != 0)) {
      _exit(126);
    }
    if (setgroups(0, nullptr) != 0 || setresgid(kSandboxUid, kSandboxUid, kSandboxUid) != 0 ||
        setresuid(kSandboxUid, kSandboxUid, kSandboxUid) != 0) {
      _exit(126);
    }
  }
  // After the credential change, which clears it; the parent may be gone already.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() == 1) _exit(126);
  execv(argv[0], argv);
  _exit(127);
}

std::vector<char*> exec_args(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
  args.push_back(nullptr);
  return args;
}

namespace {

// One thread that lives as long as the service and forks every child.

void append_capped(std::string& to, const char* data, size_t n, size_t cap, bool& truncated) {
  size_t room = to.size() < cap ? cap - to.size() : 0;
  if (n > room) truncated = true;
  to.append(data, std::min(n, room));
}

}  // namespace

namespace {

// Forks (on the keeper), wires the pipes and lets `exec` replace the child; then
// collects the output as run_command says.
Result<RunOutput> run_child(const std::function<void()>& exec, std::chrono::milliseconds timeout,
                            size_t max_bytes, const std::function<bool()>& cancelled) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return fail("cannot make a pipe");
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return fail("cannot make a pipe");
  }
  pid_t pid = spawn_on_keeper([&]() -> pid_t {
    pid_t p = fork();
    if (p == 0) {
      setpgid(0, 0);
      int devnull = open("/dev/null", O_RDONLY);
      if (devnull >= 0) dup2(devnull, 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      close_from(3);
      exec();
      _exit(127);
    }
    return p;
  });
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    return fail("cannot start the command");
  }
  setpgid(pid, pid);  // also from here, so the group exists before any kill
  RunOutput r;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[8192];
  while (open_fds > 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      r.timed_out = true;
      break;
    }
    if (cancelled && cancelled()) break;
    int n = poll(fds, 2, 100);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        append_capped(i == 0 ? r.out : r.err, buf, static_cast<size_t>(got), max_bytes, r.truncated);
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  // Whatever is left of the group goes (a finished command leaves nothing to kill).
  kill(-pid, SIGKILL);
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.exit_code = 128 + WTERMSIG(status);
  return r;
}

}  // namespace

Result<RunOutput> run_command(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                              size_t max_bytes, const std::function<bool()>& cancelled) {
  if (argv.empty()) return fail("no command");
  auto args = exec_args(argv);
  return run_child(
      [&] {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        execv(args[0], args.data());
      },
      timeout, max_bytes, cancelled);
}

Result<RunOutput> run_sandboxed(SandboxSpec spec, const std::string& shell_command,
                                std::chrono::milliseconds timeout, size_t max_bytes,
                                const std::function<bool()>& cancelled) {
  auto home = prepare_home(spec.home);
  if (!home) return fail(home.error());
  spec.interactive = false;
  spec.command = {"/bin/bash", "-c", shell_command};
  auto launch = sandbox_launch(spec);
  if (!launch) return fail(launch.error());
  auto args = exec_args(launch->argv);
  return run_child([&] { child_exec(launch.value(), args.data()); }, timeout, max_bytes, cancelled);
}

int exec_sandbox_shell(const std::string& home) {
  if (home.empty() || !fs::path(home).is_absolute()) {
    fprintf(stderr, "sandbox-shell: give the absolute path of the bot's folder\n");
    return 2;
  }
  if (!sandbox_available()) {
    fprintf(stderr, "sandbox-shell: bubblewrap cannot make a sandbox on this machine\n");
    return 1;
  }
  SandboxSpec spec;
  spec.home = home;
  spec.interactive = true;
  spec.command = {"/bin/bash", "-i"};
  auto prepared = prepare_home(spec.home);
  if (!prepared) {
    fprintf(stderr, "sandbox-shell: %s\n", prepared.error().c_str());
    return 1;
  }
  auto launch = sandbox_launch(spec);
  if (!launch) {
    fprintf(stderr, "sandbox-shell: %s\n", launch.error().c_str());
    return 1;
  }
  auto args = exec_args(launch->argv);
  child_exec(launch.value(), args.data());
}

}  // namespace morvex::service::computer
