// The staff bots' working loop on the connected model: the model streams text and
// asks for tools (several at once when it likes), the tools run, their results go
// back, until the model answers without a tool or a limit ends the turn. Tools that
// need the user (an approval card, a request to the user's own computer) park the
// loop; the user's decision picks it up again with the result as the tool's answer.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "core/app.h"
#include "core/turns.h"

namespace morvex::service::agent {

using json = nlohmann::json;

// Per-turn limits, from the environment:
//   MORVEX_AGENT_MAX_STEPS     tool steps per turn (12)
//   MORVEX_AGENT_MAX_TOKENS    model tokens per turn, all rounds together (200000)
//   MORVEX_AGENT_WALL_MS       wall time per turn (300000)
//   MORVEX_AGENT_RETRIES       retries of a rate-limited call (3)
//   MORVEX_AGENT_RETRY_MAX_MS  longest wait for a Retry-After (30000)
//   MORVEX_UPSTREAM_TIMEOUT_MS no byte from the model for this long: a time-out (60000)
//   MORVEX_UPSTREAM_CONTEXT    the model's window in tokens (32768)
struct Limits {
  int max_steps = 12;
  int64_t max_tokens = 200000;
  int64_t wall_ms = 300000;
  int retries = 3;
  int64_t retry_max_ms = 30000;
  int64_t idle_timeout_ms = 60000;
  int64_t context_tokens = 32768;
};
Limits limits_from_env();

// True when a model is configured (otherwise the demo engine answers).
bool connected(const App& app);
// True when this turn runs on the agent loop: plan or agent mode with a model.
bool handles(const App& app, const TurnRequest& rq);

struct TurnIo {
  std::function<void(const json&)> emit;  // applies an event to the reply and streams it
  std::function<void()> save;             // keeps the partial reply on disk
};

struct TurnResult {
  bool stopped = false;
  bool failed = false;
  json error;  // the error event when failed
  json usage;  // {promptTokens, completionTokens, totalTokens}
};

// Runs a bot turn in agent or plan mode. `reply` is the message being built; the
// loop adds toolCalls, approval, statusHint and usage to it.
TurnResult run_bot_turn(App& app, const TurnRequest& rq, RunningTurn& turn, json& reply,
                        const TurnIo& io);

// An approval was decided: a loop waiting on it goes on in the background, in a new
// reply of the same conversation.
void approval_decided(App& app, const std::string& approval_id, const std::string& decision,
                      const std::string& reason);

// A loop without a conversation of its own (background workers, room speakers).
// Tools that would ask the user are refused unless always allowed.
struct TaskRun {
  std::string text;
  bool stopped = false;
  bool failed = false;
  std::string error;
  json usage;
  int steps = 0;
};
TaskRun run_task(App& app, const std::string& bot_id, const std::string& instructions,
                 const json& history, RunningTurn& turn,
                 const std::function<void(const json&)>& on_event);

// One member's turn in a room: the room's recent messages as context, only the
// bot's words are shown (its tools stay private). on_delta gets the text as it comes.
struct RoomSpeech {
  std::string text;
  bool stopped = false;
  bool failed = false;
  json error;  // the error event when failed
  json usage;  // the tokens the member's loop counted
};
RoomSpeech room_speak(App& app, const json& bot, const std::string& room_id, RunningTurn& turn,
                      const std::function<void(const json&)>& emit);

// A background worker on the model: milestones from its steps, its reply as the
// result, a notification at the end. should_stop is polled (the pool's Stop).
void run_worker(App& app, const std::string& worker_id, const std::function<bool()>& should_stop);

}  // namespace morvex::service::agent
