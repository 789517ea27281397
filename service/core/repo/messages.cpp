#include "core/repo/messages.h"

#include <algorithm>
#include <limits>

#include "core/store.h"

namespace morvex::service::repo::messages {

bool thread_exists(Conn& c, const std::string& bot_id, const std::string& thread_id) {
  return c.one("SELECT 1 FROM threads WHERE bot_id = ? AND id = ?", {bot_id, thread_id})
      .has_value();
}

Page thread_page(Conn& c, const std::string& bot_id, const std::string& thread_id,
                 const PageRequest& page) {
  // Walks the (bot_id, thread_id, seq) index backwards from the cursor; one row more
  // than asked says whether an older page remains.
  int64_t before = page.after.empty() ? std::numeric_limits<int64_t>::max() : page.after[0];
  auto rows = c.exec(std::string("SELECT ") + store::kMessageColumns +
                         ", seq FROM messages WHERE bot_id = ? AND thread_id = ? AND seq < ? "
                         "ORDER BY seq DESC LIMIT ?",
                     {bot_id, thread_id, before, int64_t(page.limit) + 1});
  Page out;
  if (rows.size() > static_cast<size_t>(page.limit)) {
    rows.resize(page.limit);
    out.next = {rows.back()[8].i};
  }
  std::reverse(rows.begin(), rows.end());
  for (auto& r : rows) out.items.push_back(store::message_from_row(r));
  return out;
}

}  // namespace morvex::service::repo::messages
