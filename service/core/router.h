// The route table: one entry per (method, path template), with the access it needs.
// Area files under routes/ add their entries; the server dispatches through it and
// the contract test compares it with contract/catalogue.json.
#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace morvex::service {

using json = nlohmann::json;
struct App;

enum class Access { Public, Session, Owner };

struct Session {
  std::string user_id;
  std::string role;    // "owner" or "guest"
  std::string source;  // "local" or "guest"
  std::string token_hash;
};

// What a handler sees of one request.
struct Ctx {
  App& app;
  const httplib::Request& req;
  httplib::Response& res;
  std::map<std::string, std::string> params;  // path parameters by name
  std::optional<Session> session;

  const std::string& param(const std::string& name) const { return params.at(name); }
  std::string query(const std::string& name) const;
  bool has_query(const std::string& name) const { return req.has_param(name.c_str()); }
  bool flag(const std::string& name) const;
  // The origin this request reached, e.g. "http://127.0.0.1:3040".
  std::string origin() const;
  // Parses the body as a JSON object (an empty body counts as {}); on failure
  // answers 400 and yields nothing.
  std::optional<json> body();

  void reply(const json& value, int status = 200);
  void no_content();
  void error(int status, const std::string& code, const std::string& message,
             json extra = json::object());
  void bad_request(const std::string& message) { error(400, "bad_request", message); }
  void not_found(const std::string& what) { error(404, "not_found", what + " not found"); }
  void server_error(const std::string& message) { error(500, "internal", message); }
};

using Handler = std::function<void(Ctx&)>;

struct Route {
  std::string name;  // the catalogue name (operation or route)
  std::string method;
  std::string pattern;  // "/v1/bots/{id}"
  Access access;
  Handler handler;
  std::vector<std::string> segments;
};

struct Match {
  const Route* route = nullptr;
  std::map<std::string, std::string> params;
  bool path_known = false;  // some route has this path with another method
};

class RouteTable {
 public:
  void add(std::string name, std::string method, std::string pattern, Access access,
           Handler handler);
  // Literal segments win over parameters, so "/v1/bots/{id}/computer/runtime" beats
  // "/v1/bots/{id}/computer/{action}".
  Match match(const std::string& method, const std::string& path) const;
  const std::vector<Route>& routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

// Every route of the service, from all areas.
RouteTable build_routes();

// Helpers for reading typed fields of a JSON body; each returns an error text.
std::optional<std::string> check_string(const json& body, const char* key, bool required);
std::optional<std::string> check_bool(const json& body, const char* key);

}  // namespace morvex::service
