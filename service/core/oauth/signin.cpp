/*
 * Runs browser sign-ins for provider apps and MCP servers in two halves, split by the provider's
 * redirect. start_app and start_mcp gather the endpoints and a PKCE pair; begin then stores a
 * pending row keyed by the hashes of a fresh state and of the browser's binder, with its secret
 * part sealed. On the callback, finish consumes that row, checks that it matches, and hands off to
 * finish_app or finish_mcp, which exchange the code and store sealed tokens. credentials later
 * refreshes a user's tokens near expiry. Each unseal must pass a context string built from the
 * same fields as its seal.
 */
#include "core/oauth/signin.h"

#include <algorithm>

#include "core/connectors.h"
#include "core/ids.h"
#include "core/mcp/http.h"
#include "core/mcp/servers.h"
#include "core/oauth/client.h"
#include "core/repo/mcp.h"

namespace morvex::service::oauth {

namespace {

// A sign-in left unfinished this long is refused on return.
constexpr int64_t kPendingMaxAgeMs = 15 * 60 * 1000;
// A token this close to its end counts as run out.
constexpr int64_t kRefreshSkewMs = 30000;

// These build the SecretBox context strings. A stored credential, for example, is sealed and
// unsealed under oauth-credential:<user>:<provider>.
std::string credential_context(const std::string& user, const std::string& provider) {
  return "oauth-credential:" + user + ":" + provider;
}
std::string app_secret_context(const std::string& provider) { return "oauth-app:" + provider; }
std::string pending_context(const std::string& state_hash) { return "oauth-pending:" + state_hash; }

// Puts the query before any fragment, so the browser still reaches the anchor: /bot/x#tab becomes
// /bot/x?…#tab, and /bot/x?a=1 gets '&' instead of '?'. A next that fails valid_next is replaced
// by /bot/.
std::string with_query(const std::string& next, const std::map<std::string, std::string>& q) {
  std::string base = valid_next(next) ? next : "/bot/";
  auto hash = base.find('#');
  std::string fragment = hash == std::string::npos ? "" : base.substr(hash);
  base = base.substr(0, hash);
  return base + (base.find('?') == std::string::npos ? "?" : "&") + net::form_encode(q) + fragment;
}

std::string refused(const std::string& next, const std::string& kind, const std::string& reason) {
  return with_query(next, {{"connector", "error"}, {"kind", kind}, {"reason", reason}});
}

std::string refusal_text(const std::string& refusal) {
  if (refusal == "used") return "this sign-in was already completed once";
  if (refusal == "other_session") return "this sign-in was started in another browser session";
  if (refusal == "expired") return "this sign-in took too long; start it again";
  return "unknown sign-in state";
}

// What the provider said in an `error` parameter, kept short and plain.
std::string provider_error(const std::string& error) {
  // Keeps at most 80 characters, and only letters, digits, '_', '-' and space, so no separators or
  // markup reach the reason parameter. If nothing is left, a generic reason is used.
  std::string out;
  for (char ch : error.substr(0, 80))
    if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-' || ch == ' ') out += ch;
  return out.empty() ? "the provider refused" : out;
}

// Shared tail of both starts. Only the hashes of state and binder are stored; the raw state
// travels only in the authorize URL, and the raw binder only in the cookie. The secret part is
// sealed under the state hash, so finish can open it only after finding the row by that hash. The
// row is written before the URL is built, and a binder the browser already sent is reused.
Result<Started> begin(App& app, repo::oauth::Pending p, const json& secret_part, const std::string& binder,
                      const std::function<std::string(const std::string& state)>& authorize) {
  auto box = secrets(app);
  if (!box) return fail(box.error());
  std::string state = random_hex(32);
  Started out;
  out.binder = binder.empty() ? random_hex(32) : binder;
  p.state_hash = sha256_hex(state);
  p.binder_hash = sha256_hex(out.binder);
  p.verifier_sealed = box->seal(secret_part.dump(), pending_context(p.state_hash));
  auto done = app.db->write([&](Conn& c) {
    repo::oauth::add_pending(c, p);
    return true;
  });
  if (!done) return fail(done.error());
  out.authorize_url = authorize(state);
  if (binder == out.binder) out.binder.clear();  // the browser has it already
  return out;
}

// Endpoints stored on the app win over the preset's. A provider with neither yields empty strings.
std::pair<std::string, std::string> endpoints_of(const repo::oauth::App& a) {
  const Preset* pre = preset(a.provider);
  std::string authorize = !a.authorize_url.empty() ? a.authorize_url : (pre ? pre->authorize_url : "");
  std::string token = !a.token_url.empty() ? a.token_url : (pre ? pre->token_url : "");
  return {authorize, token};
}

// Exchanges the code with the app's client id and secret as read at callback time. A secret that
// fails to unseal becomes empty instead of stopping the exchange. The credential and the
// connector's signed-in mark go through a single write call.
std::string finish_app(App& app, const repo::oauth::Pending& p, const json& part, const std::string& code) {
  auto box = secrets(app);
  if (!box) return refused(p.next, p.target, "the service could not open its key");
  std::optional<repo::oauth::App> a;
  app.db->read([&](Conn& c) { a = repo::oauth::app(c, p.target); });
  if (!a) return refused(p.next, p.target, "the sign-in app was removed");
  TokenRequest r;
  r.endpoint = endpoints_of(*a).second;
  r.client_id = a->client_id;
  if (!a->secret_sealed.empty())
    r.client_secret = box->unseal(a->secret_sealed, app_secret_context(a->provider)).value_or("");
  r.code = code;
  r.redirect_uri = p.redirect_uri;
  r.verifier = part.value("verifier", "");
  auto tokens = exchange_code(r);
  if (!tokens) return refused(p.next, p.target, tokens.error());
  repo::oauth::Credential cred;
  cred.user_id = p.user_id;
  cred.provider = p.target;
  cred.kind = "oauth2";
  cred.sealed = box->seal(json{{"access_token", tokens->access_token}, {"refresh_token", tokens->refresh_token}}.dump(),
                          credential_context(p.user_id, p.target));
  cred.expires_at = tokens->expires_at_ms;
  cred.has_refresh = !tokens->refresh_token.empty();
  auto done = app.db->write([&](Conn& c) {
    repo::oauth::save_credential(c, cred);
    connectors::mark_signed_in(c, p.target);
    return true;
  });
  if (!done) return refused(p.next, p.target, "the service could not store the sign-in");
  return with_query(p.next, {{"connector", "ok"}, {"kind", p.target}});
}

// Everything the token call needs comes from the sealed pending part that start_mcp wrote. Client,
// endpoint, resource and tokens are then sealed together under mcp-auth:<id>. found tells a
// vanished server apart, and check_later runs only after the auth is saved.
std::string finish_mcp(App& app, const repo::oauth::Pending& p, const json& part, const std::string& code) {
  auto box = secrets(app);
  if (!box) return refused(p.next, "mcp", "the service could not open its key");
  TokenRequest r;
  r.endpoint = part.value("token_endpoint", "");
  r.client_id = part.value("client_id", "");
  r.client_secret = part.value("client_secret", "");
  r.resource = part.value("resource", "");
  r.code = code;
  r.redirect_uri = p.redirect_uri;
  r.verifier = part.value("verifier", "");
  auto tokens = exchange_code(r);
  if (!tokens) return refused(p.next, "mcp", tokens.error());
  json auth = {{"client_id", r.client_id},         {"client_secret", r.client_secret},
               {"token_endpoint", r.endpoint},     {"resource", r.resource},
               {"access_token", tokens->access_token}, {"refresh_token", tokens->refresh_token},
               {"expires_at", tokens->expires_at_ms}};
  bool found = false;
  auto done = app.db->write([&](Conn& c) {
    if (!repo::mcp::find(c, p.target)) return false;
    repo::mcp::set_auth(c, p.target, box->seal(auth.dump(), "mcp-auth:" + p.target));
    found = true;
    return true;
  });
  if (!done || !found) return refused(p.next, "mcp", "the MCP server was removed");
  mcp::check_later(app, p.target);
  return with_query(p.next, {{"connector", "ok"}, {"kind", "mcp"}});
}

}  // namespace

Result<crypto::SecretBox> secrets_in(const std::string& data_dir) {
  return crypto::SecretBox::open(data_dir + "/oauth.key");
}
Result<crypto::SecretBox> secrets(const App& app) { return secrets_in(app.options.data_dir); }

// Built once, on first call. preset() returns pointers into this static list, and those pointers
// stay valid for the life of the program.
const std::vector<Preset>& presets() {
  static const std::vector<Preset> list = {
      {"slack", "Slack", "https://slack.com/oauth/v2/authorize", "https://slack.com/api/oauth.v2.access",
       "https://api.slack.com/apps", {"chat:write", "channels:read"}},
      {"github", "GitHub", "https://github.com/login/oauth/authorize", "https://github.com/login/oauth/access_token",
       "https://github.com/settings/developers", {"repo", "read:user"}},
      {"google", "Google", "https://accounts.google.com/o/oauth2/v2/auth", "https://oauth2.googleapis.com/token",
       "https://console.cloud.google.com/apis/credentials",
       {"openid", "email", "https://www.googleapis.com/auth/gmail.modify"}},
      {"notion", "Notion", "https://api.notion.com/v1/oauth/authorize", "https://api.notion.com/v1/oauth/token",
       "https://www.notion.so/my-integrations", {}},
      {"linear", "Linear", "https://linear.app/oauth/authorize", "https://api.linear.app/oauth/token",
       "https://linear.app/settings/api/applications/new", {"read", "write"}},
      {"x", "X", "https://twitter.com/i/oauth2/authorize", "https://api.twitter.com/2/oauth2/token",
       "https://developer.x.com/en/portal/dashboard", {"tweet.read", "tweet.write", "users.read", "offline.access"}},
  };
  return list;
}

const Preset* preset(const std::string& provider) {
  for (const auto& p : presets())
    if (p.provider == provider) return &p;
  return nullptr;
}

bool valid_provider(const std::string& id) {
  if (id.empty() || id.size() > 40 || id == "apps") return false;
  return std::all_of(id.begin(), id.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
  });
}

bool valid_next(const std::string& next) {
  // Refuses //host and /\host, which browsers read as another host, as well as backslashes and
  // control characters anywhere, and caps the length at 2000.
  if (next.empty() || next[0] != '/' || next.size() > 2000) return false;
  if (next.size() > 1 && (next[1] == '/' || next[1] == '\\')) return false;
  return std::none_of(next.begin(), next.end(),
                      [](char ch) { return ch == '\\' || static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f; });
}

std::string app_redirect_uri(const std::string& origin, const std::string& provider) {
  return origin + "/v1/oauth2/" + provider + "/callback";
}
std::string mcp_redirect_uri(const std::string& origin) { return origin + "/v1/mcp/oauth/callback"; }

json app_json(const repo::oauth::App& a, const std::string& origin) {
  json out = {{"provider", a.provider},
              {"label", a.label},
              {"pkce", a.pkce},
              {"hasClientSecret", !a.secret_sealed.empty()},
              {"clientId", a.client_id},
              {"scopes", a.scopes},
              {"redirectUri", app_redirect_uri(origin, a.provider)},
              {"updatedAt", iso_time(a.updated_at)}};
  if (!a.authorize_url.empty()) out["authorizeUrl"] = a.authorize_url;
  if (!a.token_url.empty()) out["tokenUrl"] = a.token_url;
  return out;
}

json preset_json(const Preset& p, const std::string& origin) {
  return {{"provider", p.provider},
          {"label", p.label},
          {"scopes", p.scopes},
          {"redirectUri", app_redirect_uri(origin, p.provider)},
          {"docs", p.docs}};
}

json credential_json(const repo::oauth::Credential& c) {
  json out = {{"provider", c.provider}, {"kind", c.kind}, {"hasRefreshToken", c.has_refresh}};
  if (!c.last_error.empty()) out["lastError"] = c.last_error;
  if (c.expires_at) out["expiresAt"] = iso_time(c.expires_at);
  return out;
}

// Path /v1/ makes the browser send the cookie to the callbacks. SameSite=Lax still sends it on the
// provider's top-level redirect back. It lasts a day (86400 s) and is marked Secure only over TLS.
std::string binder_cookie(const std::string& binder, bool tls) {
  return std::string(kBinderCookie) + "=" + binder + "; Path=/v1/; HttpOnly; SameSite=Lax; Max-Age=86400" +
         (tls ? "; Secure" : "");
}

// Walks the ';'-separated pairs, skipping spaces. The first pair with the cookie's name decides:
// its value counts only if it is 64 lowercase hex characters. Otherwise "" is returned without
// looking at later pairs.
std::string binder_from_cookie(const std::string& header) {
  std::string key = std::string(kBinderCookie) + "=";
  size_t pos = 0;
  while (pos < header.size()) {
    while (pos < header.size() && (header[pos] == ' ' || header[pos] == ';')) ++pos;
    auto end = header.find(';', pos);
    std::string part = header.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (part.rfind(key, 0) == 0) {
      std::string v = part.substr(key.size());
      bool hex = v.size() == 64 && std::all_of(v.begin(), v.end(), [](char ch) {
                   return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
                 });
      return hex ? v : "";
    }
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return "";
}

// no_app and no_endpoints are short codes rather than sentences. The callback captures a and pkce
// by reference, which works because begin calls it before returning. App sign-ins send no resource
// parameter.
Result<Started> start_app(App& app, const std::string& origin, const std::string& provider,
                          const std::string& user_id, const std::string& next, const std::string& binder) {
  std::optional<repo::oauth::App> a;
  auto read = app.db->read([&](Conn& c) { a = repo::oauth::app(c, provider); });
  if (!read) return fail(read.error());
  if (!a) return fail("no_app");
  auto [authorize, token] = endpoints_of(*a);
  if (!net::allowed_url(authorize) || !net::allowed_url(token)) return fail("no_endpoints");
  Pkce pkce = new_pkce();
  repo::oauth::Pending p;
  p.user_id = user_id;
  p.kind = "app";
  p.target = provider;
  p.redirect_uri = app_redirect_uri(origin, provider);
  p.next = next;
  return begin(app, p, json{{"verifier", pkce.verifier}}, binder, [&](const std::string& state) {
    return authorize_url(AuthorizeRequest{authorize, a->client_id, p.redirect_uri, state,
                                          pkce.challenge, "", a->scopes});
  });
}

// Registers a new client on every start, with the MCP callback as its only redirect. Scopes that
// the probe's challenge reports as missing take precedence over the discovered ones.
Result<Started> start_mcp(App& app, const std::string& origin, const std::string& server_id,
                          const std::string& user_id, const std::string& next, const std::string& binder) {
  std::optional<repo::mcp::Server> s;
  auto read = app.db->read([&](Conn& c) { s = repo::mcp::find(c, server_id); });
  if (!read) return fail(read.error());
  if (!s) return fail("no_server");
  // Ask the server again so the challenge can name its metadata.
  mcp::Probe seen = mcp::probe(mcp::Target{s->url, s->transport, "", 10000});
  auto found = discover(s->url, seen.resource_metadata);
  if (!found) return fail(found.error());
  std::string redirect = mcp_redirect_uri(origin);
  auto reg = register_client(found->server, redirect);
  if (!reg) return fail(reg.error());
  Pkce pkce = new_pkce();
  repo::oauth::Pending p;
  p.user_id = user_id;
  p.kind = "mcp";
  p.target = server_id;
  p.redirect_uri = redirect;
  p.next = next;
  json part = {{"verifier", pkce.verifier},
               {"client_id", reg->client_id},
               {"client_secret", reg->client_secret},
               {"token_endpoint", found->server.token_endpoint},
               {"resource", found->resource}};
  std::vector<std::string> scopes = seen.missing_scopes.empty() ? found->scopes : seen.missing_scopes;
  return begin(app, p, part, binder, [&](const std::string& state) {
    return authorize_url(AuthorizeRequest{found->server.authorization_endpoint, reg->client_id, redirect, state,
                                          pkce.challenge, found->resource, scopes});
  });
}

// The pending row is taken before anything else, using the state hash, the binder hash and the age
// limit; refusal_text turns its refusal into words. Until a row is found its next is unknown, so
// those refusals go to /bot/. An absent binder is passed as "-" rather than the hash of an empty
// string. The row is consumed before the provider's error or code is looked at, so every callback
// uses up its state.
std::string finish(App& app, const std::string& kind, const std::string& provider, const std::string& state,
                   const std::string& code, const std::string& error, const std::string& binder) {
  std::string shown = kind == "mcp" ? "mcp" : provider;
  if (state.empty()) return refused("/bot/", shown, "the provider sent no state");
  repo::oauth::Taken taken;
  auto done = app.db->write([&](Conn& c) {
    taken = repo::oauth::take_pending(c, sha256_hex(state), binder.empty() ? "-" : sha256_hex(binder),
                                      kPendingMaxAgeMs);
    return true;
  });
  if (!done) return refused("/bot/", shown, "the service could not read the sign-in");
  if (!taken.pending) return refused("/bot/", shown, refusal_text(taken.refusal));
  const auto& p = *taken.pending;
  // kind comes from the callback path. An app sign-in must also match the provider named in that
  // path, while an MCP sign-in is tied only by the row's target.
  if (p.kind != kind || (kind == "app" && p.target != provider))
    return refused(p.next, shown, "the sign-in does not belong to this provider");
  if (!error.empty()) return refused(p.next, shown, provider_error(error));
  if (code.empty()) return refused(p.next, shown, "the provider sent no code");
  auto box = secrets(app);
  if (!box) return refused(p.next, shown, "the service could not open its key");
  auto plain = box->unseal(p.verifier_sealed, pending_context(p.state_hash));
  json part = plain ? json::parse(*plain, nullptr, false) : json();
  if (!part.is_object()) return refused(p.next, shown, "the sign-in record is damaged");
  return kind == "mcp" ? finish_mcp(app, p, part, code) : finish_app(app, p, part, code);
}

// Refreshes a credential only when it has an expiry, has a refresh token and is within 30 s of
// expiry. expires_at 100,000 with now 75,000 already qualifies, since 75,000 is not below 70,000.
// Each outcome, new tokens or the error's first 300 characters, is written back at once and also
// changed in the returned list. Without the key, the list is returned as stored.
std::vector<repo::oauth::Credential> credentials(App& app, const std::string& user_id) {
  std::vector<repo::oauth::Credential> list;
  app.db->read([&](Conn& c) { list = repo::oauth::credentials(c, user_id); });
  auto box = secrets(app);
  if (!box) return list;
  for (auto& cred : list) {
    if (!cred.expires_at || now_ms() < cred.expires_at - kRefreshSkewMs || !cred.has_refresh) continue;
    auto plain = box->unseal(cred.sealed, credential_context(cred.user_id, cred.provider));
    json tokens = plain ? json::parse(*plain, nullptr, false) : json();
    std::optional<repo::oauth::App> a;
    app.db->read([&](Conn& c) { a = repo::oauth::app(c, cred.provider); });
    // Tokens that cannot be unsealed, or a removed app, skip the credential without recording an
    // error.
    if (!tokens.is_object() || !a) continue;
    TokenRequest r;
    r.endpoint = endpoints_of(*a).second;
    r.client_id = a->client_id;
    if (!a->secret_sealed.empty())
      r.client_secret = box->unseal(a->secret_sealed, app_secret_context(a->provider)).value_or("");
    r.refresh_token = tokens.value("refresh_token", "");
    auto fresh = refresh(r);
    if (fresh) {
      // refresh() keeps the old refresh token when none comes back, so has_refresh stays true
      // unless the stored token was empty.
      cred.sealed = box->seal(json{{"access_token", fresh->access_token}, {"refresh_token", fresh->refresh_token}}.dump(),
                              credential_context(cred.user_id, cred.provider));
      cred.expires_at = fresh->expires_at_ms;
      cred.has_refresh = !fresh->refresh_token.empty();
      cred.last_error.clear();
    } else {
      cred.last_error = fresh.error().substr(0, 300);
    }
    app.db->write([&](Conn& c) {
      repo::oauth::save_credential(c, cred);
      return true;
    });
  }
  return list;
}

}  // namespace morvex::service::oauth
