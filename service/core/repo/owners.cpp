/*
 * Tracks which process owns each running reply and each worker record, and finds or stops the work
 * whose owner is not among the live processes. claim_worker stamps a worker record with this
 * process's instance_id(). stop_orphaned_replies and orphaned_workers both call not_live, which
 * appends an exclusion filter to their SQL and its values to their parameter list, so any
 * parameters the statement needs earlier must already be pushed. Rows with no owner always count
 * as orphaned.
 */
#include "core/repo/owners.h"

#include "core/ids.h"
#include "core/migrations.h"

namespace morvex::service::repo::owners {

namespace {

// " AND (owner IS NULL OR owner NOT IN (?, …))" for the live processes, with its values.
std::string not_live(const std::optional<std::vector<std::string>>& live,
                     std::vector<Param>& params) {
  // With no live list, or an empty one, no filter is added, so every matching row counts as
  // orphaned.
  if (!live || live->empty()) return "";
  std::string sql = " AND (owner IS NULL OR owner NOT IN (";
  for (size_t i = 0; i < live->size(); ++i) {
    // Example: live = {a, b} gives "NOT IN (?, ?)", with a then b appended after the caller's own
    // values.
    sql += i ? ", ?" : "?";
    params.emplace_back((*live)[i]);
  }
  return sql + "))";
}

const std::vector<std::string>& owner_migrations() {
  static const std::vector<std::string> list = {
      // 1: the process that runs a reply or a background task.
      R"sql(
ALTER TABLE messages ADD COLUMN owner TEXT;
CREATE INDEX messages_running ON messages(status, owner);
ALTER TABLE records ADD COLUMN owner TEXT;
)sql",
  };
  return list;
}

}  // namespace

void claim_worker(Conn& c, const std::string& worker_id) {
  c.exec("UPDATE records SET owner = ? WHERE kind = 'worker' AND id = ?",
         {instance_id(), worker_id});
}

int64_t stop_orphaned_replies(Conn& c, const std::optional<std::vector<std::string>>& live) {
  // now_ms() must come first because the SET placeholder comes before the filter's placeholders in
  // the SQL text.
  std::vector<Param> params = {now_ms()};
  std::string sql = "UPDATE messages SET status = 'stopped', updated_at = ? WHERE status = 'running'";
  sql += not_live(live, params);
  c.exec(sql, params);
  // changes() counts the rows the UPDATE just stopped.
  return c.changes();
}

std::vector<std::string> orphaned_workers(Conn& c,
                                          const std::optional<std::vector<std::string>>& live) {
  std::vector<Param> params;
  std::string sql =
      "SELECT id FROM records WHERE kind = 'worker' AND status IN ('running', 'queued')";
  sql += not_live(live, params);
  std::vector<std::string> out;
  for (auto& r : c.exec(sql, params)) out.push_back(r[0].s);
  return out;
}

// Registers the owner columns and the index on messages(status, owner) as the "owners" migration
// area.
MORVEX_AREA_MIGRATIONS("owners", owner_migrations);

}  // namespace morvex::service::repo::owners
