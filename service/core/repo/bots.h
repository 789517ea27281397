// Staff bots (the roster) and the shared copies of their replies.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"

namespace morvex::service::repo::bots {

using json = nlohmann::json;

std::optional<json> find(Conn& c, const std::string& id);
// The roster in its order; with `q`, only the bots whose id, names or roles contain it
// (ASCII letters in any case).
std::vector<json> list(Conn& c, const std::string& q);
// Stores a new bot with its main thread and says so in the activity list.
json hire(Conn& c, const json& bot, bool announce);

// Keeps a link to a reply of the bot; false when the bot has no such message.
bool share_message(Conn& c, const std::string& bot_id, const std::string& message_id,
                   const std::string& share_id);
// The message a share link points at.
std::optional<json> shared_message(Conn& c, const std::string& share_id);

}  // namespace morvex::service::repo::bots
