/*
 * Lists the notifications table newest first with keyset paging, and marks notifications read.
 * from_row merges each row's stored data object with the row's own columns. mark_read ends with
 * store::notification_counts, so the caller gets the counts as they are after the change.
 */
#include "core/repo/notifications.h"

#include <limits>

#include "core/ids.h"
#include "core/store.h"

namespace morvex::service::repo::notifications {

namespace {

nlohmann::json from_row(const Row& r) {
  // The data column's JSON is the base, or an empty object if it is not an object. The column
  // values below overwrite any keys of the same name, and a NULL bot, thread, room or read time is
  // left out.
  auto n = nlohmann::json::parse(r[5].s, nullptr, false);
  if (!n.is_object()) n = nlohmann::json::object();
  n["id"] = r[0].s;
  n["kind"] = r[1].s;
  if (!r[2].null) n["botId"] = r[2].s;
  if (!r[3].null) n["threadId"] = r[3].s;
  if (!r[4].null) n["roomId"] = r[4].s;
  n["createdAt"] = iso_time(r[6].i);
  if (!r[7].null) n["readAt"] = iso_time(r[7].i);
  return n;
}

}  // namespace

Page list(Conn& c, bool unread_only, const PageRequest& page) {
  constexpr int64_t kEnd = std::numeric_limits<int64_t>::max();
  // Without a cursor, both parts are the largest int64, so every row passes the paging test.
  int64_t at = page.after.empty() ? kEnd : page.after[0];
  int64_t row = page.after.empty() ? kEnd : page.after[1];
  // A row follows the cursor when it is older, or equally old with a lower seq, so rows sharing a
  // millisecond are neither skipped nor repeated across pages.
  auto rows = c.exec(
      "SELECT id, kind, bot_id, thread_id, room_id, data, created_at, read_at, seq "
      "FROM notifications WHERE (? = 0 OR read_at IS NULL) "
      "AND (created_at < ? OR (created_at = ? AND seq < ?)) "
      "ORDER BY created_at DESC, seq DESC LIMIT ?",
      {int64_t(unread_only ? 1 : 0), at, at, row, int64_t(page.limit) + 1});
  Page out;
  if (rows.size() > static_cast<size_t>(page.limit)) {
    rows.resize(page.limit);
    // The next cursor is the last kept row's created_at and seq, e.g. (1700, 42).
    out.next = {rows.back()[6].i, rows.back()[8].i};
  }
  for (auto& r : rows) out.items.push_back(from_row(r));
  return out;
}

// Only the first of all, ids and bot_id that is set is used. With none set, nothing is updated and
// only the counts are returned.
nlohmann::json mark_read(Conn& c, const ReadWhich& which) {
  int64_t now = now_ms();
  if (which.all) {
    c.exec("UPDATE notifications SET read_at = ? WHERE read_at IS NULL", {now});
  } else if (which.ids) {
    for (auto& id : *which.ids) {
      // Only unread ones get a time, so an earlier read_at is kept.
      c.exec("UPDATE notifications SET read_at = ? WHERE id = ? AND read_at IS NULL", {now, id});
    }
  } else if (which.bot_id) {
    // A notification without a thread counts as thread "main", which is ReadWhich's default.
    c.exec(
        "UPDATE notifications SET read_at = ? WHERE read_at IS NULL AND bot_id = ? "
        "AND COALESCE(thread_id, 'main') = ?",
        {now, *which.bot_id, which.thread_id});
  }
  return store::notification_counts(c);
}

}  // namespace morvex::service::repo::notifications
