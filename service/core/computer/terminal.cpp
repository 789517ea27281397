/*
 * Runs an interactive bash inside the bot's sandbox on a pseudo-terminal and keeps its recent
 * output so a page can poll for it by offset. Terminal::start forks through spawn_on_keeper with
 * forkpty and child_exec, then a reader thread (pump) appends pty output to kept_ under mu_ and
 * wakes waiting readers through grew_. read, write and resize work on the same master descriptor,
 * and pump reaps the shell and clears alive_ when the pty closes. Terminals is one registry shared
 * by the whole process that maps each bot id to its terminal and replaces a terminal whose shell
 * has exited.
 */
#include "core/computer/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "core/agent_tools.h"
#include "core/computer/process.h"

namespace morvex::service::computer {

namespace {

// Clamps both sizes to 1..1000, so a zero, negative or huge size from the page never reaches
// TIOCSWINSZ and always fits the unsigned short fields: cols 0 becomes 1 and 5000 becomes 1000.
winsize window(int cols, int rows) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(std::clamp(cols, 1, 1000));
  ws.ws_row = static_cast<unsigned short>(std::clamp(rows, 1, 1000));
  return ws;
}

// How many bytes at the end of s begin a UTF-8 character that is not complete yet.
size_t incomplete_tail(const std::string& s) {
  // Looks back at most 3 bytes, since a character that is still missing bytes can have at most 3
  // of its 4 bytes present. For a tail of E4 B8, back 1 is a continuation byte and back 2 is a
  // 3-byte lead, so 2 bytes are held. For a complete E4 B8 AD, need 3 is not above back 3, so
  // nothing is held.
  for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    auto c = static_cast<unsigned char>(s[s.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return need > back ? back : 0;
  }
  // Reached when the last three bytes are all continuation bytes; nothing is held then.
  return 0;
}

}  // namespace

Result<std::shared_ptr<Terminal>> Terminal::start(SandboxSpec spec, int cols, int rows) {
  auto home = prepare_home(spec.home);
  if (!home) return fail(home.error());
  spec.interactive = true;
  spec.command = {"/bin/bash", "-i"};
  auto launch = sandbox_launch(spec);
  if (!launch) return fail(launch.error());
  auto args = exec_args(launch->argv);
  winsize ws = window(cols, rows);
  int master = -1;
  pid_t pid = spawn_on_keeper([&]() -> pid_t {
    // forkpty makes the child a session leader with the pty as its terminal.
    pid_t p = forkpty(&master, nullptr, nullptr, &ws);
    // child_exec never returns, so the forked child never runs the rest of this lambda.
    if (p == 0) child_exec(launch.value(), args.data());
    return p;
  });
  if (pid < 0) return fail("cannot start a terminal");
  // CLOEXEC keeps the master out of children forked later. O_NONBLOCK makes write get EAGAIN
  // instead of blocking when the shell is not reading, which write's deadline depends on.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  std::shared_ptr<Terminal> t(new Terminal());
  t->master_ = master;
  t->pid_ = pid;
  // The thread keeps a raw pointer; this is sound because the destructor joins it before any field
  // goes away.
  t->reader_ = std::thread([raw = t.get()] { raw->pump(); });
  return t;
}

// close kills bwrap, then pump sees the pty end, reaps the child and returns, so the join
// finishes. The master is closed only after the join because pump reads it until then.
Terminal::~Terminal() {
  close();
  if (reader_.joinable()) reader_.join();
  if (master_ >= 0) ::close(master_);
}

void Terminal::pump() {
  char buf[16384];
  for (;;) {
    pollfd p{master_, POLLIN, 0};
    int n = poll(&p, 1, 250);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    ssize_t got = ::read(master_, buf, sizeof buf);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) break;  // EIO: the shell and every holder of the pty are gone
    std::lock_guard lock(mu_);
    kept_.append(buf, static_cast<size_t>(got));
    // Keeps only the newest kKeepBytes and advances kept_from_ so that offsets stay absolute. With
    // 10 bytes over the cap, 10 bytes are dropped and kept_from_ grows by 10.
    if (kept_.size() > kKeepBytes) {
      size_t drop = kept_.size() - kKeepBytes;
      kept_.erase(0, drop);
      kept_from_ += static_cast<int64_t>(drop);
    }
    grew_.notify_all();
  }
  // Reaps bwrap so it does not stay a zombie; its status is not used.
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(mu_);
  alive_ = false;
  grew_.notify_all();
}

Terminal::Chunk Terminal::read(int64_t since, std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  auto end = [&] { return kept_from_ + static_cast<int64_t>(kept_.size()); };
  if (wait.count() > 0) {
    grew_.wait_for(lock, wait, [&] { return end() > since || !alive_; });
  }
  // If since is older than the kept window, output starts at the oldest kept byte; if it is past
  // the end, output is empty. With kept_from_ 1000 and 500 kept bytes, since 200 reads from 1000
  // and since 2000 reads from 1500.
  int64_t from = std::clamp<int64_t>(since, kept_from_, end());
  Chunk c;
  c.output = kept_.substr(static_cast<size_t>(from - kept_from_));
  // A character cut by the pty read waits for its last bytes.
  size_t hold = alive_ ? incomplete_tail(c.output) : 0;
  c.output.resize(c.output.size() - hold);
  // The returned offset points at the held bytes, so the next read gets the whole character. Once
  // the shell is dead nothing is held, so no bytes stay back for good.
  c.offset = end() - static_cast<int64_t>(hold);
  c.alive = alive_;
  return c;
}

bool Terminal::write(const std::string& data) {
  size_t done = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (done < data.size()) {
    if (!alive()) return false;
    ssize_t n = ::write(master_, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    // The shell is not reading: wait for room, but not forever.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pollfd p{master_, POLLOUT, 0};
    // Waits up to 50 ms for room; the 2 second deadline covers the whole call, partial writes
    // included.
    poll(&p, 1, 50);
  }
  return true;
}

void Terminal::resize(int cols, int rows) {
  winsize ws = window(cols, rows);
  // The kernel then signals the pty's foreground process group with SIGWINCH so the shell picks up
  // the new size.
  ioctl(master_, TIOCSWINSZ, &ws);
}

bool Terminal::alive() const {
  std::lock_guard lock(mu_);
  return alive_;
}

// Only sends the signal; alive_ turns false later, when pump sees the pty close.
void Terminal::close() {
  // bwrap takes the whole sandbox (its own pid namespace) with it.
  if (alive()) kill(pid_, SIGKILL);
}

// cwd is left empty, so the shell starts in the home folder. A missing or non-array "tools" value
// means no network.
SandboxSpec bot_sandbox(const App& app, const std::string& bot_id, const nlohmann::json& bot) {
  SandboxSpec spec;
  spec.home = agent::bot_workspace(app, bot_id);
  const auto tools = bot.value("tools", nlohmann::json::array());
  spec.network = tools.is_array() && std::find(tools.begin(), tools.end(), "browser") != tools.end();
  spec.hostname = "bot-computer";
  return spec;
}

Terminals& Terminals::get() {
  static Terminals all;
  return all;
}

// Start-up and the destruction of an exited terminal both happen outside mu_: the destructor joins
// the reader thread, and starting a sandbox takes a while, so neither one blocks find or close for
// other bots.
Result<std::shared_ptr<Terminal>> Terminals::open(const std::string& bot_id, const SandboxSpec& spec,
                                                  int cols, int rows) {
  std::shared_ptr<Terminal> old;
  {
    std::lock_guard lock(mu_);
    auto it = by_bot_.find(bot_id);
    if (it != by_bot_.end()) {
      // A live terminal is reused as it is; the spec passed in is ignored.
      if (it->second->alive()) {
        it->second->resize(cols, rows);
        return it->second;
      }
      old = std::move(it->second);
      by_bot_.erase(it);
    }
  }
  old.reset();
  auto t = Terminal::start(spec, cols, rows);
  if (!t) return t;
  std::lock_guard lock(mu_);
  auto [it, added] = by_bot_.emplace(bot_id, t.value());
  return it->second;  // a terminal opened at the same moment wins; ours ends with t
}

std::shared_ptr<Terminal> Terminals::find(const std::string& bot_id) {
  std::lock_guard lock(mu_);
  auto it = by_bot_.find(bot_id);
  return it == by_bot_.end() ? nullptr : it->second;
}

// Removes the entry first, so a later open starts a new shell. The Terminal itself lives on for
// any caller still holding it, and it reports alive false once pump has seen the shell end.
void Terminals::close(const std::string& bot_id) {
  std::shared_ptr<Terminal> t;
  {
    std::lock_guard lock(mu_);
    auto it = by_bot_.find(bot_id);
    if (it == by_bot_.end()) return;
    t = std::move(it->second);
    by_bot_.erase(it);
  }
  t->close();
}

// Swaps the whole map out under the lock in one step, then kills each shell outside it.
void Terminals::close_all() {
  std::map<std::string, std::shared_ptr<Terminal>> all;
  {
    std::lock_guard lock(mu_);
    all.swap(by_bot_);
  }
  for (auto& [id, t] : all) t->close();
}

Terminals::~Terminals() { close_all(); }

}  // namespace morvex::service::computer
