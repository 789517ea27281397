// Sign-in apps (the workspace's OAuth client registrations, secret sealed), each
// user's credentials for them (tokens sealed), and the pending sign-ins: one row per
// `state`, bound to the browser that started it and usable once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"

namespace morvex::service::repo::oauth {

struct App {
  std::string provider, label, client_id, secret_sealed, authorize_url, token_url;
  std::vector<std::string> scopes;
  bool pkce = true;
  int64_t updated_at = 0;
};

std::vector<App> apps(Conn& c);
std::optional<App> app(Conn& c, const std::string& provider);
void save_app(Conn& c, const App& a);
bool delete_app(Conn& c, const std::string& provider);

struct Credential {
  std::string user_id, provider, kind, sealed, last_error;
  int64_t expires_at = 0;  // 0: unknown
  bool has_refresh = false;
};

std::vector<Credential> credentials(Conn& c, const std::string& user_id);
std::optional<Credential> credential(Conn& c, const std::string& user_id, const std::string& provider);
void save_credential(Conn& c, const Credential& cred);
bool delete_credential(Conn& c, const std::string& user_id, const std::string& provider);
void delete_credentials_of(Conn& c, const std::string& provider);

struct Pending {
  std::string state_hash, binder_hash, user_id;
  std::string kind;    // "app" or "mcp"
  std::string target;  // the provider or the MCP server id
  std::string verifier_sealed, redirect_uri, next;
  int64_t created_at = 0;
};

void add_pending(Conn& c, const Pending& p);
struct Taken {
  std::optional<Pending> pending;
  std::string refusal;  // "unknown", "used", "expired" or "other_session" when not taken
};
// Takes the sign-in of `state_hash` once, for the browser whose binder hashes to
// `binder_hash`; a sign-in older than max_age_ms is refused. Only a taken one is
// marked used, so a stranger presenting a state does not spend it.
Taken take_pending(Conn& c, const std::string& state_hash, const std::string& binder_hash, int64_t max_age_ms);

}  // namespace morvex::service::repo::oauth
