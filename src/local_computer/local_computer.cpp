/*
 * Reads a request by requiring a JSON object whose "op" is a string and keeping only that field.
 * Everything else here answers in one fixed way: roots_from_environment gives empty Roots, and
 * exec answers every op with a failed record whose error is "unknown op " plus the op. The path
 * and command checks refuse every input, and expand_tilde returns its input unchanged.
 */
#include "local_computer/local_computer.h"

namespace morvex::local_computer {

morvex::Result<LocalRequest> parse_request(const nlohmann::json& request) {
  if (!request.is_object() || !request.contains("op") || !request["op"].is_string()) {
    return morvex::fail("missing field `op`");
  }
  LocalRequest req;
  req.op = request["op"].get<std::string>();
  return req;
}

Roots roots_from_environment() { return Roots{}; }

nlohmann::ordered_json exec(const LocalRequest& req) { return exec(req, roots_from_environment()); }

nlohmann::ordered_json exec(const LocalRequest& req, const Roots&) {
  nlohmann::ordered_json out;
  out["ok"] = false;
  out["op"] = req.op;
  out["path"] = nullptr;
  out["summary"] = "unknown op";
  out["detail"] = nullptr;
  out["error"] = "unknown op " + req.op;
  return out;
}

std::string expand_tilde(const std::string& path, const Roots&) { return path; }
bool is_under_roots(const std::string&, const Roots&) { return false; }
bool dir_argument_allowed(std::string_view, const Roots&) { return false; }
std::optional<std::vector<std::string>> map_command(std::string_view, const Roots&) {
  return std::nullopt;
}

}  // namespace morvex::local_computer
