#include "core/router.h"

#include <algorithm>
#include <sstream>

namespace morvex::service {

namespace {
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> out;
  std::string cur;
  for (char ch : path) {
    if (ch == '/') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  out.push_back(cur);
  return out;
}

bool is_param(const std::string& seg) {
  return seg.size() > 2 && seg.front() == '{' && seg.back() == '}';
}
}  // namespace

std::string Ctx::query(const std::string& name) const {
  return req.has_param(name.c_str()) ? req.get_param_value(name.c_str()) : std::string();
}

bool Ctx::flag(const std::string& name) const {
  std::string v = query(name);
  return v == "1" || v == "true";
}

std::string Ctx::origin() const {
  std::string host = req.get_header_value("Host");
  if (host.empty()) host = "127.0.0.1";
  bool tls = req.ssl != nullptr;
  return std::string(tls ? "https://" : "http://") + host;
}

std::optional<json> Ctx::body() {
  if (req.body.empty()) return json::object();
  json v = json::parse(req.body, nullptr, false);
  if (v.is_discarded()) {
    bad_request("malformed JSON body");
    return std::nullopt;
  }
  if (!v.is_object()) {
    bad_request("the body must be a JSON object");
    return std::nullopt;
  }
  return v;
}

void Ctx::reply(const json& value, int status) {
  res.status = status;
  res.set_content(value.dump(-1, ' ', false, json::error_handler_t::replace),
                  "application/json; charset=utf-8");
}

void Ctx::no_content() {
  res.status = 204;
  res.body.clear();
}

void Ctx::error(int status, const std::string& code, const std::string& message, json extra) {
  json body = std::move(extra);
  body["error"] = code;
  body["message"] = message;
  reply(body, status);
}

void RouteTable::add(std::string name, std::string method, std::string pattern, Access access,
                     Handler handler) {
  Route r{std::move(name), std::move(method), std::move(pattern), access, std::move(handler), {}};
  r.segments = split_path(r.pattern);
  routes_.push_back(std::move(r));
}

Match RouteTable::match(const std::string& method, const std::string& path) const {
  Match best;
  int best_literals = -1;
  auto segs = split_path(path);
  for (const auto& r : routes_) {
    if (r.segments.size() != segs.size()) continue;
    std::map<std::string, std::string> params;
    int literals = 0;
    bool ok = true;
    for (size_t i = 0; i < segs.size() && ok; ++i) {
      if (is_param(r.segments[i])) {
        if (segs[i].empty())
          ok = false;
        else
          params[r.segments[i].substr(1, r.segments[i].size() - 2)] = segs[i];
      } else if (r.segments[i] == segs[i]) {
        ++literals;
      } else {
        ok = false;
      }
    }
    if (!ok) continue;
    if (r.method != method) {
      best.path_known = true;
      continue;
    }
    if (literals > best_literals) {
      best_literals = literals;
      best.route = &r;
      best.params = std::move(params);
    }
  }
  return best;
}

std::optional<std::string> check_string(const json& body, const char* key, bool required) {
  if (!body.contains(key) || body[key].is_null()) {
    if (required) return std::string("`") + key + "` is required";
    return std::nullopt;
  }
  if (!body[key].is_string()) return std::string("`") + key + "` must be a string";
  return std::nullopt;
}

std::optional<std::string> check_bool(const json& body, const char* key) {
  if (body.contains(key) && !body[key].is_boolean()) {
    return std::string("`") + key + "` must be true or false";
  }
  return std::nullopt;
}

}  // namespace morvex::service
