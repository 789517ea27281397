/*
 * Keeps one device row per sign-in token hash. note_seen creates or refreshes the row from what
 * the app reports, find and by_token read it back as a short Device, and list pages a user's
 * devices newest first as JSON. set_policy and revoke act only on a row of the given user. revoke
 * also deletes the token and the computer leases whose holder begins with the token hash and '|',
 * which is the same prefix controls reads.
 */
#include "core/repo/devices.h"

#include <limits>

#include "core/ids.h"
#include "core/migrations.h"

namespace morvex::service::repo::devices {

namespace {

const std::vector<std::string>& device_migrations() {
  static const std::vector<std::string> list = {
      R"sql(
CREATE TABLE devices (
  id TEXT PRIMARY KEY,
  seq INTEGER NOT NULL UNIQUE,        -- assigned in order of first sign-in (paging)
  token_hash TEXT NOT NULL UNIQUE REFERENCES tokens(hash) ON DELETE CASCADE,
  user_id TEXT NOT NULL,
  device_id TEXT NOT NULL,            -- the id the app sends for itself
  name TEXT NOT NULL,
  platform TEXT NOT NULL,
  surface TEXT NOT NULL,
  app_version TEXT NOT NULL,
  execution_policy TEXT NOT NULL,     -- "ask" or "allow"
  last_seen_at INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX devices_user ON devices(user_id, created_at, seq);
)sql",
  };
  return list;
}

std::optional<Device> device_of(const std::optional<Row>& r) {
  if (!r) return std::nullopt;
  return Device{(*r)[0].s, (*r)[1].s, (*r)[2].s, (*r)[3].s};
}

constexpr const char* kDeviceColumns = "SELECT id, token_hash, user_id, execution_policy FROM devices ";

}  // namespace

void note_seen(Conn& c, const Seen& s, int64_t now) {
  // The next seq is one above the current maximum, or 1 on an empty table, and it is used only
  // when the insert creates a row.
  auto seq = c.one("SELECT COALESCE(MAX(seq), 0) + 1 FROM devices");
  // For a token already seen, the update keeps id, seq, user_id, created_at and execution_policy
  // and refreshes only the reported fields and last_seen_at. A new row starts with policy 'ask'.
  c.exec(
      "INSERT INTO devices (id, seq, token_hash, user_id, device_id, name, platform, surface, "
      "app_version, execution_policy, last_seen_at, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'ask', ?, ?) "
      "ON CONFLICT (token_hash) DO UPDATE SET device_id = excluded.device_id, name = excluded.name, "
      "platform = excluded.platform, surface = excluded.surface, app_version = excluded.app_version, "
      "last_seen_at = excluded.last_seen_at",
      {new_id("dev_"), seq ? (*seq)[0].i : int64_t(1), s.token_hash, s.user_id, s.device_id, s.name,
       s.platform, s.surface, s.app_version, now, now});
}

std::optional<Device> find(Conn& c, const std::string& id) {
  return device_of(c.one(std::string(kDeviceColumns) + "WHERE id = ?", {id}));
}

std::optional<Device> by_token(Conn& c, const std::string& token_hash) {
  return device_of(c.one(std::string(kDeviceColumns) + "WHERE token_hash = ?", {token_hash}));
}

Page list(Conn& c, const std::string& user_id, const PageRequest& page) {
  constexpr int64_t kEnd = std::numeric_limits<int64_t>::max();
  // When after is not empty it must hold two values, created_at and seq. When it is empty, both
  // bounds are the int64 maximum, so the page starts at the newest row.
  int64_t at = page.after.empty() ? kEnd : page.after[0];
  int64_t row = page.after.empty() ? kEnd : page.after[1];
  // Keyset paging on (created_at, seq), descending. With after = [500, 42], the page holds rows
  // created before 500, or created at 500 with a seq below 42. One extra row is fetched to show
  // whether more exist.
  auto rows = c.exec(
      "SELECT id, name, platform, surface, app_version, execution_policy, last_seen_at, "
      "token_hash, created_at, seq FROM devices WHERE user_id = ? "
      "AND (created_at < ? OR (created_at = ? AND seq < ?)) "
      "ORDER BY created_at DESC, seq DESC LIMIT ?",
      {user_id, at, at, row, int64_t(page.limit) + 1});
  Page out;
  // With limit 20 and 21 rows, the extra row is dropped and next becomes the 20th row's created_at
  // and seq.
  if (rows.size() > static_cast<size_t>(page.limit)) {
    rows.resize(page.limit);
    out.next = {rows.back()[8].i, rows.back()[9].i};
  }
  for (const auto& r : rows) {
    nlohmann::json d = {{"id", r[0].s},       {"name", r[1].s},          {"platform", r[2].s},
                        {"surface", r[3].s},  {"executionPolicy", r[5].s}, {"lastSeenAt", iso_time(r[6].i)},
                        {"tokenHash", r[7].s}};
    if (!r[4].s.empty()) d["appVersion"] = r[4].s;
    out.items.push_back(std::move(d));
  }
  return out;
}

bool set_policy(Conn& c, const std::string& user_id, const std::string& id, const std::string& policy) {
  // Matching on user_id makes another user's device look the same as a missing one: no row
  // changes, and the call returns false.
  c.exec("UPDATE devices SET execution_policy = ? WHERE id = ? AND user_id = ?", {policy, id, user_id});
  return c.changes() > 0;
}

bool revoke(Conn& c, const std::string& user_id, const std::string& id) {
  auto d = find(c, id);
  // Ownership is checked before any delete, so an unknown or foreign id leaves all three tables
  // untouched.
  if (!d || d->user_id != user_id) return false;
  c.exec("DELETE FROM devices WHERE id = ?", {id});
  c.exec("DELETE FROM tokens WHERE hash = ?", {d->token_hash});
  c.exec("DELETE FROM computer_leases WHERE holder LIKE ?", {d->token_hash + "|%"});
  return true;
}

std::vector<std::string> controls(Conn& c, const std::string& token_hash, int64_t now) {
  std::vector<std::string> keys;
  // Only leases not yet expired at now count, and sorting by key keeps the result stable between
  // calls.
  for (const auto& r : c.exec("SELECT computer_key FROM computer_leases WHERE holder LIKE ? "
                              "AND expires_at > ? ORDER BY computer_key",
                              {token_hash + "|%", now})) {
    keys.push_back(r[0].s);
  }
  return keys;
}

MORVEX_AREA_MIGRATIONS("devices", device_migrations);

}  // namespace morvex::service::repo::devices
