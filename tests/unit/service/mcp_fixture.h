// The MCP servers and OAuth provider of tests/fixtures/mcp/servers.mjs, run with node
// for the length of a test suite, and what the MCP and OAuth suites share.
#pragma once

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "service_process.h"

namespace morvex::service::testing {

class McpFixture {
 public:
  McpFixture() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      std::string script = std::string(MORVEX_SOURCE_DIR) + "/tests/fixtures/mcp/servers.mjs";
      execlp("node", "node", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    char line[256] = {0};
    bool got = fgets(line, sizeof line, out) != nullptr;
    fclose(out);
    if (!got) throw std::runtime_error("the MCP fixture did not start");
    port_ = nlohmann::json::parse(line).at("port").get<int>();
  }
  ~McpFixture() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10, 0);
    return c;
  }
  // The token requests the provider saw and every token it issued.
  nlohmann::json log() const {
    auto r = client().Get("/control/log");
    return r ? nlohmann::json::parse(r->body) : nlohmann::json();
  }
  void set_token_ttl(int seconds) const {
    client().Post("/control", nlohmann::json{{"ttl", seconds}}.dump(), "application/json");
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The path and query of an absolute URL ("http://h:1/a?b" → "/a?b").
inline std::string path_of(const std::string& url) {
  auto scheme = url.find("://");
  auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

// Polls `fn` until it yields true or `seconds` pass.
template <class F>
bool eventually(F fn, int seconds = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (fn()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace morvex::service::testing
