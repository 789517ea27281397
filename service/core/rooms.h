// Rooms: conversations of the user with several staff bots (records of kind "room",
// messages in room_messages).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"

namespace morvex::service::rooms {

using json = nlohmann::json;

std::vector<json> list(Conn& c);
std::optional<json> find(Conn& c, const std::string& id);
std::vector<json> messages(Conn& c, const std::string& room_id, int limit = 200);
std::optional<json> message(Conn& c, const std::string& id);
void insert_message(Conn& c, const std::string& room_id, const json& m);
void update_message(Conn& c, const json& m);

}  // namespace morvex::service::rooms
