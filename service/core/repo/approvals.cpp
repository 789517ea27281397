/*
 * Stores approvals with id, bot, status and expiry in real columns and every other field in a JSON
 * blob, so lists and the expiry queries filter in SQL. `insert` and `save` derive `expires_at`
 * from the data on each write, and `save` also rewrites the card on the raising message. `sweep`
 * expires due pending rows through `find` and `save`, then updates their notifications and audit.
 * `fill_missing` back-fills the columns of rows written before the migration added them.
 */
#include "core/repo/approvals.h"

#include "core/ids.h"
#include "core/migrations.h"
#include "core/repo/governance.h"
#include "core/store.h"
#include "core/utc_time.h"

namespace morvex::service::repo::approvals {

namespace {

// The expiry column: `expiresAt` in milliseconds, or null when it never lapses.
Param expiry_of(const json& data) {
  // A null expiry never satisfies `expires_at <= ?`, so such approvals are never swept; a time
  // `parse_utc` rejects is treated the same as none.
  if (!data.contains("expiresAt") || !data["expiresAt"].is_string()) return nullptr;
  auto at = parse_utc(data["expiresAt"].get<std::string>());
  return at ? Param(*at) : Param(nullptr);
}

// Drops the fields kept as columns so the blob does not duplicate them; `list` and `update_card`
// put them back.
json without_columns(json a) {
  for (const char* k : {"id", "botId", "status", "createdAt"}) a.erase(k);
  return a;
}

// The card on the message that raised the approval follows the record.
void update_card(Conn& c, const Stored& a) {
  if (!a.data.contains("messageId") || !a.data["messageId"].is_string()) return;
  auto m = store::message(c, a.data["messageId"].get<std::string>());
  if (!m || !m->contains("approval") || !(*m)["approval"].is_object()) return;
  // The card is rebuilt wholly from the record, so a field removed from the data also disappears
  // from the card.
  json card = a.data;
  card["id"] = a.id;
  card["status"] = a.status;
  card["botId"] = a.bot_id;
  (*m)["approval"] = card;
  store::update_message(c, *m, m->value("status", ""));
}

}  // namespace

std::optional<Stored> find(Conn& c, const std::string& id) {
  auto r = c.one("SELECT id, bot_id, status, data FROM approvals WHERE id = ?", {id});
  if (!r) return std::nullopt;
  return Stored{(*r)[0].s, (*r)[1].s, (*r)[2].s, store::parse_object((*r)[3].s)};
}

std::vector<json> list(Conn& c, const std::string& status) {
  std::vector<json> out;
  // Only "all" turns off the status filter; any other text is compared as a status, so an unknown
  // one yields an empty list.
  auto rows = status == "all" ? c.exec(
                                    "SELECT id, bot_id, status, data, created_at FROM approvals "
                                    "ORDER BY created_at DESC")
                              : c.exec(
                                    "SELECT id, bot_id, status, data, created_at FROM approvals "
                                    "WHERE status = ? ORDER BY created_at DESC",
                                    {status});
  for (auto& r : rows) {
    json a = store::parse_object(r[3].s);
    a["id"] = r[0].s;
    a["botId"] = r[1].s;
    a["status"] = r[2].s;
    a["createdAt"] = iso_time(r[4].i);
    out.push_back(std::move(a));
  }
  return out;
}

void insert(Conn& c, const json& a) {
  json data = without_columns(a);
  // The columns are filled in the same write, so the row goes in with `indexed` = 1 and
  // `fill_missing` skips it; a missing `status` defaults to pending.
  c.exec(
      "INSERT INTO approvals (id, bot_id, status, data, created_at, expires_at, indexed) "
      "VALUES (?, ?, ?, ?, ?, ?, 1)",
      {a["id"].get<std::string>(), a["botId"].get<std::string>(), a.value("status", "pending"),
       data.dump(), now_ms(), expiry_of(data)});
}

void save(Conn& c, const Stored& a) {
  json data = without_columns(a.data);
  // Recomputing `expires_at` on each save lets a changed or removed `expiresAt` move the approval
  // into or out of the sweep.
  c.exec("UPDATE approvals SET status = ?, data = ?, expires_at = ?, indexed = 1 WHERE id = ?",
         {a.status, data.dump(), expiry_of(data), a.id});
  update_card(c, a);
}

void set_notification_status(Conn& c, const std::string& id, const std::string& status,
                             bool mark_read) {
  for (auto& r : c.exec("SELECT id, data FROM notifications WHERE approval_id = ?", {id})) {
    json n = store::parse_object(r[1].s);
    n["status"] = status;
    // `read_at` is set only when `mark_read` is 1 and it is still null, so an earlier read time is
    // kept.
    c.exec("UPDATE notifications SET data = ?, read_at = CASE WHEN ? = 1 THEN "
           "COALESCE(read_at, ?) ELSE read_at END WHERE id = ?",
           {n.dump(), int64_t(mark_read ? 1 : 0), now_ms(), r[0].s});
  }
}

bool any_due(Conn& c, int64_t now) {
  // LIMIT 1 stops at the first due row, since only existence matters.
  return c.one("SELECT id FROM approvals WHERE status = 'pending' AND expires_at <= ? LIMIT 1",
               {now})
      .has_value();
}

int sweep(Conn& c, int64_t now, const std::string& only_id) {
  auto rows = only_id.empty()
                  ? c.exec("SELECT id FROM approvals WHERE status = 'pending' AND expires_at <= ?",
                           {now})
                  : c.exec(
                        "SELECT id FROM approvals WHERE status = 'pending' AND expires_at <= ? "
                        "AND id = ?",
                        {now, only_id});
  int n = 0;
  for (auto& r : rows) {
    // Each row is reloaded so `save` writes back its full data and refreshes the card; a row gone
    // since the select is skipped.
    auto a = find(c, r[0].s);
    if (!a) continue;
    a->status = "expired";
    save(c, *a);
    // Passing false leaves the expired approval's notification unread.
    set_notification_status(c, a->id, "expired", false);
    governance::append_audit(c, {"approval_expired", "Expired: " + a->data.value("title", std::string()),
                                 a->bot_id, "system", a->id});
    ++n;
  }
  return n;
}

void fill_missing(Conn& c) {
  // Rows with `indexed` = 0 predate the columns; each gets its `expires_at` and is marked so it is
  // not revisited.
  for (auto& r : c.exec("SELECT id, data FROM approvals WHERE indexed = 0")) {
    c.exec("UPDATE approvals SET expires_at = ?, indexed = 1 WHERE id = ?",
           {expiry_of(store::parse_object(r[1].s)), r[0].s});
  }
  for (auto& r : c.exec("SELECT id, data FROM notifications WHERE indexed = 0")) {
    json n = store::parse_object(r[1].s);
    Param approval = nullptr;
    // A notification without a string `approvalId` gets a null `approval_id` and is still marked
    // indexed.
    if (n.contains("approvalId") && n["approvalId"].is_string()) approval = n["approvalId"].get<std::string>();
    c.exec("UPDATE notifications SET approval_id = ?, indexed = 1 WHERE id = ?", {approval, r[0].s});
  }
}

namespace {

const std::vector<std::string>& approval_migrations() {
  static const std::vector<std::string> list = {
      // 1: the columns the approval lists, the expiry sweep and the decided notification
      // look rows up by.
      R"sql(
ALTER TABLE approvals ADD COLUMN expires_at INTEGER;
ALTER TABLE approvals ADD COLUMN indexed INTEGER NOT NULL DEFAULT 0;
CREATE INDEX approvals_due ON approvals(status, expires_at);
CREATE INDEX approvals_unindexed ON approvals(indexed);
ALTER TABLE notifications ADD COLUMN approval_id TEXT;
ALTER TABLE notifications ADD COLUMN indexed INTEGER NOT NULL DEFAULT 0;
CREATE INDEX notifications_approval ON notifications(approval_id);
CREATE INDEX notifications_unindexed ON notifications(indexed);
)sql",
  };
  return list;
}

}  // namespace

// Registers these migrations under the "approvals" area.
MORVEX_AREA_MIGRATIONS("approvals", approval_migrations);

}  // namespace morvex::service::repo::approvals
