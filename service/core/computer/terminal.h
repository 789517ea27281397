// A bot's terminal: bash on a real pseudo-terminal, inside the bot's sandbox. One per
// bot; the page reads its output by offset and sends keys and sizes. Terminals end
// when their computer is put to sleep or reset by hand, and with the service (the
// sandbox dies with the service even after a kill -9, through the parent-death signal).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "core/app.h"
#include "core/computer/sandbox.h"

namespace morvex::service::computer {

class Terminal {
 public:
  // Starts bash in spec's sandbox on a new pty of cols × rows.
  static Result<std::shared_ptr<Terminal>> start(SandboxSpec spec, int cols, int rows);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  struct Chunk {
    std::string output;
    int64_t offset = 0;  // where the next read starts
    bool alive = false;
  };
  // What the shell printed from `since` on (from the oldest kept byte when since is
  // older), waiting up to `wait` for something new.
  Chunk read(int64_t since, std::chrono::milliseconds wait = {});
  // Sends keys; false when the shell does not take them in time.
  bool write(const std::string& data);
  void resize(int cols, int rows);
  bool alive() const;
  // Ends the shell and everything it started.
  void close();
  pid_t pid() const { return pid_; }

  static constexpr size_t kKeepBytes = 256 * 1024;

 private:
  Terminal() = default;
  void pump();
  int master_ = -1;
  pid_t pid_ = -1;
  std::thread reader_;
  mutable std::mutex mu_;
  std::condition_variable grew_;
  std::string kept_;      // the last kKeepBytes of output
  int64_t kept_from_ = 0;  // offset of kept_[0]
  bool alive_ = true;
};

// The sandbox of a bot's computer: its own folder as home; the network only for a bot
// whose tool kinds include the web browser.
SandboxSpec bot_sandbox(const App& app, const std::string& bot_id, const nlohmann::json& bot);

// Every bot's terminal in this service.
class Terminals {
 public:
  static Terminals& get();
  // The bot's live terminal, started with spec when there is none (or it exited);
  // an existing one is resized.
  Result<std::shared_ptr<Terminal>> open(const std::string& bot_id, const SandboxSpec& spec,
                                         int cols, int rows);
  std::shared_ptr<Terminal> find(const std::string& bot_id);
  void close(const std::string& bot_id);
  void close_all();
  ~Terminals();

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Terminal>> by_bot_;
};

}  // namespace morvex::service::computer
