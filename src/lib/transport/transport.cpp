#include "transport/transport.h"

#include <nlohmann/json.hpp>

namespace morvex::transport {

morvex::Result<CloudFetchRequest> parse_request(const nlohmann::json&) {
  return morvex::fail("not implemented yet");
}

TransportConfig build_config() { return TransportConfig{}; }

struct CloudTransport::Impl {};

CloudTransport::CloudTransport() : CloudTransport(build_config()) {}
CloudTransport::CloudTransport(TransportConfig) : impl_(std::make_unique<Impl>()) {}
CloudTransport::~CloudTransport() = default;

void CloudTransport::fetch(CloudFetchRequest, std::function<void(morvex::Result<std::string>)> done) {
  done(morvex::fail("error sending request: not implemented yet"));
}

}  // namespace morvex::transport
