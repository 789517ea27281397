#include "core/repo/threads.h"

#include "core/ids.h"
#include "core/store.h"

namespace morvex::service::repo::threads {

std::vector<json> list(Conn& c, const std::string& bot_id, bool with_archived) {
  return store::threads(c, bot_id, with_archived);
}

std::optional<json> find(Conn& c, const std::string& bot_id, const std::string& id) {
  return store::thread(c, bot_id, id);
}

json create(Conn& c, const std::string& bot_id, const std::string& id, const std::string& title) {
  int64_t now = now_ms();
  c.exec(
      "INSERT INTO threads (bot_id, id, title, archived, created_at, updated_at) "
      "VALUES (?, ?, ?, 0, ?, ?)",
      {bot_id, id, title, now, now});
  return store::thread(c, bot_id, id).value_or(json::object());
}

std::optional<json> update(Conn& c, const std::string& bot_id, const std::string& id,
                           const std::optional<std::string>& title,
                           const std::optional<bool>& archived) {
  if (!c.one("SELECT 1 FROM threads WHERE bot_id = ? AND id = ?", {bot_id, id})) {
    return std::nullopt;
  }
  if (title) {
    c.exec("UPDATE threads SET title = ? WHERE bot_id = ? AND id = ?", {*title, bot_id, id});
  }
  if (archived) {
    c.exec("UPDATE threads SET archived = ? WHERE bot_id = ? AND id = ?",
           {int64_t(*archived ? 1 : 0), bot_id, id});
  }
  return store::thread(c, bot_id, id);
}

bool remove(Conn& c, const std::string& bot_id, const std::string& id) {
  if (!c.one("SELECT 1 FROM threads WHERE bot_id = ? AND id = ?", {bot_id, id})) return false;
  c.exec("DELETE FROM messages WHERE bot_id = ? AND thread_id = ?", {bot_id, id});
  c.exec("DELETE FROM notifications WHERE bot_id = ? AND thread_id = ?", {bot_id, id});
  c.exec("DELETE FROM threads WHERE bot_id = ? AND id = ?", {bot_id, id});
  return true;
}

}  // namespace morvex::service::repo::threads
