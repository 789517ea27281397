// Rooms, channels and direct messages: the room records (records of kind "room", and
// of kind "dm" for direct messages), their messages, thread replies and notifications.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"

namespace morvex::service::repo::rooms {

using json = nlohmann::json;

// Rooms and channels (not direct messages), in creation order.
std::vector<json> list(Conn& c);
std::vector<json> dms(Conn& c);
// A room, channel or direct message by id.
std::optional<json> find(Conn& c, const std::string& id);
void save(Conn& c, const json& room);
// Removes the room with its messages, replies and notifications; false when unknown.
bool remove(Conn& c, const std::string& id);

std::vector<json> messages(Conn& c, const std::string& room_id, int limit = 200);
std::optional<json> message(Conn& c, const std::string& id);
void insert_message(Conn& c, const std::string& room_id, const json& m);
void update_message(Conn& c, const json& m);

// Replies under one message, oldest first.
std::vector<json> replies(Conn& c, const std::string& parent_id);
void insert_reply(Conn& c, const std::string& room_id, const std::string& parent_id,
                  const json& m);

// A notification that names the room (and the bot that spoke, when one did).
void notify(Conn& c, const std::string& room_id, const std::string& bot_id, const json& fields);
// Marks the room's notifications read (those created up to `until_ms` when given).
void mark_read(Conn& c, const std::string& room_id, std::optional<int64_t> until_ms);

}  // namespace morvex::service::repo::rooms
