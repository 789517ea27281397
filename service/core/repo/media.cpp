/*
 * Writes and reads rows of the attachments table, mapping Stored's holder and uploaded_by onto the
 * bot_id and owner_id columns.
 */
#include "core/repo/media.h"

#include "core/ids.h"

namespace morvex::service::repo::media {

void add(Conn& c, const Stored& a) {
  c.exec(
      "INSERT INTO attachments (id, bot_id, owner_id, name, mime, size, file, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {a.id, a.holder, a.uploaded_by, a.name, a.mime, a.size, a.file, now_ms()});
}

std::optional<Stored> find(Conn& c, const std::string& id) {
  auto r = c.one("SELECT id, bot_id, owner_id, name, mime, size, file FROM attachments WHERE id = ?",
                 {id});
  if (!r) return std::nullopt;
  // Stored lists file before size, so column 6 (file) is passed before column 5 (size).
  return Stored{(*r)[0].s, (*r)[1].s, (*r)[2].s, (*r)[3].s, (*r)[4].s, (*r)[6].s, (*r)[5].i};
}

}  // namespace morvex::service::repo::media
