// MCP servers the workspace added: address, transport, the last check's verdict and
// tool names, and (sealed, never read back out through the API) the bearer token and
// the OAuth registration and tokens.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"

namespace morvex::service::repo::mcp {

using json = nlohmann::json;

struct Server {
  std::string id, name, url, transport;  // transport "" = automatic
  std::string token_sealed;              // "" = none
  std::string auth_sealed;               // "" = no OAuth
  std::string state = "loading", detail;
  std::vector<std::string> tools, missing_scopes;
  bool scope_gap_unknown = false;
  int64_t created_at = 0;
};

std::vector<Server> list(Conn& c);
std::optional<Server> find(Conn& c, const std::string& id);
void insert(Conn& c, const Server& s);
// Name, url, transport and token as given (the check's verdict is reset to loading).
bool update_target(Conn& c, const Server& s);
// The verdict of a check.
void set_verdict(Conn& c, const Server& s);
void mark_loading(Conn& c, const std::string& id);
void set_auth(Conn& c, const std::string& id, const std::string& auth_sealed);
bool remove(Conn& c, const std::string& id);

}  // namespace morvex::service::repo::mcp
