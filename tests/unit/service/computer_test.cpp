// A bot's computer over real sockets: a real Xvfb desktop started and stopped through
// the API, its screenshot, the viewer's pass and WebSocket (with input passed only for
// the control lease's holder), the lease's rules, the local box's queue, and a killed
// service leaving no desktop process behind.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include "core/computer/process.h"
#include "core/computer/rfb.h"
#include "core/computer/sandbox.h"
#include "service_process.h"

using namespace morvex::service::testing;
namespace rfb = morvex::service::computer::rfb;
using namespace std::chrono_literals;

namespace {

const char* kJson = "application/json";
// Every ComputerTest case works on this bot's computer, so each one leaves the lease and runtime
// in a state the next can start from.
const std::string kBot = "chief-of-staff";

// All six programs must be found on the path for any desktop test to run.
bool desktop_installed() {
  for (const char* p : {"Xvfb", "openbox", "x11vnc", "import", "xdotool", "xterm"}) {
    if (morvex::service::computer::find_program(p).empty()) return false;
  }
  return true;
}

// Placed at the top of each desktop test. In ComputerTest it also guards svc_, which stays null
// when the programs are missing.
#define NEED_DESKTOP() \
  if (!desktop_installed()) GTEST_SKIP() << "Xvfb, openbox, x11vnc, imagemagick, xdotool and xterm are needed"

// Polls until fn holds (true) or the time is up (false).
bool eventually(const std::function<bool()>& fn, std::chrono::milliseconds limit = 10s) {
  // The condition is tried once more after the deadline, so one that became true during the last
  // 50 ms sleep still passes.
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (fn()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return fn();
}

std::string proc_text(int pid, const char* file) {
  // A process that has ended, or a file that cannot be read, yields an empty string, which callers
  // treat as gone.
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A process that exists and has not ended (a zombie counts as ended).
bool alive(int pid) {
  // The state letter sits two characters after the last ')', because the name in parentheses may
  // itself hold ')' or spaces. For example "123 (x) S 1" gives 'S'.
  std::string stat = proc_text(pid, "stat");
  if (stat.empty()) return false;
  auto close_paren = stat.rfind(')');
  return close_paren != std::string::npos && stat.size() > close_paren + 2 &&
         stat[close_paren + 2] != 'Z';
}

// Filled from /proc: comm without its newline, and cmdline with its NULs turned into spaces.
struct Child {
  int pid;
  std::string comm, cmdline;
};

// The running children of a process.
std::vector<Child> children_of(int parent) {
  std::vector<Child> out;
  // Scans every numeric /proc entry. A process that ends between the listing and the read leaves
  // an empty stat and is skipped at the ')' check. Only direct children are returned, not their
  // own children.
  for (auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    int pid = std::stoi(name);
    std::string stat = proc_text(pid, "stat");
    auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    // After ')' and its space come the state and then the parent's pid.
    std::istringstream rest(stat.substr(close_paren + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent || state == "Z") continue;
    std::string comm = proc_text(pid, "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    std::string cmd = proc_text(pid, "cmdline");
    // Joining the arguments with spaces (a trailing one included) lets options be found with find
    // or a regex.
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    out.push_back({pid, comm, cmd});
  }
  return out;
}

// Returns the first child with that name in /proc's order.
std::optional<Child> child_named(int parent, const std::string& comm) {
  for (auto& c : children_of(parent)) {
    if (c.comm == comm) return c;
  }
  return std::nullopt;
}

// A WebSocket client speaking to the viewer's listener, with RFB on top.
class Viewer {
 public:
  // Opens "ws://127.0.0.1:port/<path>"; returns the HTTP status line's code.
  int open(int port, const std::string& path) {
    // fd_ keeps the socket even when connect fails, so the destructor closes it either way.
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    // A 5-second receive timeout bounds every later recv, so a silent server makes read_bytes come
    // back short instead of hanging.
    timeval tv{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The key is fixed, so the Sec-WebSocket-Accept the viewer test expects is fixed too. The
    // binary subprotocol is asked for, as noVNC does.
    std::string req = "GET /" + path +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                      "Sec-WebSocket-Protocol: binary\r\n\r\n";
    send(fd_, req.data(), req.size(), MSG_NOSIGNAL);
    std::string head;
    char ch;
    while (head.find("\r\n\r\n") == std::string::npos && recv(fd_, &ch, 1, 0) == 1) head += ch;
    head_ = head;
    if (head.size() < 12) return -1;
    // The status code follows "HTTP/1.1 ", which is nine characters: "HTTP/1.1 101 Switching
    // Protocols" gives 101.
    return std::stoi(head.substr(9, 3));
  }
  ~Viewer() {
    if (fd_ >= 0) close(fd_);
  }
  const std::string& head() const { return head_; }

  // Builds one final binary frame. Client frames must be masked, so the mask bit is set and the
  // payload is XORed with a fixed four-byte key.
  void send_bytes(const std::string& payload) {
    std::string f;
    f += static_cast<char>(0x82);
    size_t n = payload.size();
    // Under 126 bytes the length fits in the second byte. Otherwise that byte is 126 and a 16-bit
    // big-endian length follows, e.g. 300 gives 126, 0x01, 0x2c.
    if (n < 126) {
      f += static_cast<char>(0x80 | n);
    } else {
      f += static_cast<char>(0x80 | 126);
      f += static_cast<char>(n >> 8);
      f += static_cast<char>(n & 0xff);
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    f.append(mask, 4);
    for (size_t i = 0; i < n; ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
    send(fd_, f.data(), f.size(), MSG_NOSIGNAL);
  }
  // Reads server bytes (frame payloads) until at least n are buffered.
  std::string read_bytes(size_t n) {
    // raw_ keeps frame bytes not yet decoded and data_ keeps payloads. Frames are joined whatever
    // their opcode, since RFB is one byte stream cut into frames at any point.
    while (data_.size() < n) {
      char buf[65536];
      ssize_t r = recv(fd_, buf, sizeof buf, 0);
      if (r <= 0) break;
      raw_.append(buf, static_cast<size_t>(r));
      for (;;) {
        if (raw_.size() < 2) break;
        // Server frames are unmasked, so the payload starts right after the length: at 2 for short
        // lengths, at 4 after a 126 marker, at 10 after a 127 marker and its 64-bit length.
        size_t len = static_cast<unsigned char>(raw_[1]) & 0x7f, at = 2;
        if (len == 126) {
          if (raw_.size() < 4) break;
          len = (static_cast<unsigned char>(raw_[2]) << 8) | static_cast<unsigned char>(raw_[3]);
          at = 4;
        } else if (len == 127) {
          if (raw_.size() < 10) break;
          len = 0;
          for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<unsigned char>(raw_[2 + i]);
          at = 10;
        }
        // An incomplete frame stays in raw_ until the next recv adds to it.
        if (raw_.size() < at + len) break;
        data_ += raw_.substr(at, len);
        raw_.erase(0, at + len);
      }
    }
    // Returns fewer than n bytes when the connection ends or the timeout hits, and the caller's
    // comparison then fails.
    std::string out = data_.substr(0, std::min(n, data_.size()));
    data_.erase(0, out.size());
    return out;
  }
  // The RFB handshake as noVNC does it; returns the desktop size from ServerInit.
  std::pair<int, int> handshake() {
    // The RFB 3.8 version exchange, then the security step, then ClientInit.
    EXPECT_EQ(read_bytes(12), "RFB 003.008\n");
    send_bytes("RFB 003.008\n");
    EXPECT_EQ(read_bytes(2), std::string("\x01\x01", 2));  // one type: none
    send_bytes(std::string("\x01", 1));
    // A four-byte zero SecurityResult means the None security type was accepted.
    EXPECT_EQ(read_bytes(4), std::string(4, '\0'));
    send_bytes(std::string("\x01", 1));  // shared
    // ServerInit holds the width and height as 16-bit big-endian at 0 and 2, then the pixel
    // format, then a 32-bit name length at 20 followed by the name.
    std::string init = read_bytes(24);
    if (init.size() < 24) return {0, 0};
    auto u16 = [&](size_t at) {
      return (static_cast<unsigned char>(init[at]) << 8) | static_cast<unsigned char>(init[at + 1]);
    };
    std::string name_len = init.substr(20, 4);
    size_t n = 0;
    for (char ch : name_len) n = (n << 8) | static_cast<unsigned char>(ch);
    // The name is read and discarded, so the next read starts at the server's next message.
    read_bytes(n);
    return {u16(0), u16(2)};
  }
  void pointer(int x, int y) {
    // A PointerEvent: type 5, no buttons pressed, then x and y as 16-bit big-endian.
    std::string m = {5, 0, static_cast<char>(x >> 8), static_cast<char>(x & 0xff),
                     static_cast<char>(y >> 8), static_cast<char>(y & 0xff)};
    send_bytes(m);
  }

 private:
  int fd_ = -1;
  std::string head_, raw_, data_;
};

// One service for the whole suite, started with guests allowed for the guest checks. All tests act
// on the same bot and computer, so their cleanup steps matter to the tests that follow.
class ComputerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the desktop programs no service is started, and every test skips through
    // NEED_DESKTOP before touching svc_.
    if (!desktop_installed()) return;
    svc_ = new ServiceProcess({"--allow-guests"});
    token_ = svc_->token();
  }
  static void TearDownTestSuite() {
    delete svc_;
    svc_ = nullptr;
  }
  // The device headers identify the client. The control lease belongs to a device, so the same
  // token with another device counts as another driver.
  static httplib::Headers as(const std::string& token, const std::string& device = "d1",
                             const std::string& device_name = "Laptop") {
    return {{"Authorization", "Bearer " + token},
            {"X-Morvex-Device", device},
            {"X-Morvex-Device-Name", device_name},
            {"X-Morvex-Platform", "linux"}};
  }
  // An empty token means the suite's token. Returns the reply's computer object, or null json when
  // the request failed.
  json action(const std::string& name, const json& body = json::object(),
              const std::string& token = "") {
    auto r = svc_->client().Post("/v1/bots/" + kBot + "/computer/" + name,
                                 as(token.empty() ? token_ : token), body.dump(), kJson);
    EXPECT_TRUE(r) << name;
    if (!r) return json();
    EXPECT_EQ(r->status, 200) << name << ": " << r->body;
    return parse(r)["computer"];
  }
  // The computer record as a plain GET returns it, with no action taken.
  json record() { return parse(svc_->client().Get("/v1/bots/" + kBot + "/computer", as(token_)))["computer"]; }
  // The viewer listener's port and the pass of a viewer URL.
  std::pair<int, std::string> viewer_of(const std::string& vnc_url) {
    // The live URL answers with a redirect to the viewer listener's noVNC page. The regex takes
    // the port and the hex pass, whether the inner query is percent-encoded or not.
    auto r = svc_->client().Get(vnc_url);
    EXPECT_TRUE(r);
    if (!r) return {0, ""};
    EXPECT_EQ(r->status, 302) << r->body;
    std::smatch m;
    std::string loc = r->get_header_value("Location");
    EXPECT_TRUE(std::regex_search(loc, m, std::regex(R"(^http://127\.0\.0\.1:(\d+)/vnc_lite\.html\?path=websockify(?:%3F|\?)t(?:%3D|=)([0-9a-f]+))")))
        << loc;
    if (m.empty()) return {0, ""};
    return {std::stoi(m[1]), m[2]};
  }
  std::string display_of_computer() {
    // The display is read from x11vnc's -display argument; the result is empty when no x11vnc
    // child is running.
    auto vnc = child_named(svc_->pid(), "x11vnc");
    if (!vnc) return "";
    std::smatch m;
    std::regex_search(vnc->cmdline, m, std::regex(R"(-display (:\d+))"));
    return m.empty() ? "" : m[1].str();
  }
  // Where the desktop's pointer is, read with xdotool.
  std::string pointer_at() {
    std::string display = display_of_computer();
    std::string xauth = svc_->data_dir() + "/computers/" + kBot + "/xauthority";
    // xdotool needs the desktop's display and its xauthority file. stderr is merged so an error
    // shows in the failure message, and --shell prints the X= and Y= lines the tests search for.
    std::string cmd = "DISPLAY='" + display + "' XAUTHORITY='" + xauth +
                      "' xdotool getmouselocation --shell 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    if (p) pclose(p);
    return out;
  }
  static ServiceProcess* svc_;
  static std::string token_;
};
ServiceProcess* ComputerTest::svc_ = nullptr;
std::string ComputerTest::token_;

TEST_F(ComputerTest, WakeScreenshotSleepAndResetFollowTheRealProcesses) {
  NEED_DESKTOP();
  // A bot whose computer has never started has no phase in its record.
  EXPECT_FALSE(record().contains("phase"));  // never started

  json rec = action("ensure");
  EXPECT_EQ(rec["phase"], "running");
  EXPECT_EQ(rec["runtime"], "cloud");
  std::string vnc = rec["vncUrl"];
  // The viewer URL names this bot and carries a hex pass and an expiry.
  EXPECT_TRUE(std::regex_match(vnc, std::regex("/v1/bots/" + kBot + R"(/computer/live\?t=[0-9a-f]+&exp=\d+)")))
      << vnc;
  // The desktop's three programs run as the service's children, the VNC server on
  // 127.0.0.1 only and with a password that is not on its command line.
  auto xvfb = child_named(svc_->pid(), "Xvfb");
  auto vncd = child_named(svc_->pid(), "x11vnc");
  ASSERT_TRUE(xvfb && vncd);
  EXPECT_TRUE(child_named(svc_->pid(), "openbox").has_value());
  // x11vnc's -passwdfile rm: form reads the password from a file and then removes it, so the
  // password itself is not in the command line checked here.
  EXPECT_NE(vncd->cmdline.find("-localhost"), std::string::npos);
  EXPECT_NE(vncd->cmdline.find("-passwdfile rm:"), std::string::npos);
  // Xvfb gets an authority file and no TCP listener, so it is reached only through the local
  // display with the xauthority.
  EXPECT_NE(xvfb->cmdline.find("-auth"), std::string::npos);
  EXPECT_NE(xvfb->cmdline.find("-nolisten tcp"), std::string::npos);

  // The screen record carries the computer's side.
  json screen = parse(svc_->client().Get("/v1/bots/" + kBot + "/screen", as(token_)))["screen"];
  EXPECT_EQ(screen["computerPhase"], "running");
  EXPECT_TRUE(screen["vncUrl"].is_string());

  // The computers bar shows per-bot mode with one running session, belonging to this bot.
  json bar = parse(svc_->client().Get("/v1/computers", as(token_)));
  EXPECT_EQ(bar["mode"], "per_bot");
  EXPECT_EQ(bar["usage"]["active"], 1);
  EXPECT_EQ(bar["nodeOnline"], true);
  ASSERT_EQ(bar["sessions"].size(), 1u);
  EXPECT_EQ(bar["sessions"][0]["botId"], kBot);
  EXPECT_EQ(bar["sessions"][0]["status"], "running");

  // A screenshot is a PNG of the whole 1280×800 screen, served as a media path.
  rec = action("screenshot");
  std::string shot = rec["lastScreenshotUrl"];
  auto png = svc_->client().Get(shot, as(token_));
  ASSERT_TRUE(png);
  ASSERT_EQ(png->status, 200);
  EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
  ASSERT_GT(png->body.size(), 24u);
  EXPECT_EQ(png->body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // PNG's IHDR width and height are big-endian at bytes 16 and 20: 8 signature bytes, 4 of chunk
  // length and 4 of "IHDR" come first.
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png->body[at + i]);
    return v;
  };
  EXPECT_EQ(be32(16), 1280u);
  EXPECT_EQ(be32(20), 800u);
  // The next one replaces it; the old path is gone.
  std::string next = action("screenshot")["lastScreenshotUrl"];
  EXPECT_NE(next, shot);
  // The media path of the replaced screenshot now answers 404.
  EXPECT_EQ(svc_->client().Get(shot, as(token_))->status, 404);

  // Reset: a new desktop.
  rec = action("reset", {{"preserveData", true}});
  EXPECT_EQ(rec["phase"], "running");
  auto xvfb2 = child_named(svc_->pid(), "Xvfb");
  ASSERT_TRUE(xvfb2);
  EXPECT_NE(xvfb2->pid, xvfb->pid);
  EXPECT_FALSE(alive(xvfb->pid));

  // Sleep: every program ends, and the record has no viewer.
  rec = action("sleep");
  EXPECT_EQ(rec["phase"], "sleeping");
  EXPECT_TRUE(rec["vncUrl"].is_null());
  // The programs end asynchronously, so the empty child list is polled for up to 5 s.
  EXPECT_TRUE(eventually([&] { return children_of(svc_->pid()).empty(); }, 5s));
  // A screenshot of a sleeping computer is refused with 409.
  EXPECT_EQ(svc_->client().Post("/v1/bots/" + kBot + "/computer/screenshot", as(token_), "{}", kJson)->status,
            409);
  bar = parse(svc_->client().Get("/v1/computers", as(token_)));
  // After sleep the session stays listed, stopped with reason user.
  EXPECT_EQ(bar["sessions"][0]["status"], "stopped");
  EXPECT_EQ(bar["sessions"][0]["stopReason"], "user");
}

TEST_F(ComputerTest, ViewerNeedsAPassAndPassesInputOnlyForTheLeaseHolder) {
  NEED_DESKTOP();
  auto c = svc_->client();
  // Drops any lease this token holds on d1 from an earlier test; the result is not checked.
  c.Delete("/v1/bots/" + kBot + "/computer/control", as(token_));
  json rec = action("ensure");
  ASSERT_EQ(rec["phase"], "running");
  std::string live = rec["vncUrl"];

  // The live page without a pass, with a made-up one, or with another bot's path: 401.
  for (std::string bad : {std::string("/v1/bots/") + kBot + "/computer/live",
                          std::string("/v1/bots/") + kBot + "/computer/live?t=00ff",
                          std::regex_replace(live, std::regex(kBot), "nobody-bot")}) {
    auto r = c.Get(bad);
    ASSERT_TRUE(r);
    // Another bot's path may be unknown rather than unauthorised, so 404 is accepted beside 401.
    // Either way the body carries a Chinese message.
    EXPECT_TRUE(r->status == 401 || r->status == 404) << bad << " " << r->status;
    EXPECT_TRUE(parse(r).contains("messageZh"));
  }
  auto [port, pass] = viewer_of(live);
  ASSERT_GT(port, 0);

  // The viewer's page comes from the listener; its files stay inside the noVNC folder.
  httplib::Client page("127.0.0.1", port);
  auto html = page.Get("/vnc_lite.html");
  ASSERT_TRUE(html);
  EXPECT_EQ(html->status, 200);
  EXPECT_NE(html->body.find("RFB"), std::string::npos);
  // Neither a plain ../ path nor a percent-encoded one may leave the noVNC folder.
  EXPECT_EQ(page.Get("/../../etc/passwd")->status, 404);
  EXPECT_EQ(page.Get("/core/%2e%2e/%2e%2e/etc/passwd")->status, 404);

  // The WebSocket refuses a request without a valid pass.
  {
    Viewer nobody;
    // On the same listener, no pass or a forged 48-character pass gets 401 instead of the 101
    // upgrade.
    EXPECT_EQ(nobody.open(port, "websockify"), 401);
    Viewer forged;
    EXPECT_EQ(forged.open(port, "websockify?t=" + std::string(48, 'a')), 401);
  }

  // With the pass: the desktop, and frames.
  Viewer watcher;
  ASSERT_EQ(watcher.open(port, "websockify?t=" + pass), 101) << watcher.head();
  EXPECT_NE(watcher.head().find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos);
  auto size = watcher.handshake();
  EXPECT_EQ(size, std::make_pair(1280, 800));
  // After a FramebufferUpdateRequest the first byte back is message type 0.
  watcher.send_bytes(std::string("\x03\x00\x00\x00\x00\x00\x05\x00\x03\x20", 10));  // update request
  EXPECT_EQ(watcher.read_bytes(1), std::string(1, '\0'));                            // FramebufferUpdate

  // Nobody drives: the pointer does not move.
  watcher.pointer(111, 222);
  // Gives the event time to land before the pointer is read. Without a lease it must not be at
  // 111,222.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(pointer_at().find("X=111\nY=222"), std::string::npos) << pointer_at();

  // This device claims control: its input reaches the desktop.
  auto claim = c.Post("/v1/bots/" + kBot + "/computer/control", as(token_), json{{"takeover", false}}.dump(), kJson);
  ASSERT_EQ(claim->status, 200) << claim->body;
  // The pointer is sent again on each poll, so a claim that takes effect a moment after its reply
  // still passes.
  EXPECT_TRUE(eventually([&] {
    watcher.pointer(300, 200);
    return pointer_at().find("X=300\nY=200") != std::string::npos;
  }, 5s)) << pointer_at();

  // Another device takes over: the first one's input stops reaching it.
  auto other = c.Post("/v1/bots/" + kBot + "/computer/control", as(token_, "d2", "Phone"),
                      json{{"takeover", true}}.dump(), kJson);
  ASSERT_EQ(other->status, 200);
  // Waits before the event so the takeover has taken effect, and after it so a delivered event
  // would have moved the pointer.
  std::this_thread::sleep_for(700ms);
  watcher.pointer(400, 410);
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(pointer_at().find("X=400\nY=410"), std::string::npos) << pointer_at();

  // A guest may watch, but neither claims control nor moves the pointer.
  std::string guest = parse(c.Post("/v1/auth/guest", "{}", kJson))["token"];
  auto guest_claim = c.Post("/v1/bots/" + kBot + "/computer/control", as(guest, "g1"),
                            json{{"takeover", true}}.dump(), kJson);
  // A guest's claim and its ensure are both 403, yet its record still carries a viewer URL it can
  // open.
  EXPECT_EQ(guest_claim->status, 403);
  EXPECT_EQ(c.Post("/v1/bots/" + kBot + "/computer/ensure", as(guest, "g1"), "{}", kJson)->status, 403);
  json guest_rec = parse(c.Get("/v1/bots/" + kBot + "/computer", as(guest, "g1")))["computer"];
  auto [gport, gpass] = viewer_of(guest_rec["vncUrl"]);
  Viewer guest_view;
  ASSERT_EQ(guest_view.open(gport, "websockify?t=" + gpass), 101);
  EXPECT_EQ(guest_view.handshake(), std::make_pair(1280, 800));
  // With d2 still holding the lease, the guest's pointer event must not land.
  guest_view.pointer(500, 510);
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(pointer_at().find("X=500\nY=510"), std::string::npos) << pointer_at();
  // Releases d2's lease so later tests start with nobody driving.
  c.Delete("/v1/bots/" + kBot + "/computer/control", as(token_, "d2"));
}

TEST_F(ComputerTest, ControlLeaseRules) {
  NEED_DESKTOP();
  auto c = svc_->client();
  // A second token for the same owner gives another signed-in session.
  std::string second = svc_->token();  // another signed-in session of the owner
  const std::string base = "/v1/bots/" + kBot + "/computer/control";
  // Clears d2's lease, which may be left over from the viewer test.
  c.Delete(base, as(token_, "d2"));
  struct Step {
    const char* what;
    std::string token, device;
    std::string op;  // claim, takeover, heartbeat, release, get
    int status;
    json expect;  // fields of the reply that must match
  };
  // Every device here has the default name Laptop, so isYou, not deviceName, tells the holder
  // apart. A non-holder's heartbeat and release answer 200 without effect. The lease is held per
  // device, so the same token on a2 is refused.
  std::vector<Step> steps = {
      {"nobody drives", token_, "a", "get", 200, {{"control", nullptr}}},
      {"a starts driving", token_, "a", "claim", 200, {{"control", {{"isYou", true}, {"deviceName", "Laptop"}, {"platform", "linux"}}}}},
      {"a claims again: renewed", token_, "a", "claim", 200, {{"control", {{"isYou", true}}}}},
      {"b sees a driving", second, "b", "get", 200, {{"control", {{"isYou", false}, {"deviceName", "Laptop"}}}}},
      {"b's claim is held", second, "b", "claim", 409, {{"error", "control_held"}, {"holder", {{"isYou", false}, {"deviceName", "Laptop"}}}}},
      {"b's heartbeat is refused", second, "b", "heartbeat", 200, {{"ok", false}, {"control", {{"isYou", false}}}}},
      {"b's release does not free it", second, "b", "release", 200, json::object()},
      {"a still drives", token_, "a", "heartbeat", 200, {{"ok", true}, {"control", {{"isYou", true}}}}},
      {"same session, other device, is another driver", token_, "a2", "claim", 409, {{"error", "control_held"}}},
      {"b takes over", second, "b", "takeover", 200, {{"control", {{"isYou", true}}}}},
      {"a's heartbeat finds b", token_, "a", "heartbeat", 200, {{"ok", false}, {"control", {{"isYou", false}, {"deviceName", "Laptop"}}}}},
      {"b releases", second, "b", "release", 200, json::object()},
      {"nobody drives again", token_, "a", "get", 200, {{"control", nullptr}}},
      {"a heartbeat without a lease", token_, "a", "heartbeat", 200, {{"ok", false}, {"control", nullptr}}},
  };
  for (auto& s : steps) {
    auto h = as(s.token, s.device);
    // get is a GET. claim and takeover POST with takeover false or true. heartbeat POSTs to
    // /heartbeat, and release is a DELETE.
    auto r = s.op == "get"         ? c.Get(base, h)
             : s.op == "claim"     ? c.Post(base, h, json{{"takeover", false}}.dump(), kJson)
             : s.op == "takeover"  ? c.Post(base, h, json{{"takeover", true}}.dump(), kJson)
             : s.op == "heartbeat" ? c.Post(base + "/heartbeat", h, "", kJson)
                                   : c.Delete(base, h);
    ASSERT_TRUE(r) << s.what;
    EXPECT_EQ(r->status, s.status) << s.what << ": " << r->body;
    json got = parse(r);
    // Expected fields are checked one level deep. An object value needs an object with each listed
    // key equal; any other value, null included, must match exactly.
    for (auto& [k, v] : s.expect.items()) {
      if (v.is_object()) {
        ASSERT_TRUE(got[k].is_object()) << s.what << ": " << got.dump();
        for (auto& [k2, v2] : v.items()) EXPECT_EQ(got[k][k2], v2) << s.what << ": " << got.dump();
      } else {
        EXPECT_EQ(got[k], v) << s.what << ": " << got.dump();
      }
    }
  }
  // The lease is the computer's, not the bot page's: in shared mode every bot's page
  // sees the same driver.
  ASSERT_EQ(c.Put("/v1/computers/mode", as(token_), json{{"mode", "shared"}}.dump(), kJson)->status, 200);
  // An empty body claims without takeover.
  ASSERT_EQ(c.Post(base, as(token_, "a"), "{}", kJson)->status, 200);
  auto bots = parse(c.Get("/v1/bots", as(token_)))["bots"];
  std::string other_bot;
  for (auto& b : bots) {
    // Picks any bot other than kBot; with none, the shared-mode check is skipped.
    if (b["id"] != kBot) other_bot = b["id"];
  }
  if (!other_bot.empty()) {
    json seen = parse(c.Get("/v1/bots/" + other_bot + "/computer/control", as(second, "b")));
    EXPECT_EQ(seen["control"]["deviceName"], "Laptop") << seen.dump();
  }
  c.Delete(base, as(token_, "a"));
  // per_bot mode is restored because later tests expect it.
  ASSERT_EQ(c.Put("/v1/computers/mode", as(token_), json{{"mode", "per_bot"}}.dump(), kJson)->status, 200);
}

TEST_F(ComputerTest, BadRequestsGetClearErrors) {
  NEED_DESKTOP();
  auto c = svc_->client();
  const std::string bot = "/v1/bots/" + kBot;
  struct Case {
    const char* what;
    std::string method, path, body;
    int status;
  };
  // "complete without ok" gets 400 while "complete an unknown operation" gets 404 for the same
  // missing id, so the body is checked before the operation is looked up.
  std::vector<Case> cases = {
      {"unknown action", "POST", bot + "/computer/explode", "{}", 404},
      {"hand-off without instruction or action", "POST", bot + "/computer/handoff", "{}", 400},
      {"hand-off with an unknown action", "POST", bot + "/computer/handoff", R"({"action":"later"})", 400},
      {"runtime outside the list", "POST", bot + "/computer/runtime", R"({"runtime":"docker"})", 400},
      {"runtime missing", "POST", bot + "/computer/runtime", "{}", 400},
      {"mode outside the list", "PUT", "/v1/computers/mode", R"({"mode":"both"})", 400},
      {"takeover not a boolean", "POST", bot + "/computer/control", R"({"takeover":"yes"})", 400},
      {"body not JSON", "POST", bot + "/computer/control", "{nope", 400},
      {"unknown bot", "POST", "/v1/bots/no-such-bot/computer/ensure", "{}", 404},
      {"unknown bot's lease", "GET", "/v1/bots/no-such-bot/computer/control", "", 404},
      {"complete an unknown operation", "POST", bot + "/computer/ops/op_missing/complete", R"({"ok":true})", 404},
      {"complete without ok", "POST", bot + "/computer/ops/op_missing/complete", "{}", 400},
      {"no token", "GET", bot + "/computer", "", 401},
  };
  for (auto& k : cases) {
    // Only the "no token" case is sent without headers; the rest use the suite's token.
    auto h = k.what == std::string("no token") ? httplib::Headers{} : as(token_);
    httplib::Result r = k.method == "GET"   ? c.Get(k.path, h)
                        : k.method == "PUT" ? c.Put(k.path, h, k.body, kJson)
                                            : c.Post(k.path, h, k.body, kJson);
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->status, k.status) << k.what << ": " << r->body;
    json body = parse(r);
    // Every error reply, whatever its status, carries error, message and messageZh.
    EXPECT_TRUE(body.contains("error") && body.contains("message") && body.contains("messageZh"))
        << k.what << ": " << r->body;
  }
}

TEST_F(ComputerTest, HandOverRuntimeAndTheLocalBoxQueue) {
  NEED_DESKTOP();
  auto c = svc_->client();
  const std::string bot = "/v1/bots/" + kBot;
  ASSERT_EQ(action("ensure")["phase"], "running");
  // The user takes the computer: its phase reads "local" until handed back.
  json rec = action("handoff", {{"instruction", "Finish the sign-in"}});
  EXPECT_EQ(rec["phase"], "local");
  EXPECT_EQ(rec["handoff"]["instruction"], "Finish the sign-in");
  // Handing back with action back returns the phase to running and removes the handoff field.
  rec = action("handoff", {{"action", "back"}});
  EXPECT_EQ(rec["phase"], "running");
  EXPECT_FALSE(rec.contains("handoff"));

  // The runtime is kept per bot.
  ASSERT_EQ(c.Post(bot + "/computer/runtime", as(token_), R"({"runtime":"local-docker"})", kJson)->status, 200);
  EXPECT_EQ(record()["runtime"], "local-docker");

  // With the local box as runtime, the demo bot's work is queued for the relay: each
  // operation is claimed once, then completed once.
  auto turn = c.Post(bot + "/chat", as(token_), json{{"text", "tidy the notes"}, {"mode", "agent"}, {"stream", false}}.dump(), kJson);
  ASSERT_EQ(turn->status, 200) << turn->body;
  // The agent turn queues three operations, the first an exec of the demo web_search echo. A claim
  // hands them out once, so the second claim gets none.
  json ops = parse(c.Post(bot + "/computer/ops/claim", as(token_), "{}", kJson))["ops"];
  ASSERT_EQ(ops.size(), 3u) << ops.dump();
  EXPECT_EQ(ops[0]["type"], "exec");
  EXPECT_EQ(ops[0]["payload"]["command"], "echo 'web_search: 3 results (demo)'");
  EXPECT_TRUE(parse(c.Post(bot + "/computer/ops/claim", as(token_), "{}", kJson))["ops"].empty());
  std::string id = ops[0]["id"];
  auto done = c.Post(bot + "/computer/ops/" + id + "/complete", as(token_),
                     json{{"ok", true}, {"result", {{"ok", true}, {"stdout", "x"}}}}.dump(), kJson);
  EXPECT_EQ(done->status, 200);
  // A second completion of the same operation is a 409, whatever its ok value.
  auto again = c.Post(bot + "/computer/ops/" + id + "/complete", as(token_), R"({"ok":false})", kJson);
  EXPECT_EQ(again->status, 409);
  // The runtime goes back to cloud, which later tests rely on.
  ASSERT_EQ(c.Post(bot + "/computer/runtime", as(token_), R"({"runtime":"cloud"})", kJson)->status, 200);
}

TEST_F(ComputerTest, DemoAgentTypesOnTheDesktop) {
  NEED_DESKTOP();
  auto c = svc_->client();
  const std::string bot = "/v1/bots/" + kBot;
  ASSERT_EQ(action("ensure")["phase"], "running");
  // This screenshot is taken before the agent's turn, to compare against the one after.
  std::string before = svc_->client().Get(action("screenshot")["lastScreenshotUrl"].get<std::string>(), as(token_))->body;
  auto turn = c.Post(bot + "/chat", as(token_), json{{"text", "look into it"}, {"mode", "agent"}, {"stream", false}}.dump(), kJson);
  ASSERT_EQ(turn->status, 200);
  // A terminal opens on the desktop and the commands appear in it.
  EXPECT_TRUE(eventually([&] { return child_named(svc_->pid(), "xterm").has_value(); }, 10s));
  // Its shell is the bot's sandbox, not a shell of the service's own user.
  EXPECT_TRUE(eventually([&] {
    // The sandbox shows as a bwrap child of the xterm.
    auto xterm = child_named(svc_->pid(), "xterm");
    return xterm && child_named(xterm->pid, "bwrap").has_value();
  }, 10s));
  std::string workspace = svc_->data_dir() + "/bots/" + kBot + "/workspace/notes.md";
  // The demo writes notes.md into the bot's workspace, and up to 20 s is allowed.
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(workspace); }, 20s));
  std::string after = svc_->client().Get(action("screenshot")["lastScreenshotUrl"].get<std::string>(), as(token_))->body;
  // The desktop must have changed between the two screenshots.
  EXPECT_NE(before, after);
}

// Its own service: the idle time is short, and it is killed at the end.
TEST(ComputerLifetime, IdleComputersSleepAndAKilledServiceLeavesNoDesktop) {
  NEED_DESKTOP();
  // A separate service with a 3000 ms idle limit, so the suite's shared computer is not touched.
  ServiceProcess svc({"--computer-idle-ms", "3000"});
  std::string token = svc.token();
  auto c = svc.client();
  auto ensure = [&] {
    auto r = c.Post("/v1/bots/" + kBot + "/computer/ensure", bearer(token), "{}", kJson);
    return parse(r)["computer"];
  };
  ASSERT_EQ(ensure()["phase"], "running");
  // A terminal open on the computer goes to sleep with it.
  auto terminal = [&](const json& body) {
    auto h = bearer(token);
    h.emplace("X-Morvex-Device", "desk-1");
    return parse(c.Post("/v1/bots/" + kBot + "/computer/terminal", h, body.dump(), kJson));
  };
  // The terminal steps need the sandbox. Without it, only the idle sleep and the kill are checked.
  const bool shell = morvex::service::computer::sandbox_available();
  if (shell) {
    ASSERT_EQ(terminal({{"op", "open"}})["ok"], true);
    // Typing in it is using the computer: for twice the idle time it stays awake.
    for (auto until = std::chrono::steady_clock::now() + 6s; std::chrono::steady_clock::now() < until;) {
      // A write every 200 ms for 6 s, twice the idle limit, must keep the session running.
      ASSERT_EQ(terminal({{"op", "write"}, {"data", "true\n"}})["ok"], true);
      std::this_thread::sleep_for(200ms);
    }
    json bar = parse(c.Get("/v1/computers", bearer(token)));
    EXPECT_EQ(bar["sessions"][0]["status"], "running") << bar.dump();
  }
  // Once writing stops, the session must stop with reason idle within 10 s.
  EXPECT_TRUE(eventually([&] {
    json bar = parse(c.Get("/v1/computers", bearer(token)));
    return bar["sessions"].size() == 1 && bar["sessions"][0]["stopReason"] == "idle";
  }, 10s));
  // The terminal closed together with the computer.
  if (shell) EXPECT_EQ(terminal({{"op", "read"}, {"since", 0}})["error"], "terminal_not_open");
  EXPECT_TRUE(children_of(svc.pid()).empty());

  ASSERT_EQ(ensure()["phase"], "running");
  // The children are captured while the service lives, since after the kill they would be
  // reparented and no longer found under its pid.
  std::vector<Child> kids = children_of(svc.pid());
  std::set<std::string> names;
  for (auto& k : kids) names.insert(k.comm);
  EXPECT_EQ(names, (std::set<std::string>{"Xvfb", "openbox", "x11vnc"}));
  // SIGKILL gives the service no chance to run any shutdown code, so the desktop programs must end
  // without it.
  svc.kill9();
  EXPECT_TRUE(eventually([&] {
    for (auto& k : kids) {
      if (alive(k.pid)) return false;
    }
    return true;
  }, 5s));
  // Each survivor is named in the failure with its pid.
  for (auto& k : kids) EXPECT_FALSE(alive(k.pid)) << k.comm << " " << k.pid << " outlived the service";
}

// The wire readers, on input a browser (or anyone) could send.
TEST(ComputerWire, WebSocketFramesAndClientMessages) {
  // Builds a client frame with mask 01 02 03 04, so XOR with i % 4 + 1 applies the same key byte
  // by byte. The length is one byte, so payloads must stay under 126.
  auto masked = [](int opcode, const std::string& payload, bool fin = true) {
    std::string f;
    f += static_cast<char>((fin ? 0x80 : 0) | opcode);
    f += static_cast<char>(0x80 | payload.size());
    f += std::string("\x01\x02\x03\x04", 4);
    for (size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ (i % 4 + 1));
    return f;
  };
  {
    rfb::WsReader r;
    std::string two = masked(2, "abc") + masked(9, "p");
    // Three bytes are not a whole frame, so next returns nothing and the bytes stay buffered.
    r.feed(two.data(), 3);  // a partial frame waits
    EXPECT_FALSE(r.next());
    r.feed(two.data() + 3, two.size() - 3);
    auto a = r.next();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->payload, "abc");
    // The second frame is a ping, opcode 9, and it is returned like any other frame.
    EXPECT_EQ(r.next()->opcode, 9);
    EXPECT_TRUE(r.error().empty());
  }
  struct Bad {
    const char* what;
    std::string bytes;
  };
  // Each must set an error and produce no frame: no mask, reserved bits set, an undefined opcode,
  // a control frame without FIN, and a length beyond the reader's limit.
  std::vector<Bad> bad = {
      {"unmasked", std::string("\x82\x01x", 3)},
      {"reserved bits", std::string("\xc2\x81\0\0\0\0x", 7)},
      {"unknown opcode", std::string("\x83\x81\0\0\0\0x", 7)},
      {"fragmented ping", std::string("\x09\x81\0\0\0\0x", 7)},
      {"too large", std::string("\x82\xff\0\0\0\0\x7f\0\0\0", 10)},
  };
  for (auto& b : bad) {
    rfb::WsReader r;
    r.feed(b.bytes.data(), b.bytes.size());
    EXPECT_FALSE(r.next()) << b.what;
    EXPECT_FALSE(r.error().empty()) << b.what;
  }
  // 300 is 0x012c, so the header is 0x82, the 126 marker, then 0x01 0x2c.
  EXPECT_EQ(rfb::ws_frame(2, std::string(300, 'x')).substr(0, 4), std::string("\x82\x7e\x01\x2c", 4));

  // Client messages: sizes and which are input.
  struct Msg {
    const char* what;
    std::string bytes;
    bool input;
  };
  // Key, pointer, clipboard, resize and QEMU key messages count as input. The others only set up
  // or refresh the view.
  std::vector<Msg> msgs = {
      {"pixel format", std::string(20, '\0'), false},
      {"encodings", std::string("\x02\0\0\x02" "AAAABBBB", 12), false},
      {"update request", std::string("\x03\0\0\0\0\0\0\x10\0\x10", 10), false},
      {"key", std::string("\x04\x01\0\0\0\0\0\x61", 8), true},
      {"pointer", std::string("\x05\0\0\x10\0\x10", 6), true},
      {"clipboard", std::string("\x06\0\0\0\0\0\0\x02hi", 10), true},
      {"extended clipboard", std::string("\x06\0\0\0\xff\xff\xff\xfe" "ab", 10), true},
      {"fence", std::string("\xf8\0\0\0\0\0\0\0\x01z", 10), false},
      {"resize", std::string("\xfb\0\x05\0\x03\x20\x01\0", 8) + std::string(16, '\0'), true},
      {"qemu key", std::string("\xff\0\0\x01\0\0\0\x61\0\0\0\x1e", 12), true},
      {"continuous updates", std::string("\x96\x01\0\0\0\0\x05\0\x03\x20", 10), false},
  };
  std::string all;
  for (auto& m : msgs) all += m.bytes;
  rfb::ClientStream s;
  // Fed a byte at a time, every message still comes out whole.
  size_t i = 0;
  // Fed one byte at a time, each message must wait for its full length, including the parts whose
  // length is given inside the message.
  for (char ch : all) {
    s.feed(std::string(1, ch));
    while (auto m = s.next()) {
      ASSERT_LT(i, msgs.size());
      EXPECT_EQ(m->bytes, msgs[i].bytes) << msgs[i].what;
      EXPECT_EQ(m->kind == rfb::Kind::Input, msgs[i].input) << msgs[i].what;
      ++i;
    }
  }
  EXPECT_EQ(i, msgs.size());
  // Each bad stream must give no message and set an error; the failure message prints its first
  // byte.
  for (std::string b : {std::string("\x07", 1), std::string("\xff\x09", 2),
                        std::string("\x06\0\0\0\x7f\0\0\0", 8), std::string("\xf8\0\0\0\0\0\0\0\xff", 9)}) {
    rfb::ClientStream bad_stream;
    bad_stream.feed(b);
    EXPECT_FALSE(bad_stream.next());
    EXPECT_FALSE(bad_stream.error().empty()) << static_cast<int>(static_cast<unsigned char>(b[0]));
  }
  // The VNC login answer (x11vnc accepting it is what the viewer test shows): 16 bytes
  // that depend on the password.
  std::string ch(16, '\x11');
  // Only the length, the same answer for the same inputs, and a change with the password are
  // checked here.
  EXPECT_EQ(rfb::vnc_auth_response(ch, "secret12").size(), 16u);
  EXPECT_EQ(rfb::vnc_auth_response(ch, "secret12"), rfb::vnc_auth_response(ch, "secret12"));
  EXPECT_NE(rfb::vnc_auth_response(ch, "secret12"), rfb::vnc_auth_response(ch, "secret13"));
}

}  // namespace
