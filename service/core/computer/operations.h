// What the computer operations do, for the route handlers: each takes the service, who
// asks and the bot, and returns the reply or throws an HttpError.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/computer/lease.h"
#include "core/router.h"

namespace morvex::service::computer {

using json = nlohmann::json;

// Who asks, from a signed-in request: its session and the device headers the app sends.
Driver driver_of(const Ctx& c);

// Putting a computer to sleep or resetting it ends the terminals on it: the bot's own,
// or every bot's when all share one computer.
void end_terminals(const std::string& key);

// The computer a bot uses: its own, or the one every bot shares.
std::string computer_key(App& app, const std::string& bot_id);

// The computer record (phase, viewer URL with a fresh pass, screenshot, hand-over,
// runtime) as this driver sees it.
json computer_record(App& app, const Driver& who, const std::string& token_hash,
                     const std::string& bot_id);

// Adds the computer's side to a bot's screen record: phase, viewer URL, screenshot,
// node, error, hand-over and browser session.
void merge_screen(App& app, const Ctx& c, const std::string& bot_id, json& screen);

// "ensure", "sleep", "reset", "screenshot", "handoff"; returns the record after it.
json computer_action(App& app, const Driver& who, const std::string& token_hash,
                     const std::string& bot_id, const std::string& action, const json& body);

void start_computer(App& app, const Driver& who, const std::string& bot_id);
void stop_computer(App& app, const Driver& who, const std::string& bot_id);

// The workspace's computers (the bar's state).
json computers_state(App& app);
void set_mode(App& app, const Driver& who, const std::string& mode);

// The control lease: read, claim (409 control_held with the holder), heartbeat, release.
json get_control(App& app, const Driver& who, const std::string& bot_id);
json claim_control(App& app, const Driver& who, const std::string& bot_id, bool takeover);
json heartbeat_control(App& app, const Driver& who, const std::string& bot_id);
void release_control(App& app, const Driver& who, const std::string& bot_id);

// Where the viewer pass `token` opens the viewer of `bot_id`; throws 401 for a pass
// that is missing, expired, or made for another bot.
std::string viewer_location(App& app, const std::string& bot_id, const std::string& token,
                            const std::string& host, bool https, bool view_only);

// The demo engine at work in agent mode: types these lines on the bot's computer when
// it runs (and queues them for a local box when that is the bot's runtime).
void demo_work(App& app, const std::string& bot_id, const std::vector<std::string>& lines);

}  // namespace morvex::service::computer
