/*
 * Keeps three tables created by the "oauth" migration: oauth_apps per provider, oauth_credentials
 * per user and provider, and oauth_pending per hashed state. Apps and credentials are written by
 * upsert, so save_app and save_credential both create and replace, and they are read back through
 * fixed column lists with positional mappers. A pending sign-in is added by add_pending and
 * consumed by take_pending, which checks it in order and then claims it with a guarded update.
 * delete_app leaves credentials alone; delete_credentials_of removes them separately.
 */
#include "core/repo/oauth.h"

#include <nlohmann/json.hpp>

#include "core/ids.h"
#include "core/migrations.h"

namespace morvex::service::repo::oauth {

using json = nlohmann::json;

namespace {

const std::vector<std::string>& oauth_migrations() {
  // pkce defaults to on and scopes holds a JSON array as text. used_at stays NULL until
  // take_pending spends the row, and the created_at index serves the age sweep in add_pending.
  static const std::vector<std::string> list = {
      // 1: client registrations, users' credentials and pending sign-ins.
      R"sql(
CREATE TABLE oauth_apps (
  provider TEXT PRIMARY KEY,
  label TEXT NOT NULL,
  client_id TEXT NOT NULL,
  secret_sealed TEXT NOT NULL DEFAULT '',
  authorize_url TEXT NOT NULL DEFAULT '',
  token_url TEXT NOT NULL DEFAULT '',
  scopes TEXT NOT NULL DEFAULT '[]',
  pkce INTEGER NOT NULL DEFAULT 1,
  updated_at INTEGER NOT NULL
);
CREATE TABLE oauth_credentials (
  user_id TEXT NOT NULL,
  provider TEXT NOT NULL,
  kind TEXT NOT NULL,
  sealed TEXT NOT NULL,
  expires_at INTEGER NOT NULL DEFAULT 0,
  has_refresh INTEGER NOT NULL DEFAULT 0,
  last_error TEXT NOT NULL DEFAULT '',
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (user_id, provider)
);
CREATE TABLE oauth_pending (
  state_hash TEXT PRIMARY KEY,
  binder_hash TEXT NOT NULL,
  user_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  target TEXT NOT NULL,
  verifier_sealed TEXT NOT NULL,
  redirect_uri TEXT NOT NULL,
  next TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  used_at INTEGER
);
CREATE INDEX oauth_pending_created ON oauth_pending(created_at);
)sql",
  };
  return list;
}

// Same parsing as in the MCP repo: invalid JSON or a non-array gives an empty list, and elements
// that are not strings are skipped.
std::vector<std::string> names(const std::string& text) {
  std::vector<std::string> out;
  auto v = json::parse(text, nullptr, false);
  if (v.is_array())
    for (auto& s : v)
      if (s.is_string()) out.push_back(s.get<std::string>());
  return out;
}

// The order matches App's fields so app_from can fill it by position, e.g. scopes at 6 and pkce at
// 7.
const char* kAppColumns = "provider, label, client_id, secret_sealed, authorize_url, token_url, scopes, pkce, updated_at";

App app_from(const Row& r) {
  return App{r[0].s, r[1].s, r[2].s, r[3].s, r[4].s, r[5].s, names(r[6].s), r[7].i != 0, r[8].i};
}

// last_error is placed before expires_at to match Credential's field order, not the table's column
// order.
const char* kCredColumns = "user_id, provider, kind, sealed, last_error, expires_at, has_refresh";

Credential cred_from(const Row& r) {
  return Credential{r[0].s, r[1].s, r[2].s, r[3].s, r[4].s, r[5].i, r[6].i != 0};
}

}  // namespace

std::vector<App> apps(Conn& c) {
  std::vector<App> out;
  for (auto& r : c.exec(std::string("SELECT ") + kAppColumns + " FROM oauth_apps ORDER BY provider")) out.push_back(app_from(r));
  return out;
}

std::optional<App> app(Conn& c, const std::string& provider) {
  auto r = c.one(std::string("SELECT ") + kAppColumns + " FROM oauth_apps WHERE provider = ?", {provider});
  if (!r) return std::nullopt;
  return app_from(*r);
}

void save_app(Conn& c, const App& a) {
  // Upsert on provider: an existing app has every field replaced, secret_sealed included, so
  // keeping a secret means passing the stored one back. updated_at is always the current time, and
  // a.updated_at is ignored.
  c.exec("INSERT INTO oauth_apps (provider, label, client_id, secret_sealed, authorize_url, token_url, scopes, pkce, "
         "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (provider) DO UPDATE SET label = excluded.label, "
         "client_id = excluded.client_id, secret_sealed = excluded.secret_sealed, authorize_url = "
         "excluded.authorize_url, token_url = excluded.token_url, scopes = excluded.scopes, pkce = excluded.pkce, "
         "updated_at = excluded.updated_at",
         {a.provider, a.label, a.client_id, a.secret_sealed, a.authorize_url, a.token_url, json(a.scopes).dump(),
          static_cast<int64_t>(a.pkce ? 1 : 0), now_ms()});
}

bool delete_app(Conn& c, const std::string& provider) {
  // True only when a row was removed; users' credentials for this provider stay.
  c.exec("DELETE FROM oauth_apps WHERE provider = ?", {provider});
  return c.changes() > 0;
}

std::vector<Credential> credentials(Conn& c, const std::string& user_id) {
  std::vector<Credential> out;
  for (auto& r : c.exec(std::string("SELECT ") + kCredColumns +
                            " FROM oauth_credentials WHERE user_id = ? ORDER BY provider",
                        {user_id}))
    out.push_back(cred_from(r));
  return out;
}

std::optional<Credential> credential(Conn& c, const std::string& user_id, const std::string& provider) {
  auto r = c.one(std::string("SELECT ") + kCredColumns + " FROM oauth_credentials WHERE user_id = ? AND provider = ?",
                 {user_id, provider});
  if (!r) return std::nullopt;
  return cred_from(*r);
}

void save_credential(Conn& c, const Credential& cred) {
  // Upsert on (user_id, provider): a later save replaces kind, sealed tokens, expiry, refresh flag
  // and error, so saving with an empty last_error clears an earlier error.
  c.exec("INSERT INTO oauth_credentials (user_id, provider, kind, sealed, expires_at, has_refresh, last_error, "
         "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (user_id, provider) DO UPDATE SET kind = "
         "excluded.kind, sealed = excluded.sealed, expires_at = excluded.expires_at, has_refresh = "
         "excluded.has_refresh, last_error = excluded.last_error, updated_at = excluded.updated_at",
         {cred.user_id, cred.provider, cred.kind, cred.sealed, cred.expires_at,
          static_cast<int64_t>(cred.has_refresh ? 1 : 0), cred.last_error, now_ms()});
}

bool delete_credential(Conn& c, const std::string& user_id, const std::string& provider) {
  c.exec("DELETE FROM oauth_credentials WHERE user_id = ? AND provider = ?", {user_id, provider});
  return c.changes() > 0;
}

void delete_credentials_of(Conn& c, const std::string& provider) {
  // Removes every user's credential for the provider.
  c.exec("DELETE FROM oauth_credentials WHERE provider = ?", {provider});
}

void add_pending(Conn& c, const Pending& p) {
  // Sign-ins nobody finished within a day are dropped as new ones start.
  c.exec("DELETE FROM oauth_pending WHERE created_at < ?", {now_ms() - 24 * 3600 * 1000});
  // state_hash is the primary key, so a repeated state cannot replace an earlier pending row.
  // used_at is left NULL.
  c.exec("INSERT INTO oauth_pending (state_hash, binder_hash, user_id, kind, target, verifier_sealed, redirect_uri, "
         "next, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
         {p.state_hash, p.binder_hash, p.user_id, p.kind, p.target, p.verifier_sealed, p.redirect_uri, p.next,
          now_ms()});
}

Taken take_pending(Conn& c, const std::string& state_hash, const std::string& binder_hash, int64_t max_age_ms) {
  auto r = c.one("SELECT state_hash, binder_hash, user_id, kind, target, verifier_sealed, redirect_uri, next, "
                 "created_at, used_at FROM oauth_pending WHERE state_hash = ?",
                 {state_hash});
  if (!r) return {std::nullopt, "unknown"};
  const Row& x = *r;
  // The checks run in this order, and the first one that fails names the refusal.
  if (!x[9].null) return {std::nullopt, "used"};
  if (x[1].s != binder_hash) return {std::nullopt, "other_session"};
  int64_t now = now_ms();
  // Age is measured from created_at. With max_age_ms 600000, a row made 600001 ms ago is refused
  // and one made exactly 600000 ms ago is still taken.
  if (x[8].i < now - max_age_ms) return {std::nullopt, "expired"};
  // The "used_at IS NULL" guard makes this update the actual claim. If two requests pass the
  // checks above at once, only one changes the row, and the other gets "used" from changes() != 1.
  c.exec("UPDATE oauth_pending SET used_at = ? WHERE state_hash = ? AND used_at IS NULL", {now, state_hash});
  if (c.changes() != 1) return {std::nullopt, "used"};
  // Built from the row read before the update, so it carries created_at but no used time.
  return {Pending{x[0].s, x[1].s, x[2].s, x[3].s, x[4].s, x[5].s, x[6].s, x[7].s, x[8].i}, ""};
}

// Registers oauth_migrations as the migration list of the "oauth" area.
MORVEX_AREA_MIGRATIONS("oauth", oauth_migrations);

}  // namespace morvex::service::repo::oauth
