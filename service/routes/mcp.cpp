// MCP servers added by URL: add, change, authorize (OAuth through the browser), forget
// the authorization, remove. The list itself is the connector status.
#include "common/text.h"
#include "contract/requests.gen.h"
#include "core/mcp/http.h"
#include "core/mcp/servers.h"
#include "core/oauth/signin.h"
#include "routes/area.h"

namespace morvex::service {

namespace {

// A usable server address, or a 400 naming `url`.
std::string server_url(const std::string& raw) {
  // Trimming comes before the check, so spaces around the address are accepted and are never
  // stored.
  std::string url = trim(raw);
  if (!net::allowed_url(url))
    throw_field("url", "must be an http:// or https:// address", "必须是 http:// 或 https:// 地址");
  return url;
}

// An absent transport and the literal "auto" both become "", so "auto" itself is never passed on;
// any other value goes through unchecked here.
std::string transport_of(const std::optional<std::string>& t) { return t && *t != "auto" ? *t : ""; }

// Each successful change answers with the whole server list, because that list doubles as the
// connector status.
void reply_list(Ctx& c) { c.reply({{"mcp", mcp::list_json(c.app)}}); }

template <class T>
bool ok_or_500(Ctx& c, const Result<T>& r) {
  if (r) return true;
  c.server_error(r.error());
  return false;
}

// Sets the cookie that ties a sign-in to this browser, when it is new.
void bind_browser(Ctx& c, const oauth::Started& s) {
  if (s.binder.empty()) return;
  c.res.set_header("Set-Cookie", oauth::binder_cookie(s.binder, c.origin().rfind("https://", 0) == 0));
}

void add_server(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  auto rq = contract::AddMcpServerRequest::from(*body);
  mcp::NewServer s;
  s.url = server_url(rq.url);
  s.name = trim(rq.name.value_or(""));
  if (s.name.empty()) s.name = net::url_origin(s.url).substr(net::url_origin(s.url).find("://") + 3);
  s.token = trim(rq.token.value_or(""));
  s.transport = transport_of(rq.transport);
  // Only success matters here; the new id is not used, since the reply is the full list.
  auto id = mcp::add(c.app, s);
  if (!ok_or_500(c, id)) return;
  reply_list(c);
}

void update_server(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  auto rq = contract::UpdateMcpServerRequest::from(*body);
  // Each of these stays empty when its field is absent. A field that is sent is passed on even
  // when it trims to "" (token, or transport as "auto"), except a blank name, which is rejected.
  std::optional<std::string> url, name, token, transport;
  if (rq.url) url = server_url(*rq.url);
  if (rq.name) name = trim(*rq.name);
  if (name && name->empty()) throw_field("name", "must not be blank", "不能为空");
  if (rq.token) token = trim(*rq.token);
  if (rq.transport) transport = transport_of(rq.transport);
  // The result holds whether a server with {id} existed: a failure gives 500, and false gives 404.
  auto found = mcp::update(c.app, c.param("id"), name, url, token, transport);
  if (!ok_or_500(c, found)) return;
  if (!found.value()) return c.not_found("MCP server");
  reply_list(c);
}

void authorize_server(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  auto rq = contract::AuthorizeMcpServerRequest::from(*body);
  // Without `next`, the browser returns to "/bot/" after sign-in. It is checked before anything
  // starts, so a bad value never reaches the sign-in state.
  std::string next = rq.next.value_or("/bot/");
  if (!oauth::valid_next(next))
    throw_field("next", "must be a path of this app (starting with one /)", "必须是本应用内的路径（以单个 / 开头）");
  // The browser's current binder cookie goes along, so start_mcp can reuse it; bind_browser sets a
  // cookie only when a new binder comes back.
  auto started = oauth::start_mcp(c.app, c.origin(), c.param("id"), c.session->user_id, next,
                                  oauth::binder_from_cookie(c.req.get_header_value("Cookie")));
  if (!started) {
    // "no_server" is the only error mapped to 404; every other start failure is a 409 that carries
    // the error text.
    if (started.error() == "no_server") return c.not_found("MCP server");
    return c.error(409, "authorization_unavailable", "The server's sign-in could not be started: " + started.error(),
                   "无法开始该服务器的授权：" + started.error());
  }
  bind_browser(c, started.value());
  // The client gets the provider's address and sends the browser there itself; the answer does not
  // redirect.
  c.reply({{"authorizeUrl", started->authorize_url}});
}

void register_mcp(RouteTable& t) {
  t.add("addMcpServer", "POST", "/v1/mcp/servers", Access::Owner, add_server);
  t.add("updateMcpServer", "PATCH", "/v1/mcp/servers/{id}", Access::Owner, update_server);
  t.add("removeMcpServer", "DELETE", "/v1/mcp/servers/{id}", Access::Owner, [](Ctx& c) {
    auto found = mcp::remove(c.app, c.param("id"));
    if (!ok_or_500(c, found)) return;
    if (!found.value()) return c.not_found("MCP server");
    reply_list(c);
  });
  t.add("authorizeMcpServer", "POST", "/v1/mcp/servers/{id}/authorize", Access::Owner, authorize_server);
  // Unlike the other changes, forgetting an authorization answers 204 with no list.
  t.add("forgetMcpAuthorization", "DELETE", "/v1/mcp/servers/{id}/authorization", Access::Owner, [](Ctx& c) {
    auto found = mcp::forget_authorization(c.app, c.param("id"));
    if (!ok_or_500(c, found)) return;
    if (!found.value()) return c.not_found("MCP server");
    c.no_content();
  });
  // The provider's redirect lands here, so no session is required. oauth::finish takes the query's
  // state, code or error together with the binder cookie, and returns the address the browser is
  // sent to.
  t.add("mcpOAuthCallback", "GET", "/v1/mcp/oauth/callback", Access::Public, [](Ctx& c) {
    c.res.set_redirect(oauth::finish(c.app, "mcp", "", c.query("state"), c.query("code"), c.query("error"),
                                     oauth::binder_from_cookie(c.req.get_header_value("Cookie"))));
  });
}

}  // namespace

MORVEX_ROUTE_AREA("mcp", register_mcp);

}  // namespace morvex::service
