/*
 * Stores the workspace's MCP servers in one table, mcp_servers, created by the single migration
 * registered under "mcp" at the end of the file. Reads go through kColumns and from_row, which
 * turn the JSON text columns tools and missing_scopes back into string lists. Writes split a row's
 * life into separate updates: insert sets the target, update_target changes it and resets the
 * verdict to loading, set_verdict records a check's result, and mark_loading and set_auth each
 * touch one column.
 */
#include "core/repo/mcp.h"

#include "core/ids.h"
#include "core/migrations.h"

namespace morvex::service::repo::mcp {

namespace {

// The list is built on the first call and returned by reference on every later one.
const std::vector<std::string>& mcp_migrations() {
  static const std::vector<std::string> list = {
      // 1: servers added by URL, with the last check's verdict.
      R"sql(
CREATE TABLE mcp_servers (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  url TEXT NOT NULL,
  transport TEXT NOT NULL DEFAULT '',
  token_sealed TEXT NOT NULL DEFAULT '',
  auth_sealed TEXT NOT NULL DEFAULT '',
  state TEXT NOT NULL,
  detail TEXT NOT NULL DEFAULT '',
  tools TEXT NOT NULL DEFAULT '[]',
  missing_scopes TEXT NOT NULL DEFAULT '[]',
  scope_gap_unknown INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX mcp_servers_created ON mcp_servers(created_at, id);
)sql",
  };
  return list;
}

// This order fixes the indexes from_row reads, e.g. 8 is tools, 10 scope_gap_unknown and 11
// created_at; updated_at is stored but never selected.
const char* kColumns =
    "id, name, url, transport, token_sealed, auth_sealed, state, detail, tools, missing_scopes, "
    "scope_gap_unknown, created_at";

// Text that is not valid JSON or not an array gives an empty list, and elements that are not
// strings are dropped, so '["a",1,"b"]' gives {"a","b"}.
std::vector<std::string> names(const std::string& text) {
  std::vector<std::string> out;
  auto v = json::parse(text, nullptr, false);
  if (v.is_array())
    for (auto& s : v)
      if (s.is_string()) out.push_back(s.get<std::string>());
  return out;
}

Server from_row(const Row& r) {
  Server s;
  s.id = r[0].s;
  s.name = r[1].s;
  s.url = r[2].s;
  s.transport = r[3].s;
  s.token_sealed = r[4].s;
  s.auth_sealed = r[5].s;
  s.state = r[6].s;
  s.detail = r[7].s;
  s.tools = names(r[8].s);
  s.missing_scopes = names(r[9].s);
  // The column holds 0 or 1, and any nonzero value reads as true.
  s.scope_gap_unknown = r[10].i != 0;
  s.created_at = r[11].i;
  return s;
}

}  // namespace

std::vector<Server> list(Conn& c) {
  std::vector<Server> out;
  // Oldest first, with id breaking ties between servers added in the same millisecond; this
  // matches the mcp_servers_created index.
  for (auto& r : c.exec(std::string("SELECT ") + kColumns + " FROM mcp_servers ORDER BY created_at, id"))
    out.push_back(from_row(r));
  return out;
}

std::optional<Server> find(Conn& c, const std::string& id) {
  auto r = c.one(std::string("SELECT ") + kColumns + " FROM mcp_servers WHERE id = ?", {id});
  if (!r) return std::nullopt;
  return from_row(*r);
}

// auth_sealed, tools, missing_scopes and scope_gap_unknown take their column defaults. A
// created_at of 0 is replaced by the current time, which also becomes updated_at.
void insert(Conn& c, const Server& s) {
  int64_t now = now_ms();
  c.exec("INSERT INTO mcp_servers (id, name, url, transport, token_sealed, state, detail, created_at, updated_at) "
         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
         {s.id, s.name, s.url, s.transport, s.token_sealed, s.state, s.detail, s.created_at ? s.created_at : now, now});
}

// Returns false when no row has s.id. tools, missing_scopes and auth_sealed keep their old values
// until set_verdict or set_auth replaces them.
bool update_target(Conn& c, const Server& s) {
  c.exec("UPDATE mcp_servers SET name = ?, url = ?, transport = ?, token_sealed = ?, state = 'loading', "
         "detail = '', updated_at = ? WHERE id = ?",
         {s.name, s.url, s.transport, s.token_sealed, now_ms(), s.id});
  return c.changes() > 0;
}

// The lists are written as JSON arrays, the form names() reads back, and the flag as 0 or 1. Name,
// url, token and auth are left untouched, and an unknown id changes nothing.
void set_verdict(Conn& c, const Server& s) {
  c.exec("UPDATE mcp_servers SET state = ?, detail = ?, tools = ?, missing_scopes = ?, scope_gap_unknown = ?, "
         "updated_at = ? WHERE id = ?",
         {s.state, s.detail, json(s.tools).dump(), json(s.missing_scopes).dump(),
          static_cast<int64_t>(s.scope_gap_unknown ? 1 : 0), now_ms(), s.id});
}

// Only state changes; the previous check's detail and tools stay until set_verdict replaces them.
void mark_loading(Conn& c, const std::string& id) {
  c.exec("UPDATE mcp_servers SET state = 'loading', updated_at = ? WHERE id = ?", {now_ms(), id});
}

void set_auth(Conn& c, const std::string& id, const std::string& auth_sealed) {
  c.exec("UPDATE mcp_servers SET auth_sealed = ?, updated_at = ? WHERE id = ?", {auth_sealed, now_ms(), id});
}

// True only when a row was deleted.
bool remove(Conn& c, const std::string& id) {
  c.exec("DELETE FROM mcp_servers WHERE id = ?", {id});
  return c.changes() > 0;
}

// Registers mcp_migrations as the migration list of the "mcp" area.
MORVEX_AREA_MIGRATIONS("mcp", mcp_migrations);

}  // namespace morvex::service::repo::mcp
