// Sign-ins through the browser, for the workspace's sign-in apps and for MCP servers:
// starting one (a pending row per `state`, bound to the browser by a cookie), finishing
// it on the callback (state checked once, code exchanged with the PKCE verifier), and
// the sealed tokens afterwards (refreshed when they have run out).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "core/app.h"
#include "core/crypto.h"
#include "core/repo/oauth.h"

namespace morvex::service::oauth {

using json = nlohmann::json;

// The key that seals every OAuth and MCP secret of the workspace.
Result<crypto::SecretBox> secrets(const App& app);
Result<crypto::SecretBox> secrets_in(const std::string& data_dir);

struct Preset {
  std::string provider, label, authorize_url, token_url, docs;
  std::vector<std::string> scopes;
};
const std::vector<Preset>& presets();
const Preset* preset(const std::string& provider);

// A provider id: 1–40 of a-z, 0-9, '-', '_' (and not a word the paths use).
bool valid_provider(const std::string& id);
// A place in the app to come back to: a path on this origin ("/…", never "//…").
bool valid_next(const std::string& next);
// "<origin>/v1/oauth2/<provider>/callback".
std::string app_redirect_uri(const std::string& origin, const std::string& provider);
std::string mcp_redirect_uri(const std::string& origin);

// The public views (no secret, no token).
json app_json(const repo::oauth::App& a, const std::string& origin);
json preset_json(const Preset& p, const std::string& origin);
json credential_json(const repo::oauth::Credential& c);

// The cookie that ties sign-ins to the browser that started them.
constexpr const char* kBinderCookie = "morvex_oauth";

struct Started {
  std::string authorize_url;
  std::string binder;  // set as the cookie when it is new
};

// The Set-Cookie value that gives a browser its binder.
std::string binder_cookie(const std::string& binder, bool tls);
// The browser's binder from its Cookie header, "" when it has none.
std::string binder_from_cookie(const std::string& cookie_header);

// Starts a sign-in with the sign-in app of `provider` for `user_id`.
Result<Started> start_app(App& app, const std::string& origin, const std::string& provider,
                          const std::string& user_id, const std::string& next, const std::string& binder);

// Starts the sign-in of MCP server `server_id` (discovery, registration when offered).
Result<Started> start_mcp(App& app, const std::string& origin, const std::string& server_id,
                          const std::string& user_id, const std::string& next, const std::string& binder);

// Finishes a sign-in from the callback's query; the address to send the browser to
// (`next` with connector=ok|error, kind and reason). Nothing is stored on any refusal.
std::string finish(App& app, const std::string& kind, const std::string& provider, const std::string& state,
                   const std::string& code, const std::string& error, const std::string& binder);

// The credentials of a user, refreshing those that ran out and can be refreshed.
std::vector<repo::oauth::Credential> credentials(App& app, const std::string& user_id);

}  // namespace morvex::service::oauth
