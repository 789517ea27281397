/*
 * Checks JSON request bodies against per-route specs before a handler runs. admit_request looks up
 * the spec by method and path template, check_raw_body parses the raw text, and check_body walks
 * the spec's fields in order, handing each field that is present to check_field. The first problem
 * found ends the check, and it carries the field path plus an English and a Chinese message;
 * admit_request turns it into a 400 JSON reply. Routes without a spec, and None or Multipart
 * bodies, pass unchecked.
 */
#include "contract/check.h"

#include <cmath>
#include <unordered_map>

namespace morvex::contract {

using nlohmann::json;

namespace {

// Code points of a UTF-8 string (the parser has already rejected broken UTF-8).
int64_t chars(const std::string& s) {
  // Counts every byte except continuation bytes (top bits 10), which leaves one lead byte per code
  // point: "né" is 3 bytes and counts 2.
  int64_t n = 0;
  for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
  return n;
}

// Both messages are prefixed with the field path, the Chinese one with a full-width colon, for
// example "tags[2]: must be a string".
Problem problem(const std::string& field, const std::string& en, const std::string& zh) {
  return {field, field + ": " + en, field + "：" + zh};
}

// Puts sep only between items; an empty list gives "".
std::string list_text(const std::vector<std::string>& v, const char* sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? sep : "") + v[i];
  return out;
}

// The checks run in a fixed order: NUL, allowed values, blank, too short, too long. A value in the
// allowed list returns before any length check. max_length is a parameter so list items can pass
// item_max_length instead of the field's limit.
std::optional<Problem> check_string(const std::string& name, const std::string& s,
                                    const FieldSpec& f, int64_t max_length) {
  if (s.find('\0') != std::string::npos) {
    return problem(name, "must not contain NUL characters", "不能包含 NUL 字符");
  }
  if (!f.allowed.empty()) {
    for (const auto& a : f.allowed) {
      if (a == s) return std::nullopt;
    }
    return problem(name, "must be one of: " + list_text(f.allowed, ", "),
                   "只能是：" + list_text(f.allowed, "、"));
  }
  int64_t n = chars(s);
  // A text that must not be empty must not be blank either.
  if (f.min_length > 0 && s.find_first_not_of(" \t\r\n") == std::string::npos) {
    return problem(name, "must not be empty", "不能为空");
  }
  // The length is in code points, so with min_length 3, "日本" (6 bytes) counts 2 and is too short.
  if (f.min_length > 0 && n < f.min_length) {
    return problem(name, "is too short (at least " + std::to_string(f.min_length) + " characters)",
                   "太短（至少 " + std::to_string(f.min_length) + " 个字符）");
  }
  // A negative max_length, as in the -1 of the spec, turns the upper bound off.
  if (max_length >= 0 && n > max_length) {
    return problem(name, "is too long (at most " + std::to_string(max_length) + " characters)",
                   "太长（最多 " + std::to_string(max_length) + " 个字符）");
  }
  return std::nullopt;
}

// Each bound is off when it is -1; the size is compared as int64_t.
std::optional<Problem> check_list_size(const std::string& name, size_t size, const FieldSpec& f) {
  if (f.min_items >= 0 && static_cast<int64_t>(size) < f.min_items) {
    return problem(name, "needs at least " + std::to_string(f.min_items) + " items",
                   "至少需要 " + std::to_string(f.min_items) + " 项");
  }
  if (f.max_items >= 0 && static_cast<int64_t>(size) > f.max_items) {
    return problem(name, "has too many items (at most " + std::to_string(f.max_items) + ")",
                   "项目太多（最多 " + std::to_string(f.max_items) + " 项）");
  }
  return std::nullopt;
}

// Whole values below 1e15 print without decimals (10.0 gives "10"); anything else goes through
// std::to_string, so 0.5 gives "0.500000".
std::string number_text(double v) {
  if (std::floor(v) == v && std::fabs(v) < 1e15) return std::to_string(static_cast<int64_t>(v));
  return std::to_string(v);
}

std::optional<Problem> check_field(const FieldSpec& f, const json& v) {
  const std::string name = f.name;
  // Null is decided before the type, so a nullable field accepts null whatever its type.
  if (v.is_null()) {
    if (f.nullable) return std::nullopt;
    return problem(name, "must not be null", "不能为 null");
  }
  switch (f.type) {
    case FieldType::String:
      if (!v.is_string()) return problem(name, "must be a string", "应为文本");
      return check_string(name, v.get_ref<const std::string&>(), f, f.max_length);
    case FieldType::Boolean:
      if (!v.is_boolean()) return problem(name, "must be true or false", "应为 true 或 false");
      return std::nullopt;
    case FieldType::Number:
    case FieldType::Integer: {
      // A float with no fraction counts as whole, so an Integer field accepts 3.0 but rejects 3.5.
      bool whole = v.is_number_integer() || v.is_number_unsigned() ||
                   (v.is_number_float() && std::floor(v.get<double>()) == v.get<double>());
      // This runs before the generic number test, so a string sent for an Integer field reports
      // "must be a whole number".
      if (f.type == FieldType::Integer && (!v.is_number() || !whole)) {
        return problem(name, "must be a whole number", "应为整数");
      }
      if (!v.is_number()) return problem(name, "must be a number", "应为数字");
      double d = v.get<double>();
      if (!std::isfinite(d)) return problem(name, "must be a number", "应为数字");
      if (f.has_min && d < f.min) {
        return problem(name, "must be at least " + number_text(f.min), "不能小于 " + number_text(f.min));
      }
      if (f.has_max && d > f.max) {
        return problem(name, "must be at most " + number_text(f.max), "不能大于 " + number_text(f.max));
      }
      // Integers beyond 9.0e15 are refused after the min and max checks; that is just under 2^53
      // (about 9.007e15), past which doubles no longer hold every integer.
      if (f.type == FieldType::Integer && std::fabs(d) > 9.0e15) {
        return problem(name, "is out of range", "超出范围");
      }
      return std::nullopt;
    }
    case FieldType::Object:
      if (!v.is_object()) return problem(name, "must be an object", "应为对象");
      return std::nullopt;
    // Any and File accept every non-null value.
    case FieldType::Any:
    case FieldType::File:
      return std::nullopt;
    case FieldType::StringList: {
      if (!v.is_array()) return problem(name, "must be a list of strings", "应为文本列表");
      if (auto p = check_list_size(name, v.size(), f)) return p;
      for (size_t i = 0; i < v.size(); ++i) {
        std::string item = name + "[" + std::to_string(i) + "]";
        if (!v[i].is_string()) return problem(item, "must be a string", "应为文本");
        // Each item is checked with a copy of the spec that has no allowed list and no minimum, so
        // items face only the NUL check and item_max_length. Item problems name the index, for
        // example "tags[2]".
        FieldSpec each = f;
        each.allowed.clear();
        each.min_length = -1;
        if (auto p = check_string(item, v[i].get_ref<const std::string&>(), each, f.item_max_length)) {
          return p;
        }
      }
      return std::nullopt;
    }
    case FieldType::ObjectList: {
      // Only the list size and that each item is an object are checked; fields inside the objects
      // are not looked at.
      if (!v.is_array()) return problem(name, "must be a list of objects", "应为对象列表");
      if (auto p = check_list_size(name, v.size(), f)) return p;
      for (size_t i = 0; i < v.size(); ++i) {
        if (!v[i].is_object()) {
          return problem(name + "[" + std::to_string(i) + "]", "must be an object", "应为对象");
        }
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

const BodySpec* find_body_spec(const std::string& method, const std::string& pattern) {
  // The index is built once, on the first call, from the generated specs, with keys such as "POST
  // /v1/bots/{id}/chat"; if two specs share a key, the later one wins. Callers must pass the route
  // template, not the concrete path.
  static const std::unordered_map<std::string, const BodySpec*> index = [] {
    std::unordered_map<std::string, const BodySpec*> m;
    for (const auto& s : body_specs()) m[std::string(s.method) + " " + s.pattern] = &s;
    return m;
  }();
  auto it = index.find(method + " " + pattern);
  return it == index.end() ? nullptr : it->second;
}

// A linear scan that returns the first record with this name, or nullptr.
const RecordFields* find_record(const std::string& name) {
  for (const auto& r : record_fields()) {
    if (name == r.name) return &r;
  }
  return nullptr;
}

// Keys in the body that the spec does not name are not looked at. A missing required field, and an
// explicit null on a required non-nullable field, both report "is required". A null on an optional
// non-nullable field reaches check_field and reports "must not be null".
std::optional<Problem> check_body(const BodySpec& spec, const json& body) {
  if (spec.kind == BodyKind::None || spec.kind == BodyKind::Multipart) return std::nullopt;
  if (!body.is_object()) {
    return Problem{"body", "body: must be a JSON object", "body：应为 JSON 对象"};
  }
  for (const auto& f : spec.fields) {
    auto it = body.find(f.name);
    if (it == body.end()) {
      if (f.required) return problem(f.name, "is required", "必填");
      continue;
    }
    if (f.required && !f.nullable && it->is_null()) return problem(f.name, "is required", "必填");
    if (auto p = check_field(f, *it)) return p;
  }
  return std::nullopt;
}

std::optional<Problem> check_raw_body(const BodySpec& spec, const std::string& raw) {
  if (spec.kind == BodyKind::None || spec.kind == BodyKind::Multipart) return std::nullopt;
  // A blank body is checked as {}, so its missing required fields are reported by name rather than
  // as malformed JSON.
  if (raw.find_first_not_of(" \t\r\n") == std::string::npos) return check_body(spec, json::object());
  // Parses without exceptions; bad JSON comes back as a discarded value.
  json body = json::parse(raw, nullptr, false);
  if (body.is_discarded()) return Problem{"body", "body: malformed JSON", "body：JSON 格式错误"};
  return check_body(spec, body);
}

// Returns true when the route has no spec or the body passes. Otherwise it fills res and returns
// false, and the caller must not run the handler.
bool admit_request(const std::string& method, const std::string& pattern,
                   const httplib::Request& req, httplib::Response& res) {
  const BodySpec* spec = find_body_spec(method, pattern);
  if (!spec) return true;
  auto p = check_raw_body(*spec, req.body);
  if (!p) return true;
  json reply = {{"error", "bad_request"},
                {"message", p->message},
                {"messageZh", p->message_zh},
                {"field", p->field}};
  res.status = 400;
  // The replace handler lets a message that holds invalid UTF-8 be written out instead of making
  // dump throw.
  res.set_content(reply.dump(-1, ' ', false, json::error_handler_t::replace),
                  "application/json; charset=utf-8");
  return false;
}

}  // namespace morvex::contract
