// A Model Context Protocol client over HTTP: Streamable HTTP (a JSON-RPC POST answered
// with JSON or with an event stream, the session kept in Mcp-Session-Id), the older
// HTTP+SSE transport (a GET event stream whose `endpoint` event names where to POST;
// answers come back on the stream), and automatic choice between them.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace morvex::service::mcp {

using json = nlohmann::json;

struct Target {
  std::string url;
  std::string transport;  // "streamable", "sse", "http", or "" for automatic
  std::string bearer;     // sent as Authorization: Bearer when not empty
  int64_t timeout_ms = 15000;
};

struct RpcReply {
  bool ok = false;
  json result;
  std::string error;        // the server's message, or what went wrong on the way
  int http_status = 0;      // the status of the HTTP exchange that failed, 0 otherwise
  std::string www_authenticate;  // on 401/403
};

// What a first contact with a server found.
struct Probe {
  std::string state;  // "connected", "needs_auth" or "error"
  std::string detail;
  std::vector<std::string> tools;
  std::string transport;          // the transport that answered
  std::string resource_metadata;  // from a 401's WWW-Authenticate, when given
  std::vector<std::string> missing_scopes;  // a 403 insufficient_scope naming them
  bool scope_gap_unknown = false;           // a 403 that did not name them
};

// One conversation with a server; closed (and its stream ended) on destruction.
class Session {
 public:
  virtual ~Session() = default;
  // initialize, then notifications/initialized.
  virtual RpcReply start() = 0;
  virtual RpcReply request(const std::string& method, const json& params) = 0;
  virtual std::string transport() const = 0;
};

std::unique_ptr<Session> open_session(const Target& target);

// initialize + tools/list, as one verdict.
Probe probe(const Target& target);
// The names of a server's tools, following list pages.
RpcReply list_tools(Session& s);
// tools/call on a fresh session.
RpcReply call_tool(const Target& target, const std::string& name, const json& arguments);

// A parameter of a WWW-Authenticate challenge (`resource_metadata`, `scope`, `error`),
// quoted or bare; "" when absent.
std::string auth_param(const std::string& header, const std::string& name);

}  // namespace morvex::service::mcp
