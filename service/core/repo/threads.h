// The threads of a bot: its main thread and the side chats.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"

namespace morvex::service::repo::threads {

using json = nlohmann::json;

// The bot's threads, main first then the most recently active.
std::vector<json> list(Conn& c, const std::string& bot_id, bool with_archived);
std::optional<json> find(Conn& c, const std::string& bot_id, const std::string& id);
json create(Conn& c, const std::string& bot_id, const std::string& id, const std::string& title);
// Changes what is given; the thread after the change, or nothing when it does not exist.
std::optional<json> update(Conn& c, const std::string& bot_id, const std::string& id,
                           const std::optional<std::string>& title,
                           const std::optional<bool>& archived);
// Removes the thread with its messages and notifications; false when it does not exist.
bool remove(Conn& c, const std::string& bot_id, const std::string& id);

}  // namespace morvex::service::repo::threads
