/*
 * Request helpers and routing for the HTTP service. RouteTable keeps routes with their patterns
 * split into segments and matches a request by preferring more literal segments. Ctx wraps one
 * request and response to read query, body and origin and to write JSON and bilingual error
 * replies. The field readers validate JSON bodies and throw HttpError as a 400 naming the field.
 */
#include "core/router.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <sstream>

#include "core/ids.h"

namespace morvex::service {

namespace {
// Keeps empty pieces: "/v1/bots" gives "", "v1", "bots", and a trailing slash adds a final "", so
// the segment count differs.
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

// "{}" alone is not a parameter; a name must sit between the braces.
bool is_param(const std::string& seg) {
  return seg.size() > 2 && seg.front() == '{' && seg.back() == '}';
}
}  // namespace

std::string Ctx::query(const std::string& name) const {
  return req.has_param(name.c_str()) ? req.get_param_value(name.c_str()) : std::string();
}

// Only "1" and "true" count; "yes" or "TRUE" read as false.
bool Ctx::flag(const std::string& name) const {
  std::string v = query(name);
  return v == "1" || v == "true";
}

std::string Ctx::origin() const {
  // Without a Host header the loopback address is used; the scheme follows whether the request
  // came over TLS.
  std::string host = req.get_header_value("Host");
  if (host.empty()) host = "127.0.0.1";
  bool tls = req.ssl != nullptr;
  return std::string(tls ? "https://" : "http://") + host;
}

std::optional<json> Ctx::body() {
  if (req.body.empty()) return json::object();
  // Parsing with exceptions off turns bad JSON into a discarded value rather than a throw.
  json v = json::parse(req.body, nullptr, false);
  if (v.is_discarded()) {
    bad_request(FieldProblem{"body", "body: malformed JSON", "body：JSON 格式错误"});
    return std::nullopt;
  }
  if (!v.is_object()) {
    bad_request(
        FieldProblem{"body", "body: must be a JSON object", "body：必须是 JSON 对象"});
    return std::nullopt;
  }
  return v;
}

void Ctx::reply(const json& value, int status) {
  res.status = status;
  // Invalid UTF-8 in strings is replaced rather than raising an exception during dump.
  res.set_content(value.dump(-1, ' ', false, json::error_handler_t::replace),
                  "application/json; charset=utf-8");
}

void Ctx::no_content() {
  res.status = 204;
  res.body.clear();
}

void Ctx::error(int status, const std::string& code, const std::string& message,
                const std::string& message_zh, json extra) {
  // extra's keys come first; error, message and messageZh overwrite any of the same names.
  json body = std::move(extra);
  body["error"] = code;
  body["message"] = message;
  body["messageZh"] = message_zh;
  reply(body, status);
}

void Ctx::server_error(const std::string& detail) {
  // The same id goes to the log and the reply, so a reported reply can be matched to the logged
  // detail, which the reply itself never includes.
  std::string id = new_request_id();
  std::cerr << "morvex-bot-service: request " << id << " " << req.method << " " << req.path
            << " failed: " << detail << std::endl;
  error(500, "internal", "Something went wrong on the service (request " + id + ").",
        "服务出错了（请求 " + id + "）。", {{"requestId", id}});
}

std::string record_name_zh(const std::string& what) {
  static const std::map<std::string, std::string> names = {
      {"bot", "Bot"},           {"thread", "对话"},           {"room", "房间"},
      {"skill", "技能"},        {"revision", "技能版本"},     {"memory", "记忆"},
      {"worker", "后台任务"},   {"approval", "审批"},         {"message", "消息"},
      {"media", "文件"},        {"secret request", "密钥请求"}, {"form value", "保存的字段"},
      {"goal", "目标"},         {"user", "用户"},             {"shared message", "分享的消息"},
      {"notification", "通知"}};
  auto it = names.find(what);
  return it == names.end() ? "该记录" : it->second;
}

// Example: "é" is C3 A9; the lead gives len 2 and bits 0x03, then cp = 0x03<<6 | 0x29 = 0xE9, at
// least the 2-byte minimum 0x80, so it passes.
bool storable_text(const std::string& s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = s[i];
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    } else {
      // Continuation bytes and bytes 0xF8 and above cannot start a sequence.
      return false;
    }
    // A sequence cut off by the end of the string fails before any byte past the end is read.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = s[i + k];
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string new_request_id() { return "req_" + random_hex(6); }

void RouteTable::add(std::string name, std::string method, std::string pattern, Access access,
                     Handler handler) {
  Route r{std::move(name), std::move(method), std::move(pattern), access, std::move(handler), {}};
  // Segments are split once here, so match only splits the request path.
  r.segments = split_path(r.pattern);
  routes_.push_back(std::move(r));
}

// Every route with the same segment count is tried; of those that fit with this method, the one
// with most literals wins, and on a tie the first added stays, since only a strictly greater count
// replaces it.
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
        // An empty piece, as from "//" or a trailing slash, never fills a parameter.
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

namespace {
size_t char_count(const std::string& s) {
  size_t n = 0;
  // Counts code points by skipping continuation bytes: "héllo" is 6 bytes but 5 characters.
  for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
  return n;
}
bool absent(const json& body, const char* key) { return !body.contains(key) || body[key].is_null(); }
}  // namespace

void throw_field(const std::string& field, const std::string& en, const std::string& zh) {
  throw HttpError(FieldProblem{field, "`" + field + "` " + en, "字段 `" + field + "` " + zh});
}

std::optional<FieldProblem> check_string(const json& body, const char* key, bool required) {
  if (absent(body, key)) {
    if (required) return FieldProblem{key, std::string("`") + key + "` is required",
                                      std::string("缺少字段 `") + key + "`"};
    return std::nullopt;
  }
  if (!body[key].is_string()) {
    return FieldProblem{key, std::string("`") + key + "` must be a string",
                        std::string("字段 `") + key + "` 必须是文本"};
  }
  return std::nullopt;
}

std::optional<FieldProblem> check_bool(const json& body, const char* key) {
  if (body.contains(key) && !body[key].is_null() && !body[key].is_boolean()) {
    return FieldProblem{key, std::string("`") + key + "` must be true or false",
                        std::string("字段 `") + key + "` 必须是 true 或 false"};
  }
  return std::nullopt;
}

std::optional<std::string> opt_str(const json& body, const char* key, size_t max_chars) {
  // The type is checked before reading, so a number throws a 400 rather than a json type error.
  if (auto p = check_string(body, key, false)) throw HttpError(*p);
  if (absent(body, key)) return std::nullopt;
  std::string v = body[key].get<std::string>();
  if (char_count(v) > max_chars) {
    throw_field(key, "is too long (at most " + std::to_string(max_chars) + " characters)",
                "太长（最多 " + std::to_string(max_chars) + " 个字符）");
  }
  return v;
}

std::string str_field(const json& body, const char* key, size_t max_chars) {
  if (auto p = check_string(body, key, true)) throw HttpError(*p);
  // check_string above has ensured presence, so this optional always holds a value.
  std::string v = *opt_str(body, key, max_chars);
  // Whitespace-only text is refused as blank, e.g. " \n".
  if (v.find_first_not_of(" \t\r\n") == std::string::npos) {
    throw_field(key, "must not be empty", "不能为空");
  }
  return v;
}

std::optional<bool> opt_bool(const json& body, const char* key) {
  if (auto p = check_bool(body, key)) throw HttpError(*p);
  if (absent(body, key)) return std::nullopt;
  return body[key].get<bool>();
}

std::optional<std::vector<std::string>> opt_str_list(const json& body, const char* key,
                                                     size_t max_items, size_t max_chars) {
  // An empty list passes and comes back empty.
  if (absent(body, key)) return std::nullopt;
  const json& v = body[key];
  if (!v.is_array()) throw_field(key, "must be a list of strings", "必须是文本列表");
  if (v.size() > max_items) {
    throw_field(key, "has too many items (at most " + std::to_string(max_items) + ")",
                "项目太多（最多 " + std::to_string(max_items) + " 项）");
  }
  std::vector<std::string> out;
  for (const auto& item : v) {
    if (!item.is_string()) throw_field(key, "must be a list of strings", "必须是文本列表");
    if (char_count(item.get<std::string>()) > max_chars) {
      throw_field(key, "has an item that is too long", "有一项太长");
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<std::string> opt_enum(const json& body, const char* key,
                                    const std::vector<std::string>& allowed) {
  // Values past 200 characters fail as too long before the allowed check.
  auto v = opt_str(body, key, 200);
  if (!v) return v;
  if (std::find(allowed.begin(), allowed.end(), *v) == allowed.end()) {
    std::string list, list_zh;
    for (size_t i = 0; i < allowed.size(); ++i) {
      // Allowed {"a","b"} gives "must be one of: a, b".
      list += (i ? ", " : "") + allowed[i];
      list_zh += (i ? "、" : "") + allowed[i];
    }
    throw_field(key, "must be one of: " + list, "只能是：" + list_zh);
  }
  return v;
}

}  // namespace morvex::service
