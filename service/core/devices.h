// Signed-in devices and the machines jobs can run on. Devices are the sign-in tokens,
// each described by what the app says about itself on its calls. Machines are this
// computer (jobs only after an approval, unless the asking device always allows) and
// each bot's computer (jobs run in the bot's sandbox).
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/app.h"
#include "core/router.h"

namespace morvex::service::devices {

using json = nlohmann::json;

// Notes the device of a signed-in call (at most once a minute per token unless what it
// says about itself changed).
void note_request(App& app, const Session& s, const httplib::Request& req);

// The node id of this computer and the prefix of a bot computer's node id.
inline constexpr const char* kThisMachine = "local";
inline constexpr const char* kBotNodePrefix = "bot:";

// { nodes, configured, cloudComputer, primary, online }.
json agent_status(App& app);

struct Job {
  std::string type;  // "exec" or "acp"
  std::string command, prompt;
  std::string bot_id, node_id, thread_id, approve_job_id;
  int timeout_minutes = 10;
};
// Runs a job on its machine: { ok, result { stdout, stderr, exitCode }, error, jobId }.
// Throws an HttpError for a request that cannot be a job (guests, unknown machine).
json run_job(App& app, const Session& s, const std::string& device_name, const Job& job);

}  // namespace morvex::service::devices
