// The threads of a bot: its main thread and the side chats.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/repo/page.h"

namespace morvex::service::repo::threads {

using json = nlohmann::json;

// The bot's threads: the main one first (on the first page, beside `limit` side chats),
// then the side chats, most recently active first. Cursor: (updated_at, seq).
Page list(Conn& c, const std::string& bot_id, bool with_archived, const PageRequest& page);
std::optional<json> find(Conn& c, const std::string& bot_id, const std::string& id);
json create(Conn& c, const std::string& bot_id, const std::string& id, const std::string& title);
// Changes what is given; the thread after the change, or nothing when it does not exist.
std::optional<json> update(Conn& c, const std::string& bot_id, const std::string& id,
                           const std::optional<std::string>& title,
                           const std::optional<bool>& archived);
// Removes the thread with its messages and notifications; false when it does not exist.
bool remove(Conn& c, const std::string& bot_id, const std::string& id);

}  // namespace morvex::service::repo::threads
