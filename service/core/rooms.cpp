#include "core/rooms.h"

#include "core/ids.h"
#include "core/store.h"

namespace morvex::service::rooms {

namespace {
json from_row(const Row& r) {
  json m = json::parse(r[4].s, nullptr, false);
  if (!m.is_object()) m = json::object();
  m["id"] = r[0].s;
  m["botId"] = r[1].s;
  m["role"] = r[2].s;
  m["text"] = r[3].s;
  m["createdAt"] = iso_time(r[5].i);
  m["time"] = m["createdAt"].get<std::string>().substr(11, 5);
  return m;
}
const char* kColumns = "id, room_id, role, text, data, created_at";

json extra(const json& m) {
  json d = m;
  for (const char* k : {"id", "botId", "role", "text", "createdAt", "time"}) d.erase(k);
  return d;
}
}  // namespace

std::vector<json> list(Conn& c) { return store::records(c, "room"); }

std::optional<json> find(Conn& c, const std::string& id) { return store::record(c, "room", id); }

std::vector<json> messages(Conn& c, const std::string& room_id, int limit) {
  std::vector<json> out;
  for (auto& r : c.exec(std::string("SELECT ") + kColumns +
                            " FROM (SELECT * FROM room_messages WHERE room_id = ? "
                            "ORDER BY seq DESC LIMIT ?) ORDER BY seq",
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

void insert_message(Conn& c, const std::string& room_id, const json& m) {
  c.exec(
      "INSERT INTO room_messages (id, room_id, role, text, data, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      {m["id"].get<std::string>(), room_id, m["role"].get<std::string>(),
       m.value("text", std::string()), extra(m).dump(), now_ms()});
}

void update_message(Conn& c, const json& m) {
  c.exec("UPDATE room_messages SET text = ?, data = ? WHERE id = ?",
         {m.value("text", std::string()), extra(m).dump(), m["id"].get<std::string>()});
}

}  // namespace morvex::service::rooms
