// The workspace's MCP servers: those added by URL (stored) and those from the
// service's configuration (MORVEX_MCP_SERVERS, a JSON list of {name, url, token?,
// transport?} or of URLs; kept in memory). Each is checked in the background
// (initialize + tools/list) and shows the verdict.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "core/app.h"
#include "core/mcp/client.h"
#include "core/repo/mcp.h"

namespace morvex::service::mcp {

// Every server as the API shows it: stored ones first, then configured ones.
json list_json(App& app);

struct NewServer {
  std::string name, url, token, transport;
};
// Stores the server (state "loading") and starts its check; the new id.
Result<std::string> add(App& app, const NewServer& s);
// Changes the given fields (a token "" removes it) and checks again; false when unknown.
Result<bool> update(App& app, const std::string& id, const std::optional<std::string>& name,
                    const std::optional<std::string>& url, const std::optional<std::string>& token,
                    const std::optional<std::string>& transport);
Result<bool> remove(App& app, const std::string& id);
// Drops the server's OAuth registration and tokens; false when unknown.
Result<bool> forget_authorization(App& app, const std::string& id);
// Checks every server again (in the background).
void refresh_all(App& app);
// Checks one stored server again (in the background).
void check_later(App& app, const std::string& id);

// A server's address and credentials, ready to call (tokens refreshed when run out);
// nothing for an unknown id.
std::optional<Target> target_of(App& app, const std::string& id);

// The connected servers and their tool names, for the agent runtime.
struct ServerTools {
  std::string id, name;
  std::vector<std::string> tools;
};
std::vector<ServerTools> connected_tools(App& app);

// The configured servers' list from MORVEX_MCP_SERVERS (a parser of outside input).
struct Configured {
  std::string id, name, url, token, transport;
};
std::vector<Configured> parse_configured(const std::string& text);

}  // namespace morvex::service::mcp
