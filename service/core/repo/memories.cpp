/*
 * Treats memories as generic records of kind "memory". list filters and pages them with SQL on the
 * records table, while find, add, update and remove go through store::record, save_record and
 * delete_record.
 */
#include "core/repo/memories.h"

#include <limits>
#include <utility>

#include "core/repo/columns.h"
#include "core/store.h"

namespace morvex::service::repo::memories {

Page list(Conn& c, const Filter& f, const PageRequest& page) {
  std::string pattern = "%";
  for (char ch : lower(f.q)) {
    if (ch == '%' || ch == '_' || ch == '\\') pattern += '\\';
    pattern += ch;
  }
  pattern += "%";
  // Without a cursor, the scan starts below the smallest possible position.
  int64_t after = page.after.empty() ? std::numeric_limits<int64_t>::min() : page.after[0];
  // Each empty filter makes its "? = ''" test true, which drops that filter. One row past the
  // limit is fetched and handed to record_page along with the limit.
  auto rows = c.exec(
      "SELECT data, position FROM records WHERE kind = 'memory' AND position > ? "
      "AND (? = '' OR bot_id = ?) AND (? = '' OR scope = ?) AND (? = '' OR tier = ?) "
      "AND (? = '' OR search LIKE ? ESCAPE '\\') ORDER BY position LIMIT ?",
      {after, f.bot_id, f.bot_id, f.scope, f.scope, f.tier, f.tier, f.q, pattern,
       int64_t(page.limit) + 1});
  return record_page(std::move(rows), page.limit);
}

std::optional<json> find(Conn& c, const std::string& id) { return store::record(c, "memory", id); }

void add(Conn& c, const json& memory) { store::save_record(c, "memory", memory); }

std::optional<json> update(Conn& c, const std::string& id,
                           const contract::UpdateMemoryRequest& change) {
  auto m = store::record(c, "memory", id);
  if (!m) return std::nullopt;
  // Only fields present in the change are replaced, and then the whole record is saved back.
  if (change.text) (*m)["text"] = *change.text;
  if (change.tier) (*m)["tier"] = *change.tier;
  store::save_record(c, "memory", *m);
  return m;
}

bool remove(Conn& c, const std::string& id) { return store::delete_record(c, "memory", id); }

}  // namespace morvex::service::repo::memories
