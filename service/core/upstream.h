// An OpenAI-compatible chat-completions endpoint (MORVEX_UPSTREAM_URL with
// MORVEX_UPSTREAM_MODEL, optional MORVEX_UPSTREAM_KEY): streamed completions with
// tools, read as server-sent events through libcurl.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace morvex::service {

using json = nlohmann::json;

// The endpoint to post to: a bare origin gets "/v1/chat/completions", a base that
// ends in "/v1" gets "/chat/completions", a full path is kept.
std::string completions_endpoint(const std::string& url);

struct CompletionRequest {
  std::string url;  // MORVEX_UPSTREAM_URL as configured
  std::string model;
  std::string key;
  json messages = json::array();
  json tools;  // null: no tools
  int64_t connect_timeout_ms = 10000;
  int64_t idle_timeout_ms = 60000;  // no byte for this long: a time-out
  // Polled between bytes; true ends the request at once (stop, redirect, wall time).
  std::function<bool()> cancelled;
  // Each text piece as it arrives.
  std::function<void(const std::string&)> on_text;
};

struct CompletionResult {
  // "" on success, else one of: "cancelled", "unauthorized", "rate_limited", "server",
  // "rejected" (another 4xx), "timeout", "unreachable", "malformed", "paused" (not sent:
  // the breaker is open after repeated failures).
  std::string failure;
  std::string message;     // what went wrong, for people
  int status = 0;          // the upstream's HTTP status when it answered
  int retry_after_s = -1;  // from Retry-After on 429/503
  std::string text;
  json tool_calls = json::array();  // [{id, name, arguments (string)}]
  json usage;                       // {prompt_tokens, completion_tokens, total_tokens} or null
  std::string finish_reason;
  int64_t first_byte_ms = -1;  // from the start of the request
  bool ok() const { return failure.empty(); }
};

CompletionResult stream_completion(const CompletionRequest& request);

struct UpstreamReply {
  bool ok = false;
  bool stopped = false;
  std::string error;  // when not ok
  int status = 0;     // the upstream's HTTP status when it answered
  json usage;         // the upstream's `usage` record, or null when it sent none
};

// Streams one plain completion (chat mode). on_delta gets each text piece and returns
// false to stop (the turn was stopped). messages: [{role, content}, …].
UpstreamReply upstream_complete(const std::string& url, const std::string& model,
                                const std::string& key, const json& messages,
                                const std::function<bool(const std::string&)>& on_delta);

}  // namespace morvex::service
