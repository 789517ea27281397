// Running turns: a registry so "stop" can end a turn that another request is
// streaming, and the runner that persists a turn while its events go out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "core/app.h"

namespace morvex::service {

using json = nlohmann::json;

struct RunningTurn {
  std::string id;  // the assistant message id
  std::string bot_id;
  std::string mode;
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::condition_variable cv;

  // Sleeps up to ms; false when the turn was stopped meanwhile.
  bool pause(int64_t ms);
};

class TurnManager {
 public:
  std::shared_ptr<RunningTurn> begin(const std::string& id, const std::string& bot_id,
                                     const std::string& mode);
  void end(const std::string& id);
  // Stops every running turn of a bot; returns how many ran in this process. Unless
  // `here_only`, the stop is passed on to the other processes that share the database.
  int stop_bot(const std::string& bot_id, bool here_only = false);
  // Stops every running turn; counts agent turns, other bot turns and room turns.
  struct Counts {
    int agent = 0, chat = 0, room = 0;
  };
  Counts stop_all(bool here_only = false);
  // How a stop reaches the other processes (set at start when there are any), and what
  // this process does with one of theirs.
  std::function<void(const std::string&)> tell_peers;
  void on_peer_message(const std::string& message);
  int running() const;
  // For the service's exit: stops every running turn (each keeps its partial reply as
  // stopped and ends its stream), makes turns begun from now on stop at once, and waits
  // up to wait_ms for the running ones to finish. True when none is left.
  bool shut_down(int64_t wait_ms);

 private:
  mutable std::mutex mu_;
  std::condition_variable ended_;
  bool closing_ = false;
  std::map<std::string, std::shared_ptr<RunningTurn>> turns_;
};

struct TurnRequest {
  std::string bot_id;
  std::string thread_id = "main";
  std::string text;
  std::string mode = "chat";
  json attachments = json::array();
  std::string locale;
  std::string skill_id;
  std::string model;
};

// Receives each event of a turn; returns false once nobody listens (the turn goes on).
using EventSink = std::function<bool(const json&)>;

struct TurnOutcome {
  json message;  // the persisted assistant message
  bool stopped = false;
  bool failed = false;
  json error;  // the error event when failed
};

// Persists the user message and the reply, runs the engine and streams its events.
Result<TurnOutcome> run_turn(App& app, const TurnRequest& request, const EventSink& sink);

}  // namespace morvex::service
