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
#include "core/db.h"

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

// A field of a request that is missing or has the wrong type or value: the 400 reply
// names it, in English and in Chinese.
struct FieldProblem {
  std::string field;
  std::string message;     // "`name` is required"
  std::string message_zh;  // "缺少字段 `name`"
};

// A deliberate error reply raised anywhere under a handler (also inside a write,
// which rolls back first); the server answers it as it is.
struct HttpError : PassThrough {
  HttpError(int status, std::string code, std::string message, std::string message_zh,
            json extra = json::object())
      : PassThrough(message),
        status(status),
        code(std::move(code)),
        message(std::move(message)),
        message_zh(std::move(message_zh)),
        extra(std::move(extra)) {}
  explicit HttpError(const FieldProblem& p)
      : HttpError(400, "bad_request", p.message, p.message_zh, {{"field", p.field}}) {}
  int status;
  std::string code, message, message_zh;
  json extra;
};

// True when a text can be stored as it is by every backend: well-formed UTF-8 and no
// NUL byte (PostgreSQL refuses both in text values).
bool storable_text(const std::string& s);

// The Chinese name of a record kind for "not found" replies ("bot" → "Bot").
std::string record_name_zh(const std::string& what);
// A short random id that ties a 500 reply to its line in the log.
std::string new_request_id();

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
  // Every error reply: `error` (the code), `message` and `messageZh`.
  void error(int status, const std::string& code, const std::string& message,
             const std::string& message_zh, json extra = json::object());
  void bad_request(const std::string& message, const std::string& message_zh) {
    error(400, "bad_request", message, message_zh);
  }
  void bad_request(const FieldProblem& p) {
    error(400, "bad_request", p.message, p.message_zh, {{"field", p.field}});
  }
  void bad_field(const std::string& field, const std::string& en, const std::string& zh) {
    bad_request(FieldProblem{field, "`" + field + "` " + en, "字段 `" + field + "` " + zh});
  }
  void not_found(const std::string& what) {
    error(404, "not_found", what + " not found", "找不到" + record_name_zh(what));
  }
  void conflict(const std::string& message, const std::string& message_zh) {
    error(409, "conflict", message, message_zh);
  }
  // Answers 500 with a request id only; the detail goes to the log.
  void server_error(const std::string& detail);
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

// Checks of typed fields of a JSON body; each returns the problem, or nothing.
// A null counts as absent for optional fields.
std::optional<FieldProblem> check_string(const json& body, const char* key, bool required);
std::optional<FieldProblem> check_bool(const json& body, const char* key);

// Typed reads of a JSON body. A missing required field or a wrong type throws an
// HttpError that the server answers with a 400 naming the field; null counts as absent.
// Lengths count characters. A required text must not be blank.
std::string str_field(const json& body, const char* key, size_t max_chars = 20000);
std::optional<std::string> opt_str(const json& body, const char* key, size_t max_chars = 20000);
std::optional<bool> opt_bool(const json& body, const char* key);
std::optional<std::vector<std::string>> opt_str_list(const json& body, const char* key,
                                                     size_t max_items = 200,
                                                     size_t max_chars = 2000);
// A text that must be one of `allowed` (when given).
std::optional<std::string> opt_enum(const json& body, const char* key,
                                    const std::vector<std::string>& allowed);
[[noreturn]] void throw_field(const std::string& field, const std::string& en,
                              const std::string& zh);

}  // namespace morvex::service
