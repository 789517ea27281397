/*
 * Stores connector state in three tables: per-connector links with an optional sealed secret,
 * per-key instruction text, and a single catalogue-source row whose id is 'current'. Readers map
 * rows into the header's structs and turn SQL NULL into an empty optional through opt. Writers are
 * upserts that bind empty optionals as NULL through text_or_null, so a save followed by a load
 * gives back the same values. The schema comes from connector_migrations, registered under the
 * area name 'connectors'.
 */
#include "core/repo/connectors.h"

#include "core/migrations.h"

namespace morvex::service::repo::connectors {

namespace {

const std::vector<std::string>& connector_migrations() {
  static const std::vector<std::string> list = {
      // 1: connections, instructions, and the catalogue's source (one row, id 'current').
      R"sql(
CREATE TABLE connector_links (
  id TEXT PRIMARY KEY,
  connected INTEGER NOT NULL,
  secret_kind TEXT,
  sealed TEXT,
  updated_at INTEGER NOT NULL
);
CREATE TABLE connector_instructions (
  key TEXT PRIMARY KEY,
  text TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE connector_catalog (
  id TEXT PRIMARY KEY,
  url TEXT,
  revision TEXT,
  entries TEXT,
  error TEXT,
  checked_at INTEGER NOT NULL,
  live INTEGER NOT NULL
);
)sql",
  };
  return list;
}

Param text_or_null(const std::optional<std::string>& s) {
  // An empty optional binds as SQL NULL, which opt turns back into an empty optional when read.
  if (!s) return nullptr;
  return *s;
}

std::optional<std::string> opt(const Cell& c) {
  if (c.null) return std::nullopt;
  return c.s;
}

}  // namespace

std::map<std::string, Link> links(Conn& c) {
  std::map<std::string, Link> out;
  for (auto& r : c.exec("SELECT id, connected, secret_kind, sealed, updated_at FROM connector_links")) {
    // Rows come back keyed by connector id, and any non-zero integer counts as connected.
    out[r[0].s] = Link{r[1].i != 0, opt(r[2]), opt(r[3]), r[4].i};
  }
  return out;
}

void set_link(Conn& c, const std::string& id, const Link& link) {
  Link l = link;
  // A disconnection always stores NULL in both secret columns, whatever the caller passed, so no
  // sealed value outlives its link.
  if (!l.connected) l.secret_kind = l.sealed = std::nullopt;
  c.exec(
      "INSERT INTO connector_links (id, connected, secret_kind, sealed, updated_at) "
      "VALUES (?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET connected = excluded.connected, "
      "secret_kind = excluded.secret_kind, sealed = excluded.sealed, updated_at = excluded.updated_at",
      {id, int64_t(l.connected ? 1 : 0), text_or_null(l.secret_kind), text_or_null(l.sealed),
       l.updated_at});
}

std::map<std::string, std::string> instructions(Conn& c) {
  std::map<std::string, std::string> out;
  for (auto& r : c.exec("SELECT key, text FROM connector_instructions")) out[r[0].s] = r[1].s;
  return out;
}

void set_instructions(Conn& c, const std::string& key, const std::string& text, int64_t now) {
  // Empty text deletes the row, so instructions() never returns an empty entry.
  if (text.empty()) {
    c.exec("DELETE FROM connector_instructions WHERE key = ?", {key});
    return;
  }
  c.exec(
      "INSERT INTO connector_instructions (key, text, updated_at) VALUES (?, ?, ?) "
      "ON CONFLICT (key) DO UPDATE SET text = excluded.text, updated_at = excluded.updated_at",
      {key, text, now});
}

CatalogSource catalog_source(Conn& c) {
  auto r = c.one(
      "SELECT url, revision, entries, error, checked_at, live FROM connector_catalog "
      "WHERE id = 'current'");
  // With no 'current' row yet, a default CatalogSource comes back: no url, checked_at 0 and live
  // false.
  if (!r) return {};
  return CatalogSource{opt((*r)[0]), opt((*r)[1]), opt((*r)[2]), opt((*r)[3]), (*r)[4].i,
                       (*r)[5].i != 0};
}

void save_catalog_source(Conn& c, const CatalogSource& s) {
  // The id is fixed to 'current', so this table never holds more than one row.
  c.exec(
      "INSERT INTO connector_catalog (id, url, revision, entries, error, checked_at, live) "
      "VALUES ('current', ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET url = excluded.url, "
      "revision = excluded.revision, entries = excluded.entries, error = excluded.error, "
      "checked_at = excluded.checked_at, live = excluded.live",
      {text_or_null(s.url), text_or_null(s.revision), text_or_null(s.entries),
       text_or_null(s.error), s.checked_at, int64_t(s.live ? 1 : 0)});
}

MORVEX_AREA_MIGRATIONS("connectors", connector_migrations);

}  // namespace morvex::service::repo::connectors
