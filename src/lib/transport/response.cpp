/*
 * Builds the JSON text that a direct_cloud_fetch call answers with. encode_response writes the
 * status, its reason phrase, the final URL, the grouped headers and the body as byte numbers
 * straight into one reserved string. It uses append_json_string for every string and group_headers
 * to order and filter the header lines. reason_phrase is a fixed lookup table.
 */
#include "transport/response.h"

#include <array>
#include <unordered_map>

namespace morvex::transport {

// Codes outside the table, such as 0 or 299, give "", so their statusText is an empty JSON string.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

namespace {

// Unlike is_valid_header_value, this also rejects bytes above 0x7E, so a value holding any
// non-ASCII byte is dropped.
bool printable(std::string_view value) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

}  // namespace

HeaderList group_headers(const HeaderList& raw) {
  std::vector<std::string> order;
  // The map holds pointers into raw, so raw must outlive this function; the output copies the
  // strings.
  std::unordered_map<std::string, std::vector<const std::string*>> values;
  for (const auto& [name, value] : raw) {
    // A dropped line takes no place in the order. Example:
    // [("a","1"),("b","\x80"),("a","2"),("c","3")] becomes [("a","1"),("a","2"),("c","3")].
    if (!printable(value)) continue;
    auto [it, inserted] = values.try_emplace(name);
    // Names are compared byte for byte; on_header lowers them first.
    if (inserted) order.push_back(name);
    it->second.push_back(&value);
  }
  HeaderList out;
  out.reserve(raw.size());
  for (const auto& name : order)
    for (const std::string* value : values[name]) out.emplace_back(name, *value);
  return out;
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string encode_response(const ResponseRecord& record) {
  // "0," .. "255," written from a table: a 10 MB body is one pass, one allocation.
  struct Numbers {
    // Each entry is at most four characters ("255,"), so it fits its row; len holds 2 to 4.
    std::array<std::array<char, 4>, 256> text{};
    std::array<unsigned char, 256> len{};
    Numbers() {
      for (int i = 0; i < 256; ++i) {
        auto s = std::to_string(i) + ",";
        len[i] = static_cast<unsigned char>(s.size());
        for (size_t k = 0; k < s.size(); ++k) text[i][k] = s[k];
      }
    }
  };
  // A function-local static is built once, on first use, and C++ makes that first initialisation
  // thread-safe.
  static const Numbers numbers;

  HeaderList headers = group_headers(record.headers);
  std::string out;
  // 128 covers the fixed keys, the status and the reason phrase. Each header adds 8 for its
  // quotes, brackets and commas, and 4 characters per body byte is the worst case.
  size_t head = 128 + record.url.size();
  for (const auto& [n, v] : headers) head += n.size() + v.size() + 8;
  out.reserve(head + record.body.size() * 4);

  out += "{\"status\":";
  out += std::to_string(record.status);
  out += ",\"statusText\":";
  append_json_string(out, reason_phrase(record.status));
  out += ",\"url\":";
  append_json_string(out, record.url);
  out += ",\"headers\":[";
  for (size_t i = 0; i < headers.size(); ++i) {
    if (i) out += ',';
    out += '[';
    append_json_string(out, headers[i].first);
    out += ',';
    append_json_string(out, headers[i].second);
    out += ']';
  }
  out += "],\"body\":[";
  size_t start = out.size();
  // The string is grown to the worst case and written through a pointer. Each step copies all four
  // characters but advances only by the entry's length, so the next entry overwrites the slack.
  out.resize(start + record.body.size() * 4);
  char* p = out.data() + start;
  for (char ch : record.body) {
    auto c = static_cast<unsigned char>(ch);
    for (int k = 0; k < 4; ++k) p[k] = numbers.text[c][k];
    // Example: body bytes 7 and 255 write "7," then "255,", and p ends 6 characters past start.
    p += numbers.len[c];
  }
  size_t end = static_cast<size_t>(p - out.data());
  // With the trailing comma dropped, the example reads "7,255". An empty body writes no comma, so
  // nothing is dropped and the body is [].
  if (!record.body.empty()) --end;  // the last comma
  out.resize(end);
  out += "]}";
  return out;
}

}  // namespace morvex::transport
