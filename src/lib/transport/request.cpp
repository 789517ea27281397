/*
 * Turns the JSON "request" argument of direct_cloud_fetch into a CloudFetchRequest, and supplies
 * the token and header-value checks the transport runs before sending. parse_request accepts
 * either an object keyed by field name or a positional list; both become five optional pointers
 * for read_fields. read_fields checks presence, then type, then content, in a fixed order, and
 * stops at the first failure with a message. Fields that are absent or null leave the struct's
 * defaults in place.
 */
#include "transport/request.h"

#include <climits>
#include <nlohmann/json.hpp>

#include "transport/transport.h"

namespace morvex::transport {
namespace {

using nlohmann::json;

// Example: field_error("url", "a string") gives "invalid type for `url`: expected a string".
morvex::Error field_error(const char* field, const char* expected) {
  return morvex::fail(std::string("invalid type for `") + field + "`: expected " + expected);
}

// The Result<bool> only separates success from an error; its value is always true.
morvex::Result<bool> read_headers(const json& v, CloudFetchRequest& out) {
  if (!v.is_array()) return field_error("headers", "a list of [name, value] pairs");
  out.headers.reserve(v.size());
  for (const auto& pair : v) {
    // One malformed pair rejects the whole list. Names and values are copied unchecked here;
    // header_problem checks them later.
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      return field_error("headers", "a list of [name, value] pairs of strings");
    out.headers.emplace_back(pair[0].get_ref<const std::string&>(),
                             pair[1].get_ref<const std::string&>());
  }
  return true;
}

morvex::Result<bool> read_data(const json& v, CloudFetchRequest& out) {
  if (v.is_null()) return true;
  if (!v.is_array()) return field_error("data", "a list of bytes or null");
  // The body is sized first and then filled by index. Any bad element ends the call with an error,
  // so every slot is filled on success.
  out.body.resize(v.size());
  size_t i = 0;
  for (const auto& b : v) {
    // nlohmann stores non-negative literals as unsigned and negative ones as integer, so both
    // branches are needed. For example, 65 becomes 'A', while 300 and -1 fail. A float such as 1.0
    // falls through to the error.
    if (b.is_number_unsigned()) {
      auto n = b.get<uint64_t>();
      if (n > 255) return field_error("data", "bytes 0-255");
      out.body[i++] = static_cast<char>(n);
    } else if (b.is_number_integer()) {
      auto n = b.get<int64_t>();
      if (n < 0 || n > 255) return field_error("data", "bytes 0-255");
      out.body[i++] = static_cast<char>(n);
    } else {
      return field_error("data", "bytes 0-255");
    }
  }
  return true;
}

morvex::Result<bool> read_timeout(const json& v, CloudFetchRequest& out) {
  if (v.is_null()) return true;
  if (v.is_number_unsigned()) {
    auto n = v.get<uint64_t>();
    // Values above LONG_MAX saturate instead of wrapping negative: 18446744073709551615 becomes
    // LONG_MAX.
    out.connect_timeout_ms = n > static_cast<uint64_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(n);
    return true;
  }
  // A negative integer is rejected; a float also lands on the error below.
  if (v.is_number_integer() && v.get<int64_t>() >= 0) {
    out.connect_timeout_ms = static_cast<long>(v.get<int64_t>());
    return true;
  }
  return field_error("connectTimeout", "a non-negative integer or null");
}

morvex::Result<CloudFetchRequest> read_fields(const json* method, const json* url,
                                              const json* headers, const json* data,
                                              const json* timeout) {
  CloudFetchRequest out;
  // method, url and headers are required; data and connectTimeout may be absent.
  if (!method) return morvex::fail("missing field `method`");
  if (!url) return morvex::fail("missing field `url`");
  if (!headers) return morvex::fail("missing field `headers`");
  // Presence of all three fields is checked before any type, so a request lacking headers reports
  // the missing field even when method also has the wrong type.
  if (!method->is_string()) return field_error("method", "a string");
  if (!url->is_string()) return field_error("url", "a string");
  out.method = method->get<std::string>();
  out.url = url->get<std::string>();
  if (auto r = read_headers(*headers, out); !r) return morvex::fail(r.error());
  // data and timeout are parsed only when present, and each may also be null.
  if (data)
    if (auto r = read_data(*data, out); !r) return morvex::fail(r.error());
  if (timeout)
    if (auto r = read_timeout(*timeout, out); !r) return morvex::fail(r.error());
  return out;
}

}  // namespace

// An empty string is not a token. Any byte at or above 0x80 fails, because it is neither
// alphanumeric nor in the symbol list.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    switch (c) {
      case '!':
      case '#':
      case '$':
      case '%':
      case '&':
      case '\'':
      case '*':
      case '+':
      case '-':
      case '.':
      case '^':
      case '_':
      case '`':
      case '|':
      case '~':
        ok = true;
        break;
      default:
        break;
    }
    if (!ok) return false;
  }
  return true;
}

bool is_valid_header_value(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    // NUL, CR, LF and DEL are refused; bytes 0x80-0xFF are accepted.
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

std::optional<std::string> header_problem(
    const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    // Only the first bad header is reported. A bad value's message names its header but not the
    // value.
    if (!is_token(name)) return "invalid HTTP header name";
    if (!is_valid_header_value(value)) return "invalid HTTP header value for " + name;
  }
  return std::nullopt;
}

morvex::Result<CloudFetchRequest> parse_request(const nlohmann::json& request) {
  if (request.is_object()) {
    auto field = [&](const char* key) -> const json* {
      auto it = request.find(key);
      // A key that is present with a JSON null value yields a pointer, not nullptr, so a null
      // method fails the type check instead of the presence check.
      return it == request.end() ? nullptr : &*it;
    };
    return read_fields(field("method"), field("url"), field("headers"), field("data"),
                       field("connectTimeout"));
  }
  if (request.is_array()) {
    // [method, url, headers, data, connectTimeout]; the last two may be left off.
    if (request.size() < 3 || request.size() > 5)
      return morvex::fail("invalid length " + std::to_string(request.size()) +
                          ", expected a list of 5 values");
    // Indexes past the end give nullptr, so a short list takes the same optional-field path as an
    // object without those keys.
    auto at = [&](size_t i) -> const json* { return i < request.size() ? &request[i] : nullptr; };
    return read_fields(at(0), at(1), at(2), at(3), at(4));
  }
  // Strings, numbers, booleans and null all end here.
  return morvex::fail("invalid type: expected an object or a list of 5 values");
}

}  // namespace morvex::transport
