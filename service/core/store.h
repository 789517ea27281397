// Reads and writes of the workspace records. Every function works on a connection
// that the caller holds (inside Db::write for changes).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"

namespace morvex::service::store {

using json = nlohmann::json;

// Seeds a fresh workspace: the local owner, the coordinator and two specialists,
// a few goals, memories, skills and plugins. Does nothing when already seeded.
void seed(Conn& c);
// Turns replies that were running when the service stopped into stopped ones.
// Replies left running by processes that are gone (every one with SQLite) end as stopped.
int64_t recover_interrupted(Conn& c, const std::optional<std::vector<std::string>>& live);

// Users and sessions.
std::optional<json> user(Conn& c, const std::string& id);
std::string issue_token(Conn& c, const std::string& user_id, const std::string& source);

// Bots.
std::optional<json> bot(Conn& c, const std::string& id);
std::vector<json> bots(Conn& c);
void save_bot(Conn& c, const json& bot);  // insert or update by bot["id"]
bool delete_bot(Conn& c, const std::string& id);
int64_t next_bot_position(Conn& c);
// Adds the default thread "main" of a new bot.
void add_default_thread(Conn& c, const std::string& bot_id);

// Threads.
std::optional<json> thread(Conn& c, const std::string& bot_id, const std::string& id);
std::vector<json> threads(Conn& c, const std::string& bot_id, bool with_archived);
void touch_thread(Conn& c, const std::string& bot_id, const std::string& thread_id);

// Messages.
json message_from_row(const Row& r);  // columns: see kMessageColumns
extern const char* const kMessageColumns;
std::vector<json> messages(Conn& c, const std::string& bot_id, const std::string& thread_id,
                           int limit = 200);
std::optional<json> message(Conn& c, const std::string& id);
// Inserts a message. `m` carries id, role, text and any extra fields.
void insert_message(Conn& c, const std::string& bot_id, const std::string& thread_id, const json& m,
                    const std::string& status);
// Replaces text, status and extra fields of a message.
void update_message(Conn& c, const json& m, const std::string& status);

// Notifications and activity.
json notification_counts(Conn& c);
void add_notification(Conn& c, const std::string& kind, const std::string& bot_id,
                      const std::string& thread_id, const json& fields);
void add_activity(Conn& c, const std::string& bot_id, const std::string& text,
                  const std::string& text_zh);
std::vector<json> activity(Conn& c, int limit);

// Approvals.
std::vector<json> approvals(Conn& c, const std::string& status);
void insert_approval(Conn& c, const json& approval);

// Small record lists (skills, memories, goals, plugins).
std::vector<json> records(Conn& c, const std::string& kind);
std::optional<json> record(Conn& c, const std::string& kind, const std::string& id);
void save_record(Conn& c, const std::string& kind, const json& value);
bool delete_record(Conn& c, const std::string& kind, const std::string& id);

// A stored JSON text as an object; anything else (malformed, an array…) is {}.
json parse_object(const std::string& text);

// Clips a text to n characters (UTF-8 safe) with "…".
std::string clip(const std::string& text, size_t n);
// A message's text as a one-line preview of at most n characters, without the blocks
// that ask for something on this computer.
std::string preview(const std::string& text, size_t n);

}  // namespace morvex::service::store
