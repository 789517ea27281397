/*
 * Lists, creates, renames, archives and removes a bot's threads, reading each full thread back
 * through store::thread. The "main" thread is handled apart: list puts it first on the first page,
 * and the paged query excludes it. Side threads are paged by most recent activity with a two-part
 * (updated_at, seq) cursor.
 */
#include "core/repo/threads.h"

#include <limits>

#include "core/ids.h"
#include "core/store.h"

namespace morvex::service::repo::threads {

Page list(Conn& c, const std::string& bot_id, bool with_archived, const PageRequest& page) {
  constexpr int64_t kEnd = std::numeric_limits<int64_t>::max();
  Page out;
  // main is added only when there is no cursor, so it appears once across all pages and does not
  // count toward `limit`.
  if (page.after.empty()) {
    if (auto main = store::thread(c, bot_id, "main")) out.items.push_back(std::move(*main));
  }
  // On the first page, the int64 maximum for both cursor parts places the cursor after every row.
  int64_t at = page.after.empty() ? kEnd : page.after[0];
  int64_t seq = page.after.empty() ? kEnd : page.after[1];
  // The tuple comparison keeps paging strict when updated_at ties. Example: cursor (500, 7)
  // fetches rows with updated_at < 500, or updated_at = 500 and seq < 7. `? = 1` includes archived
  // threads.
  auto rows = c.exec(
      "SELECT id, updated_at, seq FROM threads WHERE bot_id = ? AND id <> 'main' "
      "AND (archived = 0 OR ? = 1) AND (updated_at < ? OR (updated_at = ? AND seq < ?)) "
      "ORDER BY updated_at DESC, seq DESC LIMIT ?",
      {bot_id, int64_t(with_archived ? 1 : 0), at, at, seq, int64_t(page.limit) + 1});
  if (rows.size() > static_cast<size_t>(page.limit)) {
    rows.resize(page.limit);
    out.next = {rows.back()[1].i, rows.back()[2].i};
  }
  for (auto& r : rows) {
    // Rows that store::thread cannot return are skipped, so a page can hold fewer than `limit`
    // items.
    if (auto t = store::thread(c, bot_id, r[0].s)) out.items.push_back(std::move(*t));
  }
  return out;
}

std::optional<json> find(Conn& c, const std::string& bot_id, const std::string& id) {
  return store::thread(c, bot_id, id);
}

json create(Conn& c, const std::string& bot_id, const std::string& id, const std::string& title) {
  int64_t now = now_ms();
  // seq is taken across all bots, so each thread gets its own tie-breaker.
  auto top = c.one("SELECT COALESCE(MAX(seq), 0) + 1 FROM threads");
  c.exec(
      "INSERT INTO threads (bot_id, id, title, archived, created_at, updated_at, seq) "
      "VALUES (?, ?, ?, 0, ?, ?, ?)",
      {bot_id, id, title, now, now, top ? (*top)[0].i : int64_t(1)});
  // If the row cannot be read back, an empty object is returned.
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
  // Messages and notifications are deleted before the thread row itself.
  c.exec("DELETE FROM messages WHERE bot_id = ? AND thread_id = ?", {bot_id, id});
  c.exec("DELETE FROM notifications WHERE bot_id = ? AND thread_id = ?", {bot_id, id});
  c.exec("DELETE FROM threads WHERE bot_id = ? AND id = ?", {bot_id, id});
  return true;
}

}  // namespace morvex::service::repo::threads
