/*
 * Runs a private virtual X display with a window manager and a VNC server, each a spawned process
 * that logs to display.log in the session folder. It also takes screenshots, opens terminals and
 * types input on that display. start_display starts the authority file, Xvfb, openbox and x11vnc
 * in that order, because each later step needs what the earlier one made. Any failure on the way
 * calls stop_display on whatever has already started. Every client gets its environment from
 * Display::env, so all of them find the display and its cookie.
 */
#include "core/computer/display.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "core/ids.h"

namespace morvex::service::computer {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// An authority file whose one entry fits every display of this host (family "wild"):
// the server reads the cookie from it, and so does every client given XAUTHORITY.
bool write_xauthority(const fs::path& file, const std::string& cookie_hex) {
  // Writes one authority record: big-endian 16-bit lengths, each followed by its bytes, for the
  // family, an empty address, an empty display number, the protocol name and the cookie. The hex
  // cookie becomes bytes two digits at a time, and a trailing odd digit is ignored.
  auto u16 = [](std::string& out, size_t v) {
    out += static_cast<char>((v >> 8) & 0xff);
    out += static_cast<char>(v & 0xff);
  };
  std::string cookie;
  for (size_t i = 0; i + 1 < cookie_hex.size(); i += 2) {
    cookie += static_cast<char>(std::stoi(cookie_hex.substr(i, 2), nullptr, 16));
  }
  const std::string name = "MIT-MAGIC-COOKIE-1";
  std::string rec;
  u16(rec, 0xffff);  // FamilyWild
  u16(rec, 0);       // address
  u16(rec, 0);       // display number
  u16(rec, name.size());
  rec += name;
  u16(rec, cookie.size());
  rec += cookie;
  // The file is created with mode 0600, readable and writable only by its owner.
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, rec.data(), rec.size()) == static_cast<ssize_t>(rec.size());
  close(fd);
  return ok;
}

bool write_private(const fs::path& file, const std::string& text) {
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Eight printable characters from the random generator.
std::string vnc_password() {
  // The alphabet has 57 letters and digits, leaving out l, I, O, 0 and 1. Each pair of hex digits
  // gives a byte taken modulo 57: 0xC8 = 200, and 200 % 57 = 29, which is "E".
  static const char alphabet[] =
      "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string hex = random_hex(8), out;
  for (size_t i = 0; i < 8; ++i) {
    out += alphabet[std::stoi(hex.substr(i * 2, 2), nullptr, 16) % (sizeof alphabet - 1)];
  }
  return out;
}

}  // namespace

std::vector<std::string> Display::env() const {
  // HOME points at the session folder, and PATH and the locale are fixed rather than taken from
  // this process.
  std::vector<std::string> e = {"DISPLAY=" + display_name(),
                                "XAUTHORITY=" + xauthority().string(),
                                "HOME=" + dir.string(),
                                "PATH=/usr/local/bin:/usr/bin:/bin",
                                "LANG=C.UTF-8"};
  return e;
}

Result<bool> display_programs_present() {
  // Fails naming the first of the six programs that is missing from PATH.
  for (const char* p : {"Xvfb", "openbox", "x11vnc", "import", "xdotool", "xterm"}) {
    if (find_program(p).empty()) return fail(std::string(p) + " is not installed");
  }
  return true;
}

bool vnc_answers(int port, int timeout_ms) {
  // Connects to the port on the loopback address and waits up to timeout_ms for 12 bytes, the
  // length of an RFB version greeting. Only a reply that starts with "RFB " counts.
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    std::string got = read_until(s, std::chrono::steady_clock::now() +
                                        std::chrono::milliseconds(timeout_ms),
                                 [](const std::string& t) { return t.size() >= 12; });
    ok = got.rfind("RFB ", 0) == 0;
  }
  close(s);
  return ok;
}

Result<Display> start_display(const fs::path& dir, int width, int height) {
  if (auto present = display_programs_present(); !present) return fail(present.error());
  std::error_code ec;
  fs::create_directories(dir, ec);
  // The folder is set to owner-only access. Errors here are ignored and show up later, when the
  // authority file cannot be written.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  Display d;
  d.dir = dir;
  if (!write_xauthority(d.xauthority(), random_hex(16))) {
    return fail("cannot write the display's authority file in " + dir.string());
  }
  auto log = (dir / "display.log").string();
  auto abort = [&](const std::string& why) -> Result<Display> {
    stop_display(d);
    return fail(why);
  };

  // Xvfb picks a free display number itself and writes it to fd 3 once it is ready.
  int numfd[2];
  // The write end is handed to Xvfb through extra_fd. The parent's copy is closed right after
  // spawning, so Xvfb holds the only write end.
  if (pipe2(numfd, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  SpawnSpec x;
  x.argv = {find_program("Xvfb"), "-displayfd", "3", "-screen", "0",
            std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
            "-auth", d.xauthority().string(), "-dpi", "96",
            // Without GLX the server loads no Mesa renderer: 12 MiB instead of 70.
            "-extension", "GLX"};
  x.env = {"PATH=/usr/bin:/bin"};
  x.extra_fd = numfd[1];
  x.log_file = log;
  auto xvfb = spawn(x);
  close(numfd[1]);
  if (!xvfb) {
    close(numfd[0]);
    return fail(xvfb.error());
  }
  d.xvfb = xvfb.value();
  // Waits up to 10 s for a full line. If the text is not a number, stoi throws and everything
  // started so far is stopped.
  std::string num = read_until(numfd[0], std::chrono::steady_clock::now() + 10s,
                               [](const std::string& t) { return t.find('\n') != std::string::npos; });
  close(numfd[0]);
  try {
    d.number = std::stoi(num);
  } catch (...) {
    return abort("the virtual display did not start (see " + log + ")");
  }

  SpawnSpec wm;
  wm.argv = {find_program("openbox"), "--sm-disable"};
  wm.env = d.env();
  wm.cwd = dir.string();
  wm.log_file = log;
  auto wm_pid = spawn(wm);
  if (!wm_pid) return abort(wm_pid.error());
  d.wm = wm_pid.value();

  // x11vnc reads the password file and removes it ("rm:"), and prints PORT=<n> on
  // stdout once it listens.
  d.vnc_password = vnc_password();
  // A new random password is made on each start. stop_display also removes the password file.
  auto pass_file = dir / "vnc.pass";
  if (!write_private(pass_file, d.vnc_password + "\n")) return abort("cannot write the VNC password");
  int outfd[2];
  if (pipe2(outfd, O_CLOEXEC) != 0) return abort(std::string("pipe: ") + std::strerror(errno));
  SpawnSpec v;
  v.argv = {find_program("x11vnc"), "-display", d.display_name(), "-auth",
            d.xauthority().string(), "-localhost", "-noipv6", "-passwdfile",
            "rm:" + pass_file.string(), "-forever", "-shared", "-nocmds", "-noremote",
            "-nolookup", "-norc", "-noxdamage", "-quiet", "-autoport", "5900"};
  v.env = d.env();
  v.cwd = dir.string();
  v.stdout_fd = outfd[1];
  v.log_file = log;
  auto vnc = spawn(v);
  close(outfd[1]);
  if (!vnc) {
    close(outfd[0]);
    return abort(vnc.error());
  }
  d.vnc = vnc.value();
  std::string out = read_until(outfd[0], std::chrono::steady_clock::now() + 15s,
                               [](const std::string& t) {
                                 auto at = t.find("PORT=");
                                 return at != std::string::npos && t.find('\n', at) != std::string::npos;
                               });
  close(outfd[0]);
  auto at = out.find("PORT=");
  if (at == std::string::npos) return abort("the VNC server did not start (see " + log + ")");
  // "-autoport 5900" makes x11vnc pick a free port from 5900 up, so the port is read from its
  // "PORT=" line. atoi stops at the line end.
  d.vnc_port = std::atoi(out.c_str() + at + 5);
  // Tries up to 100 times, each a connect with up to 500 ms of waiting plus a 20 ms sleep. It
  // gives up early if x11vnc exits, and one last check decides the result.
  for (int i = 0; i < 100 && !vnc_answers(d.vnc_port, 500); ++i) {
    if (!running(d.vnc)) return abort("the VNC server stopped (see " + log + ")");
    std::this_thread::sleep_for(20ms);
  }
  if (!vnc_answers(d.vnc_port, 1000)) return abort("the VNC server does not answer");
  return d;
}

void stop_display(Display& d) {
  // Stops the apps first, then the VNC server and window manager, and the X server last, each
  // process group with its own grace time.
  for (pid_t p : d.apps) stop_group(p, 300ms);
  d.apps.clear();
  stop_group(d.vnc, 1000ms);
  stop_group(d.wm, 500ms);
  stop_group(d.xvfb, 1000ms);
  // Once their processes are stopped, the pids are set to -1.
  d.vnc = d.wm = d.xvfb = -1;
  std::error_code ec;
  fs::remove(d.dir / "vnc.pass", ec);
}

// Only the X server and the VNC server are checked; a dead window manager or app does not count.
bool display_alive(const Display& d) { return running(d.xvfb) && running(d.vnc); }

Result<std::string> screenshot_png(const Display& d) {
  SpawnSpec s;
  s.argv = {find_program("import"), "-display", d.display_name(), "-window", "root", "png:-"};
  s.env = d.env();
  s.log_file = (d.dir / "display.log").string();
  auto png = run_capture(s, 10s, 64 * 1024 * 1024);
  if (!png) return fail("screenshot failed: " + png.error());
  // import writes PNG to stdout through "png:-", with output capped at 64 MiB. The signature check
  // rejects anything else, such as an error text.
  if (png->rfind("\x89PNG", 0) != 0) return fail("screenshot failed: not a PNG");
  return png;
}

Result<pid_t> open_terminal(Display& d, const std::vector<std::string>& shell_argv,
                            const std::string& cwd) {
  SpawnSpec s;
  s.argv = {find_program("xterm"), "-T", "Terminal", "-n", "Terminal", "-geometry", "100x30+40+40",
            "-fa", "Monospace", "-fs", "11", "-bg", "#0f1115", "-fg", "#e6e8eb", "-e"};
  // xterm runs whatever follows -e, so the shell's arguments go last. The pid is kept in apps so
  // that stop_display ends it.
  s.argv.insert(s.argv.end(), shell_argv.begin(), shell_argv.end());
  s.env = d.env();
  s.cwd = cwd;
  s.log_file = (d.dir / "display.log").string();
  auto pid = spawn(s);
  if (!pid) return fail(pid.error());
  d.apps.push_back(pid.value());
  return pid;
}

Result<bool> type_line(const Display& d, const std::string& text) {
  SpawnSpec s;
  // "--" ends xdotool's options, so text that starts with "-" is typed rather than read as an
  // option. At 25 ms per character, the 30 s limit covers about 1200 characters. Return is sent as
  // a separate run.
  s.argv = {find_program("xdotool"), "type", "--delay", "25", "--", text};
  s.env = d.env();
  s.log_file = (d.dir / "display.log").string();
  auto typed = run_capture(s, 30s, 4096);
  if (!typed) return fail(typed.error());
  s.argv = {find_program("xdotool"), "key", "Return"};
  auto enter = run_capture(s, 5s, 4096);
  if (!enter) return fail(enter.error());
  return true;
}

}  // namespace morvex::service::computer
