// Rooms: conversations of the user with several staff bots; channels (rooms made
// through the channel call) and direct messages (a room with one bot). Records and
// messages live in the rooms repository; this is what the room operations do.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"

namespace morvex::service {
struct App;
}

namespace morvex::service::rooms {

using json = nlohmann::json;

std::vector<json> list(Conn& c);
std::optional<json> find(Conn& c, const std::string& id);
std::vector<json> messages(Conn& c, const std::string& room_id, int limit = 200);
std::optional<json> message(Conn& c, const std::string& id);
void insert_message(Conn& c, const std::string& room_id, const json& m);
void update_message(Conn& c, const json& m);

struct NewRoom {
  std::string name, name_zh, description;
  std::vector<std::string> member_ids;
  std::string kind = "group";  // "group", "channel" or "dm"
};

// Creates the room; members are deduplicated and must be staff bots that exist
// (a 400 or 404 naming the member otherwise).
json create(Conn& c, const NewRoom& room);
// The direct-message room with the bot, made on first use.
json open_dm(Conn& c, const std::string& bot_id);
// Sets the roster flags (pinned, hidden, unread) given; nothing when the room is unknown.
std::optional<json> set_flags(Conn& c, const std::string& id, const json& flags);
// Archives or restores the room; nothing when it is unknown.
std::optional<json> set_archived(Conn& c, const std::string& id, bool archived);
// Marks the room's notifications read (up to `until_ms` when given) and clears its
// unread flag; false when the room is unknown.
bool mark_read(Conn& c, const std::string& id, std::optional<int64_t> until_ms);
// The message and its replies; nothing when the message is not in that room.
std::optional<json> thread(Conn& c, const std::string& room_id, const std::string& message_id);
// Adds the user's reply under a message of the room; nothing when it is not there.
std::optional<json> reply(Conn& c, const std::string& room_id, const std::string& message_id,
                          const std::string& text);

// "2026-01-02T03:04:05Z" (optionally with milliseconds) → epoch ms; nothing otherwise.
std::optional<int64_t> parse_time(const std::string& text);

struct Turn {
  std::string text;
  std::string locale;
  json attachments = json::array();
};

// Runs one room turn: the user's message, then each member bot speaks in turn.
// Events go to `sink` until it answers false; the turn goes on to the end regardless.
void run_turn(App& app, const std::string& room_id, const Turn& rq,
              const std::function<bool(const json&)>& sink);

}  // namespace morvex::service::rooms
