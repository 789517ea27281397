// Outbound HTTP for the MCP and OAuth clients: libcurl with time-outs on every call,
// a cap on what is read, only http and https, no redirects followed (an MCP or OAuth
// endpoint that redirects is answered as it is).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace morvex::service::net {

struct HttpCall {
  std::string method = "GET";
  std::string url;
  std::map<std::string, std::string> headers;
  std::string body;
  int64_t connect_timeout_ms = 5000;
  int64_t total_timeout_ms = 15000;
  size_t max_bytes = 4 * 1024 * 1024;
  // When set, the body is handed over piece by piece instead of kept, with the reply's
  // status and headers; returning false ends the transfer (not counted as a failure).
  std::function<bool(const std::string& chunk, const struct HttpReply& head)> on_data;
  // Polled while waiting; true ends the transfer.
  std::function<bool()> cancelled;
};

struct HttpReply {
  int status = 0;  // 0: no answer
  std::map<std::string, std::string> headers;  // names lower-cased, last one wins
  std::string body;
  std::string error;  // why there is no answer (time-out, refused, too large…)
  bool ok() const { return error.empty() && status >= 200 && status < 300; }
  std::string header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? "" : it->second;
  }
};

// True for an absolute http:// or https:// address with a host.
bool allowed_url(const std::string& url);
HttpReply send(const HttpCall& call);

// application/x-www-form-urlencoded of the pairs, in order.
std::string form_encode(const std::map<std::string, std::string>& fields);
std::string url_encode(const std::string& text);
// Resolves `ref` (absolute, or a path starting with '/', or relative) against `base`.
std::string resolve_url(const std::string& base, const std::string& ref);
// "scheme://host[:port]" of a URL, "" when it has none.
std::string url_origin(const std::string& url);
// The value of query parameter `name` in a URL (decoded), "" when absent.
std::string query_param(const std::string& url, const std::string& name);

}  // namespace morvex::service::net
