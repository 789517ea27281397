/*
 * Keeps rooms and direct messages as store records of kind "room" or "dm", and keeps their
 * messages, threaded replies and notifications in tables keyed by room id. A message is stored as
 * a few columns plus a JSON data column holding every other field. from_row merges the two back,
 * and extra strips the column fields before writing, so both must name the same keys. Removing a
 * room also deletes its replies, messages and notifications.
 */
#include "core/repo/rooms.h"

#include "core/ids.h"
#include "core/migrations.h"
#include "core/store.h"

namespace morvex::service::repo::rooms {

namespace {

const char* kColumns = "id, room_id, role, text, data, created_at";

json from_row(const Row& r) {
  json m = json::parse(r[4].s, nullptr, false);
  if (!m.is_object()) m = json::object();
  m["id"] = r[0].s;
  m["botId"] = r[1].s;
  m["role"] = r[2].s;
  m["text"] = r[3].s;
  m["createdAt"] = iso_time(r[5].i);
  // Takes five characters from offset 11 of createdAt, where an ISO 8601 date-time holds the hour
  // and minute.
  m["time"] = m["createdAt"].get<std::string>().substr(11, 5);
  return m;
}

json extra(const json& m) {
  json d = m;
  for (const char* k : {"id", "botId", "role", "text", "createdAt", "time"}) d.erase(k);
  return d;
}

// Any kind other than "dm", including a missing kind, is saved as a room.
const char* kind_of(const json& room) { return room.value("kind", "") == "dm" ? "dm" : "room"; }

}  // namespace

std::vector<json> list(Conn& c) { return store::records(c, "room"); }

std::vector<json> dms(Conn& c) { return store::records(c, "dm"); }

// Looks among rooms first, then among direct messages.
std::optional<json> find(Conn& c, const std::string& id) {
  if (auto r = store::record(c, "room", id)) return r;
  return store::record(c, "dm", id);
}

void save(Conn& c, const json& room) { store::save_record(c, kind_of(room), room); }

// The record is looked up first so that its own kind, room or dm, is the one deleted.
bool remove(Conn& c, const std::string& id) {
  auto room = find(c, id);
  if (!room) return false;
  store::delete_record(c, kind_of(*room), id);
  c.exec("DELETE FROM room_replies WHERE room_id = ?", {id});
  c.exec("DELETE FROM room_messages WHERE room_id = ?", {id});
  c.exec("DELETE FROM notifications WHERE room_id = ?", {id});
  return true;
}

// The inner query takes the newest `limit` rows, and the outer query puts them oldest first.
// Example: seqs 1..10 with limit 3 return 8, 9, 10.
std::vector<json> messages(Conn& c, const std::string& room_id, int limit) {
  std::vector<json> out;
  for (auto& r : c.exec(std::string("SELECT ") + kColumns +
                            " FROM (SELECT * FROM room_messages WHERE room_id = ? "
                            "ORDER BY seq DESC LIMIT ?) newest ORDER BY seq",
                        {room_id, int64_t(limit)})) {
    out.push_back(from_row(r));
  }
  return out;
}

std::optional<json> message(Conn& c, const std::string& id) {
  auto r = c.one(std::string("SELECT ") + kColumns + " FROM room_messages WHERE id = ?", {id});
  if (!r) return std::nullopt;
  return from_row(*r);
}

// created_at is set to now, not taken from `m`.
void insert_message(Conn& c, const std::string& room_id, const json& m) {
  c.exec(
      "INSERT INTO room_messages (id, room_id, role, text, data, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      {m["id"].get<std::string>(), room_id, m["role"].get<std::string>(),
       m.value("text", std::string()), extra(m).dump(), now_ms()});
}

// Only text and data change; role, room and creation time stay.
void update_message(Conn& c, const json& m) {
  c.exec("UPDATE room_messages SET text = ?, data = ? WHERE id = ?",
         {m.value("text", std::string()), extra(m).dump(), m["id"].get<std::string>()});
}

std::vector<json> replies(Conn& c, const std::string& parent_id) {
  std::vector<json> out;
  for (auto& r : c.exec(std::string("SELECT ") + kColumns +
                            " FROM room_replies WHERE parent_id = ? ORDER BY seq",
                        {parent_id})) {
    json m = from_row(r);
    m["parentId"] = parent_id;
    out.push_back(std::move(m));
  }
  return out;
}

void insert_reply(Conn& c, const std::string& room_id, const std::string& parent_id,
                  const json& m) {
  // Reply seq counts per parent message, so the first reply under a message gets 1.
  auto next = c.one("SELECT COALESCE(MAX(seq), 0) + 1 FROM room_replies WHERE parent_id = ?",
                    {parent_id});
  c.exec(
      "INSERT INTO room_replies (id, room_id, parent_id, seq, role, text, data, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {m["id"].get<std::string>(), room_id, parent_id, next ? (*next)[0].i : int64_t(1),
       m["role"].get<std::string>(), m.value("text", std::string()), extra(m).dump(), now_ms()});
}

// An empty bot id is stored as NULL; room notifications carry no thread.
void notify(Conn& c, const std::string& room_id, const std::string& bot_id, const json& fields) {
  c.exec(
      "INSERT INTO notifications (id, kind, bot_id, thread_id, room_id, data, created_at, "
      "indexed) VALUES (?, 'room', ?, NULL, ?, ?, ?, 1)",
      {new_id("n_"), bot_id.empty() ? Param(nullptr) : Param(bot_id), room_id, fields.dump(),
       now_ms()});
}

// The flag value lets one statement serve both cases. Without until_ms the flag is 0, so every
// unread notification in the room is marked. With until_ms = 1000, only those created at or before
// 1000 are marked.
void mark_read(Conn& c, const std::string& room_id, std::optional<int64_t> until_ms) {
  c.exec(
      "UPDATE notifications SET read_at = ? WHERE room_id = ? AND read_at IS NULL "
      "AND (? = 0 OR created_at <= ?)",
      {now_ms(), room_id, int64_t(until_ms ? 1 : 0), until_ms.value_or(0)});
}

namespace {

const std::vector<std::string>& room_migrations() {
  static const std::vector<std::string> list = {
      // 1: replies under a room message (its thread), and room notifications by room.
      R"sql(
CREATE TABLE room_replies (
  id TEXT PRIMARY KEY,
  room_id TEXT NOT NULL,
  parent_id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  role TEXT NOT NULL,
  text TEXT NOT NULL,
  data TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX room_replies_parent ON room_replies(parent_id, seq);
CREATE INDEX room_replies_room ON room_replies(room_id);
CREATE INDEX notifications_room ON notifications(room_id, read_at);
)sql",
  };
  return list;
}

}  // namespace

MORVEX_AREA_MIGRATIONS("rooms", room_migrations);

}  // namespace morvex::service::repo::rooms
