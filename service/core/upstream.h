// An OpenAI-compatible chat-completions endpoint (MORVEX_UPSTREAM_URL with
// MORVEX_UPSTREAM_MODEL, optional MORVEX_UPSTREAM_KEY) that writes chat-mode replies.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace morvex::service {

using json = nlohmann::json;

struct UpstreamReply {
  bool ok = false;
  bool stopped = false;
  std::string error;  // when not ok
  int status = 0;     // the upstream's HTTP status when it answered
};

// Streams one completion. on_delta gets each text piece and returns false to stop
// (the turn was stopped). messages: [{role, content}, …].
UpstreamReply upstream_complete(const std::string& url, const std::string& model,
                                const std::string& key, const json& messages,
                                const std::function<bool(const std::string&)>& on_delta);

}  // namespace morvex::service
