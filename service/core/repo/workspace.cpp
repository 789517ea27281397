/*
 * Searches message text and side-chat titles with a case-insensitive LIKE. Messages are paged
 * newest first by seq, while up to twenty thread titles come only with the first page, most
 * recently updated first.
 */
#include "core/repo/workspace.h"

#include <limits>

#include "core/store.h"

namespace morvex::service::repo::workspace {

Found search(Conn& c, const std::string& q, const PageRequest& page) {
  std::string pattern = "%";
  // Escapes the LIKE wildcards and the escape character itself so q matches literally; "50%"
  // becomes the pattern "%50\%%".
  for (char ch : q) {
    if (ch == '%' || ch == '_' || ch == '\\') pattern += '\\';
    pattern += ch;
  }
  pattern += "%";
  int64_t before = page.after.empty() ? std::numeric_limits<int64_t>::max() : page.after[0];
  Found out;
  auto rows = c.exec(std::string("SELECT ") + store::kMessageColumns +
                         ", seq FROM messages WHERE seq < ? AND LOWER(text) LIKE LOWER(?) "
                         "ESCAPE '\\' ORDER BY seq DESC LIMIT ?",
                     {before, pattern, int64_t(page.limit) + 1});
  // A surplus row means more results: it is dropped, and the seq of the last kept row, read at
  // index 8, becomes the next cursor.
  if (rows.size() > static_cast<size_t>(page.limit)) {
    rows.resize(page.limit);
    out.messages.next = {rows.back()[8].i};
  }
  for (auto& r : rows) out.messages.items.push_back(store::message_from_row(r));
  if (!page.after.empty()) return out;
  auto named = c.exec(
      "SELECT bot_id, id, title, archived FROM threads "
      "WHERE id <> 'main' AND LOWER(title) LIKE LOWER(?) ESCAPE '\\' "
      "ORDER BY updated_at DESC LIMIT 20",
      {pattern});
  for (auto& r : named) {
    out.threads.push_back(
        {{"botId", r[0].s}, {"id", r[1].s}, {"title", r[2].s}, {"archived", r[3].i != 0}});
  }
  return out;
}

}  // namespace morvex::service::repo::workspace
