// Connectors ("apps"): the catalogue, connecting and disconnecting, instructions.
#include "contract/requests.gen.h"
#include "core/connectors.h"
#include "core/mcp/servers.h"
#include "routes/area.h"

namespace morvex::service {

namespace {

// Runs fn inside one database read and replies with what it built. When the read fails,
// read_or_500 has already answered, so nothing more is sent.
void reply_read(Ctx& c, const std::function<json(Conn&)>& fn) {
  json out;
  if (!read_or_500(c, [&](Conn& conn) { out = fn(conn); })) return;
  c.reply(out);
}

void register_connectors(RouteTable& t) {
  t.add("plugins", "GET", "/v1/plugins", Access::Session, [](Ctx& c) {
    reply_read(c, [](Conn& conn) {
      // The OAuth configuration is read once and used twice: to build the plugin list and as its
      // own field in the reply.
      json configured = connectors::oauth_configured(conn);
      return json{{"plugins", connectors::plugins(conn, configured)}, {"oauthConfigured", configured}};
    });
  });
  t.add("connectPlugin", "POST", "/v1/plugins/{id}/connect", Access::Owner, [](Ctx& c) {
    auto body = c.body();
    if (!body) return;
    // Connecting needs Owner access; the body is parsed as a ConnectPluginRequest and whatever
    // connect returns is the reply.
    c.reply(connectors::connect(c.app, c.param("id"), contract::ConnectPluginRequest::from(*body)));
  });
  t.add("disconnectPlugin", "POST", "/v1/plugins/{id}/disconnect", Access::Owner, [](Ctx& c) {
    // Takes no body and answers 204 once disconnect returns.
    connectors::disconnect(c.app, c.param("id"));
    c.no_content();
  });
  t.add("connectorCatalog", "GET", "/v1/connectors/catalog", Access::Session, [](Ctx& c) {
    reply_read(c, [](Conn& conn) {
      return json{{"catalog", connectors::catalog_info(conn)},
                  {"connectors", connectors::catalog(conn)}};
    });
  });
  t.add("refreshConnectorCatalog", "POST", "/v1/connectors/catalog/refresh", Access::Session,
        [](Ctx& c) { c.reply({{"catalog", connectors::refresh(c.app)}}); });
  t.add("setConnectorCatalogSource", "PUT", "/v1/connectors/catalog/source", Access::Owner,
        [](Ctx& c) {
          auto body = c.body();
          if (!body) return;
          auto rq = contract::SetConnectorCatalogSourceRequest::from(*body);
          std::optional<std::string> url;
          // `url` is optional and nullable: absent and null both reach set_source as no URL, and
          // only a present string is passed on.
          if (rq.url && *rq.url) url = **rq.url;
          c.reply({{"catalog", connectors::set_source(c.app, url)}});
        });
  // Re-checks everything: the MCP servers (in the background) and the catalogue's outside
  // source (its failure shows in the catalogue information, not here).
  t.add("refreshConnectors", "POST", "/v1/connectors/refresh", Access::Session, [](Ctx& c) {
    // The MCP servers are refreshed first, then the catalogue. The catalogue's return value is
    // dropped and the caller gets 204 either way.
    mcp::refresh_all(c.app);
    connectors::refresh(c.app);
    c.no_content();
  });
  t.add("connectorStatus", "GET", "/v1/connectors/status", Access::Session,
        [](Ctx& c) { c.reply({{"mcp", mcp::list_json(c.app)}}); });
  t.add("connectorInstructions", "GET", "/v1/connectors/instructions", Access::Session,
        [](Ctx& c) {
          reply_read(c, [](Conn& conn) { return json{{"instructions", connectors::instructions(conn)}}; });
        });
  t.add("setConnectorInstructions", "PUT", "/v1/connectors/{id}/instructions", Access::Owner,
        [](Ctx& c) {
          auto body = c.body();
          if (!body) return;
          auto rq = contract::SetConnectorInstructionsRequest::from(*body);
          // The reply's "all" field holds what set_instructions returns after the change.
          c.reply({{"all", connectors::set_instructions(c.app, c.param("id"), rq.instructions)}});
        });
}

}  // namespace

MORVEX_ROUTE_AREA("connectors", register_connectors);

}  // namespace morvex::service
