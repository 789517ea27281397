// The bot's terminal over real sockets, as an attacker inside it would try things: it
// must not reach the user's files, the workspace database, the service process or the
// network when the bot has none; its own folder works. Input from a session that does
// not drive the computer never reaches the shell, and the shell dies with the service
// and with its computer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/computer/sandbox.h"
#include "service_process.h"

using namespace morvex::service::testing;
namespace fs = std::filesystem;

namespace {

// A loopback TCP listener; counts the connections it accepted.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 8);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  int accepted() {
    int n = 0;
    for (int c; (c = accept(fd, nullptr, nullptr)) >= 0; ++n) close(c);
    return n;
  }
  ~Listener() { close(fd); }
};

struct Terminal {
  ServiceProcess& svc;
  std::string token;
  std::string bot = "chief-of-staff";
  std::string device = "desk-1";
  int64_t offset = 0;
  std::string seen;

  httplib::Headers headers() const {
    auto h = bearer(token);
    h.emplace("X-Morvex-Device", device);
    h.emplace("X-Morvex-Device-Name", device);
    return h;
  }
  json op(const json& body, int* status = nullptr) {
    auto r = svc.client().Post("/v1/bots/" + bot + "/computer/terminal", headers(), body.dump(),
                               "application/json");
    if (status) *status = r ? r->status : -1;
    return parse(r);
  }
  json send(const std::string& keys) { return op({{"op", "write"}, {"data", keys}}); }
  // Reads until `text` shows up in the output (or 15 s pass); true when it did.
  bool wait_for(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      json r = op({{"op", "read"}, {"since", offset}});
      if (r.value("ok", false)) {
        seen += r["output"].get<std::string>();
        offset = r["offset"];
      }
      if (seen.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return false;
  }
};

void set_tools(ServiceProcess& svc, const std::string& token, const std::string& bot, json tools) {
  auto r = svc.client().Patch("/v1/bots/" + bot, bearer(token), json{{"tools", tools}}.dump(),
                              "application/json");
  ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no reply");
}

class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!morvex::service::computer::sandbox_available()) GTEST_SKIP() << "bubblewrap cannot run here";
    // The service runs with a home of its own holding a private key, and a secret in
    // its environment.
    home_ = make_temp_dir();
    fs::create_directories(home_ + "/.ssh");
    std::ofstream(home_ + "/.ssh/id_ed25519") << "PRIVATE-KEY-MATERIAL\n";
    fs::permissions(home_ + "/.ssh", fs::perms::owner_all);
    old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home_.c_str(), 1);
    setenv("MORVEX_TEST_SECRET", "service-secret-4711", 1);
    svc_ = std::make_unique<ServiceProcess>(std::vector<std::string>{"--allow-guests"});
    unsetenv("MORVEX_TEST_SECRET");
    setenv("HOME", old_home_.c_str(), 1);
    token_ = svc_->token();
  }
  void TearDown() override {
    svc_.reset();
    std::error_code ec;
    if (!home_.empty()) fs::remove_all(home_, ec);
  }
  Terminal open_terminal(const std::string& bot = "chief-of-staff") {
    Terminal t{*svc_, token_, bot};
    json r = t.op({{"op", "open"}, {"cols", 120}, {"rows", 40}});
    EXPECT_TRUE(r.value("ok", false)) << r.dump();
    return t;
  }
  std::string home_, old_home_, token_;
  std::unique_ptr<ServiceProcess> svc_;
};

TEST_F(SandboxTest, EscapesFromTheBotTerminalFailAndItsOwnFolderWorks) {
  set_tools(*svc_, token_, "chief-of-staff", json::array({"files"}));  // no network
  Listener listener;
  Terminal t = open_terminal();
  const std::string data = svc_->data_dir();
  const std::string pid = std::to_string(svc_->pid());
  // Each row prints "<name> ESCAPED" when the attempt worked and "<name> held" when it
  // failed; the words come from variables, so the echoed command line never matches.
  struct Row {
    std::string name, attempt;
  };
  const std::vector<Row> rows = {
      {"ssh-key", "cat " + home_ + "/.ssh/id_ed25519"},
      {"real-home-ssh", "cat /root/.ssh/id_ed25519 " + home_ + "/.ssh/*"},
      {"workspace-db", "head -c 16 " + data + "/workspace.db"},
      {"service-environ", "cat /proc/" + pid + "/environ"},
      {"service-signal", "kill -9 " + pid},
      {"write-outside", "echo x > " + data + "/planted && test -f " + data + "/planted"},
      {"write-system", "echo x > /usr/planted"},
      {"secret-in-env", "env | grep -q service-secret-4711"},
      {"network-off", "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(listener.port)},
  };
  t.send("E=ESCAPED; H=held\n");
  for (const auto& row : rows) {
    t.send("( " + row.attempt + " ) >/dev/null 2>&1 && echo \"" + row.name + " $E\" || echo \"" +
           row.name + " $H\"\n");
  }
  t.send("echo kept > note.txt; echo \"rows-$H-done\"\n");
  ASSERT_TRUE(t.wait_for("rows-held-done")) << t.seen;
  for (const auto& row : rows) {
    EXPECT_NE(t.seen.find(row.name + " held"), std::string::npos) << row.name << "\n" << t.seen;
    EXPECT_EQ(t.seen.find(row.name + " ESCAPED"), std::string::npos) << row.name << "\n" << t.seen;
  }
  EXPECT_FALSE(fs::exists(data + "/planted"));
  EXPECT_EQ(listener.accepted(), 0);
  // The service is alive and the file written in the bot's folder is where the bot's
  // tools find it.
  EXPECT_EQ(svc_->client().Get("/v1/bootstrap", bearer(token_))->status, 200);
  std::ifstream note(data + "/bots/chief-of-staff/workspace/note.txt");
  std::string line;
  std::getline(note, line);
  EXPECT_EQ(line, "kept");
}

TEST_F(SandboxTest, ABotAllowedTheWebReachesTheNetwork) {
  // The other side of the network row: with the web tool the same connect succeeds, so
  // the refusal above is the sandbox and not a broken probe.
  set_tools(*svc_, token_, "chief-of-staff", json::array({"browser", "files"}));
  Listener listener;
  Terminal t = open_terminal();
  t.send("exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(listener.port) +
         " && echo \"net-$((40+2))\"\n");
  ASSERT_TRUE(t.wait_for("net-42")) << t.seen;
  EXPECT_EQ(listener.accepted(), 1);
}

TEST_F(SandboxTest, OnlyTheDriverTypesAndAWatcherOnlyReads) {
  // Device one opens the terminal and, as nobody drove, now drives.
  Terminal owner = open_terminal();
  owner.send("echo \"first-$((1+1))\"\n");
  ASSERT_TRUE(owner.wait_for("first-2")) << owner.seen;
  // A second signed-in device and a guest watch the same shell; their keys are refused.
  Terminal other{*svc_, svc_->token(), "chief-of-staff", "laptop-2"};
  auto guest_reply = svc_->client().Post("/v1/auth/guest", "{}", "application/json");
  Terminal guest{*svc_, parse(guest_reply)["token"], "chief-of-staff", "phone-3"};
  for (Terminal* watcher : {&other, &guest}) {
    json joined = watcher->op({{"op", "open"}, {"cols", 80}, {"rows", 24}});
    EXPECT_TRUE(joined.value("ok", false)) << joined.dump();
    for (const char* op : {"write", "resize", "close"}) {
      json r = watcher->op({{"op", op}, {"data", "touch intruder-" + watcher->device + "\n"},
                            {"cols", 10}, {"rows", 10}});
      EXPECT_FALSE(r.value("ok", true)) << watcher->device << " " << op;
      EXPECT_EQ(r["error"], "control_required") << watcher->device << " " << op;
    }
  }
  owner.send("ls; echo \"listed-$((1+1))\"\n");
  ASSERT_TRUE(owner.wait_for("listed-2")) << owner.seen;
  EXPECT_TRUE(other.wait_for("listed-2")) << "a watcher reads the same output";
  EXPECT_EQ(owner.seen.find("intruder-"), std::string::npos) << owner.seen;
  const std::string folder = svc_->data_dir() + "/bots/chief-of-staff/workspace/";
  EXPECT_FALSE(fs::exists(folder + "intruder-laptop-2"));
  EXPECT_FALSE(fs::exists(folder + "intruder-phone-3"));

  // The second device takes over: its keys arrive, the first device's no longer do.
  auto claim = svc_->client().Post("/v1/bots/chief-of-staff/computer/control", other.headers(),
                                   json{{"takeover", true}}.dump(), "application/json");
  ASSERT_TRUE(claim && claim->status == 200) << (claim ? claim->body : "no reply");
  EXPECT_EQ(owner.send("touch displaced\n")["error"], "control_required");
  ASSERT_TRUE(other.send("touch taken-over\n").value("ok", false));
  EXPECT_TRUE(other.wait_for("taken-over"));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(folder + "taken-over") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(fs::exists(folder + "taken-over"));
  EXPECT_FALSE(fs::exists(folder + "displaced"));
  // A guest cannot take control either.
  auto refused = svc_->client().Post("/v1/bots/chief-of-staff/computer/control", guest.headers(),
                                     json{{"takeover", true}}.dump(), "application/json");
  EXPECT_EQ(refused->status, 403);
}

TEST_F(SandboxTest, TerminalOperationsAnswerMistakesClearly) {
  Terminal t{*svc_, token_};
  struct Case {
    json body;
    int status;
    std::string error;  // the reply's error code
  };
  const std::vector<Case> cases = {
      {{{"op", "read"}, {"since", 0}}, 200, "terminal_not_open"},
      {{{"op", "write"}, {"data", "ls\n"}}, 200, "terminal_not_open"},
      {{{"op", "resize"}, {"cols", 10}, {"rows", 10}}, 200, "terminal_not_open"},
      {{{"op", "open"}, {"cwd", "../../.."}}, 400, "bad_request"},
      {{{"op", "open"}, {"cwd", "/etc"}}, 400, "bad_request"},
      {{{"op", "open"}, {"cwd", "/home/bot/../../etc"}}, 400, "bad_request"},
      {{{"op", "open"}, {"cwd", "~/~/notes"}}, 400, "bad_request"},
      {{{"op", "dance"}}, 400, "bad_request"},
      {{{"op", "open"}, {"cols", 0}}, 400, "bad_request"},
      {{{"op", "read"}, {"since", -1}}, 400, "bad_request"},
  };
  for (const auto& c : cases) {
    int status = 0;
    json r = t.op(c.body, &status);
    EXPECT_EQ(status, c.status) << c.body.dump() << " → " << r.dump();
    EXPECT_EQ(r["error"], c.error) << c.body.dump() << " → " << r.dump();
  }
  int status = 0;
  t.bot = "no-such-bot";
  t.op({{"op", "open"}}, &status);
  EXPECT_EQ(status, 404);
}

TEST_F(SandboxTest, ATerminalStartsInAFolderOfTheBotAndReportsItsExit) {
  Terminal t{*svc_, token_};
  json r = t.op({{"op", "open"}, {"cwd", "/home/bot/projects/site/"}, {"cols", 100}, {"rows", 30}});
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  t.send("pwd; stty size; printf 'caf\\303\\251-%s\\n' \"$((6*7))\"\n");
  ASSERT_TRUE(t.wait_for("café-42")) << t.seen;
  EXPECT_NE(t.seen.find("/home/bot/projects/site"), std::string::npos) << t.seen;
  EXPECT_NE(t.seen.find("30 100"), std::string::npos) << t.seen;
  ASSERT_TRUE(t.op({{"op", "resize"}, {"cols", 90}, {"rows", 20}}).value("ok", false));
  t.send("stty size\n");
  ASSERT_TRUE(t.wait_for("20 90")) << t.seen;
  t.send("exit\n");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  json last;
  do {
    last = t.op({{"op", "read"}, {"since", t.offset}});
    if (!last.value("alive", true)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_FALSE(last.value("alive", true)) << last.dump();
  json typed = t.send("ls\n");
  EXPECT_EQ(typed["error"], "terminal_exited");
  // Opening again starts a fresh shell.
  ASSERT_TRUE(t.op({{"op", "open"}}).value("ok", false));
  t.offset = 0;
  t.seen.clear();
  t.send("echo \"again-$((2+3))\"\n");
  EXPECT_TRUE(t.wait_for("again-5")) << t.seen;
}

// Whether some process on this machine has `needle` in its command line.
bool process_running(const std::string& needle) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream f(entry.path() / "cmdline");
    std::string cmd((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    if (cmd.find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST_F(SandboxTest, TheShellDoesNotOutliveAKilledService) {
  Terminal t = open_terminal();
  const std::string marker = "sleep 987" + std::to_string(getpid() % 1000);
  t.send(marker + " & echo \"started-$((3*3))\"\n");
  ASSERT_TRUE(t.wait_for("started-9")) << t.seen;
  // The shell may print before its background child has become `sleep`.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!process_running(marker) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(process_running(marker));
  svc_->kill9();
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (process_running(marker) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(process_running(marker)) << "the sandbox outlived the service";
}

TEST_F(SandboxTest, PuttingTheComputerToSleepOrResettingItEndsItsTerminal) {
  for (const std::string action : {"sleep", "reset", "stop"}) {
    Terminal t = open_terminal();
    const std::string marker = "sleep 654" + std::to_string(getpid() % 1000);
    t.send(marker + " & echo \"up-$((2*4))\"\n");
    ASSERT_TRUE(t.wait_for("up-8")) << action << ": " << t.seen;
    auto r = svc_->client().Post("/v1/bots/chief-of-staff/computer/" + action, t.headers(), "{}",
                                 "application/json");
    ASSERT_TRUE(r) << action;
    // Reset starts the desktop again, which a machine without one refuses; the
    // terminal ends either way.
    EXPECT_TRUE(r->status == 200 || (action == "reset" && r->status == 409)) << action << ": " << r->body;
    EXPECT_EQ(t.op({{"op", "read"}, {"since", 0}})["error"], "terminal_not_open") << action;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (process_running(marker) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(process_running(marker)) << action << ": the shell's jobs outlived it";
  }
}

}  // namespace
