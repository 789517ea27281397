// Direct cloud transport: the native side of `direct_cloud_fetch`. Performs one
// HTTPS exchange with the service's API per call and hands back the complete
// response record. No GTK types here; the host posts results to its UI thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace morvex::transport {

// The argument `request` of `direct_cloud_fetch`, checked for shape only.
struct CloudFetchRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;              // raw bytes; empty when `data` is null or absent
  long connect_timeout_ms = -1;  // -1: no connect time-out of the call's own
};

// Reads the record given as an object or as a five-element list
// [method, url, headers, data, connectTimeout]. An error means the record does
// not fit; its text says which field.
morvex::Result<CloudFetchRequest> parse_request(const nlohmann::json& request);

// What a transport trusts and where it may go. The default is the build's:
// the domain of MORVEX_WEB_ORIGIN and the roots embedded at build time.
struct TransportConfig {
  std::string domain;          // bare domain; "www." + domain is allowed too
  std::string extra_root_pem;  // appended to the embedded roots
  // curl CONNECT_TO entries ("host:port:connect-host:connect-port"), used by
  // tests to reach a local server under a name the rule allows.
  std::vector<std::string> connect_to;
  // Lane calls only: no byte for this long ends the exchange with an error.
  std::chrono::milliseconds stall{60000};
};

class LaneStream;

// The build's configuration (domain from MORVEX_WEB_ORIGIN, no extras).
TransportConfig build_config();

class CloudTransport {
 public:
  CloudTransport();
  explicit CloudTransport(TransportConfig config);
  ~CloudTransport();
  CloudTransport(const CloudTransport&) = delete;
  CloudTransport& operator=(const CloudTransport&) = delete;

  // Starts one call and returns at once. `done` runs exactly once, on the
  // transport's worker thread, with the response record as JSON text
  // ({"status","statusText","url","headers","body"}, body as byte numbers) or
  // with the rejection text.
  void fetch(CloudFetchRequest req, std::function<void(morvex::Result<std::string>)> done);

  // Starts one call of the streaming lane and returns at once. The same rule,
  // roots and redirect handling as fetch(); the head and body bytes reach
  // `out` as they arrive, with no overall time limit (the stall limit
  // instead), and connections to the service are kept for later calls.
  // `out->cancel()` ends the exchange at once.
  void stream(CloudFetchRequest req, std::shared_ptr<LaneStream> out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvex::transport
