#include "core/upstream.h"

#include <httplib.h>

#include <regex>

namespace morvex::service {

UpstreamReply upstream_complete(const std::string& url, const std::string& model,
                                const std::string& key, const json& messages,
                                const std::function<bool(const std::string&)>& on_delta) {
  UpstreamReply out;
  std::smatch m;
  static const std::regex parts(R"(^(https?://[^/]+)(/.*)?$)");
  if (!std::regex_match(url, m, parts)) {
    out.error = "MORVEX_UPSTREAM_URL must be an http(s) URL";
    return out;
  }
  std::string origin = m[1];
  std::string path = m[2].matched ? m[2].str() : "/v1/chat/completions";
  httplib::Client client(origin);
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(60, 0);
  httplib::Request req;
  req.method = "POST";
  req.path = path;
  req.headers = {{"Content-Type", "application/json"}, {"Accept", "text/event-stream"}};
  if (!key.empty()) req.headers.emplace("Authorization", "Bearer " + key);
  req.body = json{{"model", model}, {"stream", true}, {"messages", messages}}.dump();
  std::string buffer, error_body;
  bool finished = false;
  req.content_receiver = [&](const char* data, size_t len, uint64_t, uint64_t) {
    buffer.append(data, len);
    if (error_body.size() < 2000) error_body.append(data, std::min<size_t>(len, 2000));
    size_t nl;
    while ((nl = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("data:", 0) != 0) continue;
      std::string payload = line.substr(5);
      while (!payload.empty() && payload.front() == ' ') payload.erase(0, 1);
      if (payload == "[DONE]") {
        finished = true;
        continue;
      }
      json ev = json::parse(payload, nullptr, false);
      if (!ev.is_object() || !ev.contains("choices") || !ev["choices"].is_array()) continue;
      for (const auto& choice : ev["choices"]) {
        if (!choice.contains("delta") || !choice["delta"].is_object()) continue;
        const auto& d = choice["delta"];
        if (d.contains("content") && d["content"].is_string()) {
          std::string piece = d["content"];
          if (!piece.empty() && !on_delta(piece)) {
            out.stopped = true;
            return false;
          }
        }
      }
    }
    return true;
  };
  auto res = client.send(req);
  if (out.stopped) {
    out.ok = true;
    return out;
  }
  if (!res) {
    out.error = "upstream unreachable: " + httplib::to_string(res.error());
    return out;
  }
  out.status = res->status;
  if (res->status < 200 || res->status >= 300) {
    out.error = "upstream answered " + std::to_string(res->status);
    return out;
  }
  (void)finished;
  out.ok = true;
  return out;
}

}  // namespace morvex::service
