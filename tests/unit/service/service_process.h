// Starts the built service as a child process on free ports with its own temporary
// data folder, and talks to it over real sockets.
#pragma once

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvex::service::testing {

using json = nlohmann::json;

inline std::string make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "morvex-svc-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// Runs the service binary with args and returns its standard output.
inline std::string run_command(const std::vector<std::string>& args) {
  std::string cmd = MORVEX_SERVICE_BIN;
  for (const auto& a : args) cmd += a == "2>&1" ? " 2>&1" : " '" + a + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

class ServiceProcess {
 public:
  // extra: more flags ("--max-body", "1024" …). The data folder is kept across
  // restart() and removed by the destructor.
  explicit ServiceProcess(std::vector<std::string> extra = {}, std::string data_dir = "")
      : extra_(std::move(extra)), data_dir_(data_dir.empty() ? make_temp_dir() : data_dir) {
    start();
  }
  ~ServiceProcess() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(data_dir_, ec);
    std::filesystem::remove(log_path(), ec);
  }

  void start() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      // Standard error (the service's log) goes to a file beside the data folder.
      FILE* log = fopen(log_path().c_str(), "a");
      if (log) dup2(fileno(log), 2);
      std::vector<std::string> args = {MORVEX_SERVICE_BIN, "--data-dir",  data_dir_,
                                       "--http",           "127.0.0.1:0", "--quiet"};
      bool https_given = std::find(extra_.begin(), extra_.end(), "--https") != extra_.end();
      if (!https_given) {
        args.push_back("--https");
        args.push_back("off");
      }
      args.insert(args.end(), extra_.begin(), extra_.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    char line[1024] = {0};
    if (!fgets(line, sizeof line, out)) {
      fclose(out);
      throw std::runtime_error("service did not start");
    }
    fclose(out);
    std::string text = line;
    auto at = text.find("http=");
    auto end = text.find(' ', at);
    url_ = text.substr(at + 5, end - at - 5);
    auto colon = url_.rfind(':');
    port_ = std::stoi(url_.substr(colon + 1));
    auto tls = text.find("https=https://");
    if (tls != std::string::npos) {
      auto tls_end = text.find(' ', tls);
      std::string tls_url = text.substr(tls + 6, tls_end - tls - 6);
      https_port_ = std::stoi(tls_url.substr(tls_url.rfind(':') + 1));
    }
  }

  void stop(int sig = SIGTERM) {
    if (pid_ <= 0) return;
    kill(pid_, sig);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  void kill9() { stop(SIGKILL); }
  // Sends SIGTERM and waits up to timeout_ms for the process to exit; the time it took
  // goes to took_ms. False (and SIGKILL) when it was still running then.
  bool terminate(int timeout_ms, int64_t* took_ms) {
    if (pid_ <= 0) return true;
    auto start = std::chrono::steady_clock::now();
    kill(pid_, SIGTERM);
    int status = 0;
    for (;;) {
      pid_t done = waitpid(pid_, &status, WNOHANG);
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count();
      if (done == pid_) {
        *took_ms = ms;
        pid_ = -1;
        return true;
      }
      if (ms > timeout_ms) {
        *took_ms = ms;
        stop(SIGKILL);
        return false;
      }
      usleep(5000);
    }
  }
  void restart() {
    stop();
    start();
  }

  const std::string& url() const { return url_; }
  pid_t pid() const { return pid_; }
  // Where the service's standard error is written.
  std::string log_path() const { return data_dir_ + ".log"; }
  std::string log() const {
    FILE* f = fopen(log_path().c_str(), "r");
    if (!f) return "";
    std::string out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    fclose(f);
    return out;
  }
  const std::string& data_dir() const { return data_dir_; }
  int https_port() const { return https_port_; }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_tcp_nodelay(true);
    c.set_read_timeout(30, 0);
    return c;
  }
  // A fresh owner token from the service's own command.
  std::string token() const {
    std::string out = run_command({"token", "--data-dir", data_dir_});
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

 private:
  std::vector<std::string> extra_;
  std::string data_dir_;
  pid_t pid_ = -1;
  std::string url_;
  int port_ = 0;
  int https_port_ = 0;
};

inline httplib::Headers bearer(const std::string& token) {
  return {{"Authorization", "Bearer " + token}};
}

inline json parse(const httplib::Result& r) {
  if (!r) return json();
  return json::parse(r->body, nullptr, false);
}

}  // namespace morvex::service::testing
