// Sign-in apps: the workspace's OAuth client registrations (owners manage them), each
// user's credentials, and the sign-in through the browser that makes a credential.
#include <sstream>

#include "common/text.h"
#include "contract/requests.gen.h"
#include "core/mcp/http.h"
#include "core/oauth/signin.h"
#include "routes/area.h"

namespace morvex::service {

namespace {

// The {provider} of the path, or a 400 naming it.
std::string provider_param(Ctx& c) {
  const std::string& p = c.param("provider");
  // Checked before the body is read, so a bad path fails with 400 even when the body is also bad.
  if (!oauth::valid_provider(p))
    throw_field("provider", "must be 1–40 of a-z, 0-9, - and _", "必须是 1–40 个 a-z、0-9、- 或 _ 字符");
  return p;
}

std::optional<std::string> endpoint(const std::optional<std::string>& raw, const char* field) {
  if (!raw) return std::nullopt;
  std::string url = trim(*raw);
  // A value that trims to "" counts as not given, the same as an absent field.
  if (url.empty()) return std::nullopt;
  if (!net::allowed_url(url)) throw_field(field, "must be an http:// or https:// address", "必须是 http:// 或 https:// 地址");
  return url;
}

void list_apps(Ctx& c) {
  std::vector<repo::oauth::App> apps;
  if (!read_or_500(c, [&](Conn& conn) { apps = repo::oauth::apps(conn); })) return;
  json out = json::array(), presets = json::array();
  for (const auto& a : apps) out.push_back(oauth::app_json(a, c.origin()));
  for (const auto& p : oauth::presets()) presets.push_back(oauth::preset_json(p, c.origin()));
  // canManage is true only for the owner role, matching the Owner access on saving and deleting
  // apps.
  c.reply({{"apps", out}, {"presets", presets}, {"canManage", c.session->role == "owner"}});
}

void save_app(Ctx& c) {
  std::string provider = provider_param(c);
  auto body = c.body();
  if (!body) return;
  auto rq = contract::SaveOAuthAppRequest::from(*body);
  auto authorize = endpoint(rq.authorizeUrl, "authorizeUrl");
  auto token = endpoint(rq.tokenUrl, "tokenUrl");
  const oauth::Preset* preset = oauth::preset(provider);
  // Preset providers may omit both endpoints; a custom provider needs both.
  if (!preset && !authorize) throw_field("authorizeUrl", "is required for a custom provider", "自定义提供方必须填写");
  if (!preset && !token) throw_field("tokenUrl", "is required for a custom provider", "自定义提供方必须填写");
  std::string client_id = trim(rq.clientId);
  if (client_id.empty()) throw_field("clientId", "must not be blank", "不能为空");
  // The secret store is opened before the write, so a failure there answers 500 without touching
  // stored apps.
  auto box = oauth::secrets(c.app);
  if (!box) return c.server_error(box.error());
  std::string secret = trim(rq.clientSecret.value_or(""));
  bool saved = write_or_500(c, [&](Conn& conn) {
    auto before = repo::oauth::app(conn, provider);
    repo::oauth::App a;
    a.provider = provider;
    a.label = trim(rq.label.value_or(""));
    // Label order: the one sent, then the stored app's, then the preset's, then the provider name
    // itself.
    if (a.label.empty()) a.label = before ? before->label : (preset ? preset->label : provider);
    a.client_id = client_id;
    // No secret given keeps the stored one.
    a.secret_sealed = !secret.empty() ? box->seal(secret, "oauth-app:" + provider) : (before ? before->secret_sealed : "");
    // Endpoints are not carried over from the stored app: leaving them out on an update stores "".
    a.authorize_url = authorize.value_or("");
    a.token_url = token.value_or("");
    std::istringstream words(rq.scopes.value_or(""));
    // Scopes are split on whitespace, keeping at most 100 of them, each cut to 200 characters:
    // "read  write" gives ["read", "write"].
    for (std::string w; words >> w && a.scopes.size() < 100;) a.scopes.push_back(w.substr(0, 200));
    // Omitting scopes keeps the stored ones, while sending "" clears them.
    if (!rq.scopes && before) a.scopes = before->scopes;
    a.pkce = true;  // every sign-in uses PKCE
    repo::oauth::save_app(conn, a);
    return true;
  });
  // On failure write_or_500 has already answered, so nothing more is sent.
  if (saved) c.no_content();
}

void start(Ctx& c) {
  std::string provider = provider_param(c);
  auto body = c.body();
  if (!body) return;
  auto rq = contract::StartOAuth2Request::from(*body);
  std::string next = rq.next.value_or("/bot/");
  if (!oauth::valid_next(next))
    throw_field("next", "must be a path of this app (starting with one /)", "必须是本应用内的路径（以单个 / 开头）");
  auto started = oauth::start_app(c.app, c.origin(), provider, c.session->user_id, next,
                                  oauth::binder_from_cookie(c.req.get_header_value("Cookie")));
  // "no_app" and "no_endpoints" mean the workspace setup is incomplete and answer 409; any other
  // failure answers 500.
  if (!started) {
    if (started.error() == "no_app")
      return c.error(409, "no_oauth_app", "No sign-in app is registered for " + provider + " yet.",
                     "尚未为 " + provider + " 注册登录应用。");
    if (started.error() == "no_endpoints")
      return c.error(409, "no_oauth_endpoints", "The sign-in app of " + provider + " has no usable endpoints.",
                     provider + " 的登录应用没有可用的端点。");
    return c.server_error(started.error());
  }
  // A cookie is set only when a new binder was made; its secure flag follows whether the origin is
  // https.
  if (!started->binder.empty())
    c.res.set_header("Set-Cookie", oauth::binder_cookie(started->binder, c.origin().rfind("https://", 0) == 0));
  c.reply({{"authorizeUrl", started->authorize_url}});
}

void register_oauth_apps(RouteTable& t) {
  t.add("oauthApps", "GET", "/v1/oauth2/apps", Access::Session, list_apps);
  t.add("saveOAuthApp", "PUT", "/v1/oauth2/apps/{provider}", Access::Owner, save_app);
  t.add("deleteOAuthApp", "DELETE", "/v1/oauth2/apps/{provider}", Access::Owner, [](Ctx& c) {
    std::string provider = provider_param(c);
    bool found = false;
    if (!write_or_500(c, [&](Conn& conn) {
          found = repo::oauth::delete_app(conn, provider);
          // Credentials for the provider are deleted only when its app existed, in the same write
          // as the app.
          if (found) repo::oauth::delete_credentials_of(conn, provider);
          return true;
        }))
      return;
    if (!found) return c.not_found("sign-in app");
    c.no_content();
  });
  t.add("startOAuth2", "POST", "/v1/oauth2/{provider}/start", Access::Session, start);
  t.add("oauthCallback", "GET", "/v1/oauth2/{provider}/callback", Access::Public, [](Ctx& c) {
    // "app" sign-ins carry the provider from the path into finish, unlike the MCP callback, which
    // passes "".
    c.res.set_redirect(oauth::finish(c.app, "app", c.param("provider"), c.query("state"), c.query("code"),
                                     c.query("error"), oauth::binder_from_cookie(c.req.get_header_value("Cookie"))));
  });
  t.add("credentials", "GET", "/v1/credentials", Access::Session, [](Ctx& c) {
    json out = json::array();
    // Only the signed-in user's own credentials are listed.
    for (const auto& cred : oauth::credentials(c.app, c.session->user_id)) out.push_back(oauth::credential_json(cred));
    c.reply({{"credentials", out}});
  });
  t.add("deleteCredential", "DELETE", "/v1/credentials/{provider}", Access::Session, [](Ctx& c) {
    std::string provider = provider_param(c);
    bool found = false;
    if (!write_or_500(c, [&](Conn& conn) {
          // The delete is limited to the session user, so it never removes another user's
          // credential for the same provider.
          found = repo::oauth::delete_credential(conn, c.session->user_id, provider);
          return true;
        }))
      return;
    if (!found) return c.not_found("credential");
    c.no_content();
  });
}

}  // namespace

MORVEX_ROUTE_AREA("oauth_apps", register_oauth_apps);

}  // namespace morvex::service
