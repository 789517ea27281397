/*
 * Stores the library's pages, vault entries, meeting notes and templates in lib_* tables. Each row
 * gets a seq when it is inserted, one more than the table's largest, and that seq is the keyset
 * position for paging. Every list goes through keyset, which binds the cursor position and limit+1
 * after the caller's own values, so each list query must end with "seq < ? ... LIMIT ?". Row
 * mappers read columns by position, so each SELECT's column order must match its mapper. A page
 * update copies the replaced text into lib_page_revisions, and a template save stores its data as
 * a version snapshot.
 */
#include "core/repo/pages.h"

#include <limits>

#include "core/ids.h"
#include "core/migrations.h"
#include "core/store.h"

namespace morvex::service::repo {

namespace {

// One migration creates all six tables; seq is NOT NULL UNIQUE on each keyset-paged table, so it
// can serve as an unambiguous position.
const std::vector<std::string>& library_migrations() {
  static const std::vector<std::string> list = {
      // 1: pages, their revisions, the vault, meeting notes and imported templates.
      "CREATE TABLE lib_pages (id TEXT PRIMARY KEY, seq INTEGER NOT NULL UNIQUE, bot_id TEXT,"
      " title TEXT NOT NULL, body TEXT NOT NULL, rev INTEGER NOT NULL, published INTEGER NOT NULL"
      " DEFAULT 0, share_id TEXT UNIQUE, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
      "CREATE TABLE lib_page_revisions (page_id TEXT NOT NULL, rev INTEGER NOT NULL,"
      " title TEXT NOT NULL, body TEXT NOT NULL, saved_at INTEGER NOT NULL,"
      " PRIMARY KEY (page_id, rev));"
      "CREATE TABLE lib_vault (id TEXT PRIMARY KEY, seq INTEGER NOT NULL UNIQUE, kind TEXT NOT NULL,"
      " site TEXT, username TEXT, password_sealed TEXT, hint TEXT, name TEXT, emails TEXT,"
      " phones TEXT, created_at INTEGER NOT NULL);"
      "CREATE TABLE lib_meetings (id TEXT PRIMARY KEY, seq INTEGER NOT NULL UNIQUE,"
      " bot_id TEXT NOT NULL, thread_id TEXT, data TEXT NOT NULL, transcript TEXT NOT NULL,"
      " created_at INTEGER NOT NULL);"
      "CREATE INDEX lib_meetings_by_bot ON lib_meetings (bot_id, seq);"
      "CREATE TABLE lib_templates (id TEXT PRIMARY KEY, seq INTEGER NOT NULL UNIQUE,"
      " version INTEGER NOT NULL, data TEXT NOT NULL, updated_at INTEGER NOT NULL);"
      "CREATE TABLE lib_template_versions (template_id TEXT NOT NULL, version INTEGER NOT NULL,"
      " data TEXT NOT NULL, saved_at INTEGER NOT NULL, PRIMARY KEY (template_id, version));"};
  return list;
}
MORVEX_AREA_MIGRATIONS("library", library_migrations);

// First-page position: every seq is below it, so "seq < kEnd" admits all rows.
constexpr int64_t kEnd = std::numeric_limits<int64_t>::max();

// COALESCE makes an empty table start at 1; the fallback covers no row coming back.
int64_t next_seq(Conn& c, const std::string& table) {
  auto r = c.one("SELECT COALESCE(MAX(seq), 0) + 1 FROM " + table);
  return r ? (*r)[0].i : 1;
}

// Reads one page of `sql` (which selects seq first and takes the position and the
// limit as its last two parameters) into records made by `make`.
template <class Make>
Page keyset(Conn& c, const std::string& sql, std::vector<Param> params, const PageRequest& p,
            Make make) {
  // Only the first value of the position is bound, because seq alone is unique in these tables.
  params.push_back(p.after.empty() ? kEnd : p.after[0]);
  // One extra row shows whether a next page exists. Example: with limit 50, if 51 rows return, the
  // 51st is dropped and next becomes the 50th row's seq, so the next page reads seq below it.
  params.push_back(int64_t(p.limit) + 1);
  auto rows = c.exec(sql, params);
  Page out;
  if (rows.size() > size_t(p.limit)) {
    rows.resize(p.limit);
    out.next = {rows.back()[0].i};
  }
  for (auto& r : rows) out.items.push_back(make(r));
  return out;
}

// A NULL cell, or text that does not parse as a JSON array, gives an empty array, because parse is
// called without exceptions.
json parse_list(const Cell& cell) {
  auto v = json::parse(cell.null ? "[]" : cell.s, nullptr, false);
  return v.is_array() ? v : json::array();
}

// page_of reads these columns by index, so their order must stay in step with it.
const char* kPageCols =
    "seq, id, bot_id, title, body, rev, published, share_id, created_at, updated_at";

json page_of(const Row& r) {
  json p = {{"id", r[1].s},         {"title", r[3].s},
            {"body", r[4].s},       {"rev", r[5].i},
            {"published", r[6].i != 0}, {"createdAt", iso_time(r[8].i)},
            {"updatedAt", iso_time(r[9].i)}};
  // botId is present only for pages tied to a bot.
  if (!r[2].null) p["botId"] = r[2].s;
  // The share id is shown only while the page is published, even though unpublishing keeps it
  // stored.
  if (r[6].i != 0 && !r[7].null) p["publicShareId"] = r[7].s;
  return p;
}

}  // namespace

namespace pages {

Page list(Conn& c, const PageRequest& page) {
  return keyset(c,
                std::string("SELECT ") + kPageCols +
                    " FROM lib_pages WHERE seq < ? ORDER BY seq DESC LIMIT ?",
                {}, page, page_of);
}

std::optional<json> find(Conn& c, const std::string& id) {
  auto r = c.one(std::string("SELECT ") + kPageCols + " FROM lib_pages WHERE id = ?", {id});
  if (!r) return std::nullopt;
  return page_of(*r);
}

// New pages start at rev 1 and unpublished. The row is read back so the result has the same shape
// and ISO times as find.
json create(Conn& c, const std::string& title, const std::string& body,
            const std::optional<std::string>& bot_id) {
  std::string id = new_id("page-");
  int64_t now = now_ms();
  c.exec(
      "INSERT INTO lib_pages (id, seq, bot_id, title, body, rev, published, created_at, "
      "updated_at) VALUES (?, ?, ?, ?, ?, 1, 0, ?, ?)",
      {id, next_seq(c, "lib_pages"), bot_id ? Param(*bot_id) : Param(nullptr), title, body, now,
       now});
  return *find(c, id);
}

std::optional<json> update(Conn& c, const std::string& id, const std::optional<std::string>& title,
                           const std::optional<std::string>& body) {
  auto p = find(c, id);
  if (!p) return std::nullopt;
  // An omitted title or body keeps its current value.
  std::string t = title.value_or((*p)["title"].get<std::string>());
  std::string b = body.value_or((*p)["body"].get<std::string>());
  // When nothing changes, the page comes back as is, with no revision saved and no rev increase.
  if (t == (*p)["title"] && b == (*p)["body"]) return p;
  // The current row is copied before the UPDATE, so the revision holds the replaced text under its
  // old rev number. Example: a page at rev 3 gains a rev 3 revision holding the old text, and the
  // page becomes rev 4.
  c.exec(
      "INSERT INTO lib_page_revisions (page_id, rev, title, body, saved_at) "
      "SELECT id, rev, title, body, ? FROM lib_pages WHERE id = ?",
      {now_ms(), id});
  c.exec("UPDATE lib_pages SET title = ?, body = ?, rev = rev + 1, updated_at = ? WHERE id = ?",
         {t, b, now_ms(), id});
  return find(c, id);
}

// Revisions are deleted first; changes() then reflects only the page DELETE, so the result tells
// whether the page existed.
bool remove(Conn& c, const std::string& id) {
  c.exec("DELETE FROM lib_page_revisions WHERE page_id = ?", {id});
  c.exec("DELETE FROM lib_pages WHERE id = ?", {id});
  return c.changes() > 0;
}

std::vector<json> revisions(Conn& c, const std::string& id) {
  std::vector<json> out;
  for (auto& r : c.exec("SELECT rev, title, body FROM lib_page_revisions WHERE page_id = ? "
                        "ORDER BY rev DESC",
                        {id})) {
    out.push_back({{"rev", r[0].i}, {"title", r[1].s}, {"body", r[2].s}});
  }
  return out;
}

// Restoring goes through update, so the current text is saved as a revision and rev counts up;
// restoring text equal to the current text changes nothing.
std::optional<json> restore(Conn& c, const std::string& id, int64_t rev) {
  auto r = c.one("SELECT title, body FROM lib_page_revisions WHERE page_id = ? AND rev = ?",
                 {id, rev});
  if (!r || !find(c, id)) return std::nullopt;
  return update(c, id, (*r)[0].s, (*r)[1].s);
}

// A fresh random id is bound on every call, but COALESCE keeps an existing share_id. The first
// call sets one, even when it unpublishes.
std::optional<json> publish(Conn& c, const std::string& id, bool published) {
  if (!find(c, id)) return std::nullopt;
  c.exec(
      "UPDATE lib_pages SET published = ?, share_id = COALESCE(share_id, ?), updated_at = ? "
      "WHERE id = ?",
      {int64_t(published ? 1 : 0), random_hex(16), now_ms(), id});
  return find(c, id);
}

// Only rows with published = 1 match, so an unpublished page's link returns nothing.
std::optional<json> shared(Conn& c, const std::string& share_id) {
  auto r = c.one(std::string("SELECT ") + kPageCols +
                     " FROM lib_pages WHERE share_id = ? AND published = 1",
                 {share_id});
  if (!r) return std::nullopt;
  return page_of(*r);
}

}  // namespace pages

namespace vault {

namespace {
// Kind "login" reads the site, username and hint columns, and any other kind reads the contact
// columns. The sealed password is reported only as present or absent, and a NULL username becomes
// "".
json entry_of(const Row& r) {
  json e = {{"id", r[1].s}, {"kind", r[2].s}};
  if (r[2].s == "login") {
    e["site"] = r[3].s;
    e["username"] = r[4].null ? "" : r[4].s;
    e["hasPassword"] = !r[5].null;
    if (!r[6].null) e["hint"] = r[6].s;
  } else {
    e["name"] = r[7].s;
    e["emails"] = parse_list(r[8]);
    e["phones"] = parse_list(r[9]);
  }
  return e;
}
// Holds the whole SELECT ... FROM, so callers append only their WHERE clause.
const char* kCols =
    "SELECT seq, id, kind, site, username, password_sealed, hint, name, emails, phones FROM "
    "lib_vault";
}  // namespace

Page list(Conn& c, const PageRequest& page) {
  return keyset(c, std::string(kCols) + " WHERE seq < ? ORDER BY seq DESC LIMIT ?", {}, page,
                entry_of);
}

// Unlike create_contact, the id comes from the caller, and the sealed password is stored exactly
// as passed in.
json create_login(Conn& c, const std::string& id, const std::string& site,
                  const std::string& username, const std::optional<std::string>& sealed_password,
                  const std::optional<std::string>& hint) {
  c.exec(
      "INSERT INTO lib_vault (id, seq, kind, site, username, password_sealed, hint, created_at) "
      "VALUES (?, ?, 'login', ?, ?, ?, ?, ?)",
      {id, next_seq(c, "lib_vault"), site, username,
       sealed_password ? Param(*sealed_password) : Param(nullptr),
       hint ? Param(*hint) : Param(nullptr), now_ms()});
  // Read back so the result matches the shape that list returns.
  return entry_of(*c.one(std::string(kCols) + " WHERE id = ?", {id}));
}

json create_contact(Conn& c, const std::string& name, const std::vector<std::string>& emails,
                    const std::vector<std::string>& phones) {
  std::string id = new_id("vault-");
  // Emails and phones are stored as JSON array text, which parse_list reads back.
  c.exec(
      "INSERT INTO lib_vault (id, seq, kind, name, emails, phones, created_at) "
      "VALUES (?, ?, 'contact', ?, ?, ?, ?)",
      {id, next_seq(c, "lib_vault"), name, json(emails).dump(), json(phones).dump(), now_ms()});
  return entry_of(*c.one(std::string(kCols) + " WHERE id = ?", {id}));
}

bool remove(Conn& c, const std::string& id) {
  c.exec("DELETE FROM lib_vault WHERE id = ?", {id});
  return c.changes() > 0;
}

}  // namespace vault

namespace meetings {

namespace {
// The column values overwrite any id, botId, threadId or createdAt keys in the stored data. The
// transcript is not selected, so it never appears in these records.
json meeting_of(const Row& r) {
  json m = store::parse_object(r[2].s);
  m["id"] = r[1].s;
  m["botId"] = r[3].s;
  if (!r[4].null) m["threadId"] = r[4].s;
  m["createdAt"] = iso_time(r[5].i);
  return m;
}
}  // namespace

// Filtered by bot, which matches the lib_meetings_by_bot (bot_id, seq) index.
Page list(Conn& c, const std::string& bot_id, const PageRequest& page) {
  return keyset(c,
                "SELECT seq, id, data, bot_id, thread_id, created_at FROM lib_meetings "
                "WHERE bot_id = ? AND seq < ? ORDER BY seq DESC LIMIT ?",
                {bot_id}, page, meeting_of);
}

json create(Conn& c, const std::string& bot_id, const std::optional<std::string>& thread_id,
            json meeting, const std::string& transcript) {
  std::string id = new_id("meet-");
  c.exec(
      "INSERT INTO lib_meetings (id, seq, bot_id, thread_id, data, transcript, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      {id, next_seq(c, "lib_meetings"), bot_id,
       thread_id ? Param(*thread_id) : Param(nullptr), meeting.dump(), transcript, now_ms()});
  return meeting_of(*c.one(
      "SELECT seq, id, data, bot_id, thread_id, created_at FROM lib_meetings WHERE id = ?", {id}));
}

}  // namespace meetings

namespace templates {

namespace {
// Stored data plus the id and version columns, which override same-named keys.
json template_of(const Row& r) {
  json t = store::parse_object(r[2].s);
  t["id"] = r[1].s;
  t["version"] = r[3].i;
  return t;
}
}  // namespace

Page list(Conn& c, const PageRequest& page) {
  return keyset(c,
                "SELECT seq, id, data, version FROM lib_templates WHERE seq < ? "
                "ORDER BY seq DESC LIMIT ?",
                {}, page, template_of);
}

std::optional<json> find(Conn& c, const std::string& id) {
  auto r = c.one("SELECT seq, id, data, version FROM lib_templates WHERE id = ?", {id});
  if (!r) return std::nullopt;
  return template_of(*r);
}

std::vector<json> versions(Conn& c, const std::string& id) {
  std::vector<json> out;
  for (auto& r : c.exec("SELECT version, saved_at FROM lib_template_versions WHERE template_id = ? "
                        "ORDER BY version DESC",
                        {id})) {
    out.push_back({{"version", r[0].i}, {"savedAt", iso_time(r[1].i)}});
  }
  return out;
}

// 0 when the template has no row.
int64_t current_version(Conn& c, const std::string& id) {
  auto r = c.one("SELECT version FROM lib_templates WHERE id = ?", {id});
  return r ? (*r)[0].i : 0;
}

// id and version are removed from the stored data because their own columns carry them. The
// snapshot row is written before the current row.
json save(Conn& c, json tmpl, int64_t version) {
  std::string id = tmpl["id"];
  tmpl.erase("id");
  tmpl.erase("version");
  std::string data = tmpl.dump();
  int64_t now = now_ms();
  c.exec(
      "INSERT INTO lib_template_versions (template_id, version, data, saved_at) VALUES (?, ?, ?, ?)",
      {id, version, data, now});
  // On conflict seq is not updated, so a re-imported template keeps the list position from its
  // first import.
  c.exec(
      "INSERT INTO lib_templates (id, seq, version, data, updated_at) VALUES (?, ?, ?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET version = excluded.version, data = excluded.data, "
      "updated_at = excluded.updated_at",
      {id, next_seq(c, "lib_templates"), version, data, now});
  return *find(c, id);
}

// Snapshots are stored without an id, so it is added back; no version key is added.
std::optional<json> snapshot(Conn& c, const std::string& id, int64_t version) {
  auto r = c.one(
      "SELECT data FROM lib_template_versions WHERE template_id = ? AND version = ?", {id, version});
  if (!r) return std::nullopt;
  json t = store::parse_object((*r)[0].s);
  t["id"] = id;
  return t;
}

// Versions go first; changes() then reflects the template row alone.
bool remove(Conn& c, const std::string& id) {
  c.exec("DELETE FROM lib_template_versions WHERE template_id = ?", {id});
  c.exec("DELETE FROM lib_templates WHERE id = ?", {id});
  return c.changes() > 0;
}

}  // namespace templates

}  // namespace morvex::service::repo
