/*
 * Client side of MCP over HTTP, in two transports plus auto-detection. StreamableSession POSTs
 * each JSON-RPC message and reads the reply either as a plain JSON body or from an event stream in
 * the response. SseSession keeps one long GET stream open on a reader thread; that thread fills a
 * reply map by id, and requests wait on it. AutoSession tries streamable first and switches to SSE
 * on a non-auth 4xx. open_session picks among these, and probe, list_tools and call_tool all
 * follow the order start() before request().
 */
#include "core/mcp/client.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "core/mcp/http.h"
#include "core/mcp/sse.h"

namespace morvex::service::mcp {

namespace {

// The protocol version offered in initialize. The server's answer can replace it for later
// headers.
constexpr const char* kProtocolVersion = "2025-06-18";
// Caps each streamable POST response at 4 MiB.
constexpr size_t kMaxReply = 4 * 1024 * 1024;
// Caps tools/list paging so that a server that keeps returning cursors cannot loop forever.
constexpr int kMaxToolPages = 20;

std::string clip(const std::string& s, size_t n) {
  if (s.size() <= n) return s;
  // Steps back from a UTF-8 continuation byte, so a multi-byte character at the cut is dropped
  // whole rather than split before the ellipsis is added.
  size_t cut = n;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut) + "…";
}

// The message of a failed HTTP exchange, for people.
std::string http_failure(const net::HttpReply& r) {
  // A transport error takes precedence over any status or body.
  if (!r.error.empty()) return r.error;
  std::string text = "HTTP " + std::to_string(r.status);
  // Parsing without exceptions: a non-JSON body yields a discarded value, and the plain-text path
  // below is used instead.
  auto body = json::parse(r.body, nullptr, false);
  if (body.is_object()) {
    if (body.contains("error") && body["error"].is_object() && body["error"].value("message", "") != "")
      return text + ": " + clip(body["error"].value("message", ""), 300);
    if (body.value("error_description", "") != "") return text + ": " + clip(body["error_description"].get<std::string>(), 300);
    if (body.contains("error") && body["error"].is_string()) return text + ": " + clip(body["error"].get<std::string>(), 300);
  }
  std::string plain = r.body;
  // Newlines are flattened so the message stays on one line.
  for (auto& ch : plain)
    if (ch == '\n' || ch == '\r') ch = ' ';
  return plain.empty() ? text : text + ": " + clip(plain, 300);
}

// A JSON-RPC reply as RpcReply.
RpcReply from_message(const json& m) {
  RpcReply r;
  // Any "error" member makes the reply a failure, even if "result" is also present.
  if (m.contains("error")) {
    const json& e = m["error"];
    // The fallback "error" ensures a failed reply never carries an empty message, which callers
    // use to tell failure.
    r.error = e.is_object() ? e.value("message", std::string("error")) : "error";
    if (r.error.empty()) r.error = "error";
    return r;
  }
  r.ok = true;
  // A missing result becomes an empty object rather than null.
  r.result = m.value("result", json::object());
  return r;
}

// Only integer ids match, and notifications or server requests without result or error are
// ignored.
bool is_reply_to(const json& m, int64_t id) {
  return m.is_object() && m.contains("id") && m["id"].is_number_integer() && m["id"].get<int64_t>() == id &&
         (m.contains("result") || m.contains("error"));
}

class StreamableSession : public Session {
 public:
  explicit StreamableSession(Target t, std::string kind) : t_(std::move(t)), kind_(std::move(kind)) {}
  ~StreamableSession() override {
    // The DELETE is sent only when the server handed out a session id. It is capped at 2 s so
    // destruction does not hang.
    if (session_id_.empty()) return;
    net::HttpCall call;
    call.method = "DELETE";
    call.url = t_.url;
    call.headers = headers();
    call.total_timeout_ms = 2000;
    net::send(call);
  }

  RpcReply start() override {
    RpcReply r = request("initialize", {{"protocolVersion", kProtocolVersion},
                                        {"capabilities", json::object()},
                                        {"clientInfo", {{"name", "morvex-bot"}, {"version", "1"}}}});
    if (!r.ok) return r;
    // The server's chosen version is sent back in the MCP-Protocol-Version header on every later
    // call.
    if (r.result.contains("protocolVersion") && r.result["protocolVersion"].is_string())
      version_ = r.result["protocolVersion"].get<std::string>();
    // Id -1 marks a notification: post then needs no reply body, only a 2xx status.
    post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}, -1);
    return r;
  }

  RpcReply request(const std::string& method, const json& params) override {
    int64_t id = ++next_id_;
    return post({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}, id);
  }

  std::string transport() const override { return kind_; }

  // The status of the last exchange (auto-detection looks at it).
  int last_status = 0;

 private:
  // Rebuilt on every call, so a session id or version learned from the latest reply is sent from
  // then on.
  std::map<std::string, std::string> headers() const {
    std::map<std::string, std::string> h = {{"Content-Type", "application/json"},
                                            {"Accept", "application/json, text/event-stream"}};
    if (!t_.bearer.empty()) h["Authorization"] = "Bearer " + t_.bearer;
    if (!session_id_.empty()) h["Mcp-Session-Id"] = session_id_;
    if (!version_.empty()) h["MCP-Protocol-Version"] = version_;
    return h;
  }

  RpcReply post(const json& message, int64_t id) {
    net::HttpCall call;
    call.method = "POST";
    call.url = t_.url;
    call.headers = headers();
    call.body = message.dump();
    call.total_timeout_ms = t_.timeout_ms;
    call.max_bytes = kMaxReply;
    // An event-stream answer is read as it comes, and the transfer ends with the reply.
    SseParser parser;
    std::optional<json> found;
    std::string raw;
    bool streaming = false;
    call.on_data = [&](const std::string& chunk, const net::HttpReply& head) {
      // Checked on every chunk, because the content type is known only once the headers have
      // arrived.
      streaming = head.header("content-type").find("text/event-stream") != std::string::npos;
      // Error statuses and plain JSON bodies are gathered in raw for parsing or for http_failure.
      if (!streaming || head.status < 200 || head.status >= 300) {
        raw += chunk;
        return true;
      }
      for (auto& ev : parser.feed(chunk)) {
        if (ev.event != "message") continue;
        auto m = json::parse(ev.data, nullptr, false);
        if (is_reply_to(m, id)) {
          found = m;
          // Returning false stops the transfer once the matching reply is found, so a server that
          // keeps the stream open does not hold the call until its timeout.
          return false;
        }
      }
      return true;
    };
    net::HttpReply reply = net::send(call);
    last_status = reply.status;
    RpcReply out;
    // A session id is taken from any response, including failed ones.
    if (!reply.header("mcp-session-id").empty()) session_id_ = reply.header("mcp-session-id");
    if (reply.status == 401 || reply.status == 403) {
      out.http_status = reply.status;
      out.www_authenticate = reply.header("www-authenticate");
      // http_failure reads reply.body, so the text gathered by on_data is put there first.
      reply.body = raw;
      // 401 gets a fixed message, and its challenge travels in www_authenticate for probe. 403
      // keeps the server's own explanation.
      out.error = reply.status == 401 ? "the server asks for authorization" : http_failure(reply);
      return out;
    }
    if (!reply.error.empty() || reply.status < 200 || reply.status >= 300) {
      out.http_status = reply.status;
      reply.body = raw;
      out.error = http_failure(reply);
      return out;
    }
    // A notification succeeds on any 2xx, whatever the body says.
    if (id < 0) {
      out.ok = true;
      return out;
    }
    if (found) return from_message(*found);
    // A stream that finished without a matching message is a failure; raw is empty in that case
    // and is not parsed.
    if (streaming) {
      out.error = "the server's event stream ended without a reply";
      return out;
    }
    auto m = json::parse(raw, nullptr, false);
    // A JSON-RPC batch answer is searched for the reply with this id.
    if (m.is_array()) {
      for (auto& item : m)
        if (is_reply_to(item, id)) return from_message(item);
    }
    if (is_reply_to(m, id)) return from_message(m);
    // The error tells apart a body that is not JSON from valid JSON that answers something else.
    out.error = m.is_discarded() ? "the server's reply is not JSON" : "the server's reply is not an answer to the request";
    return out;
  }

  Target t_;
  std::string kind_;
  std::string session_id_;
  std::string version_;
  int64_t next_id_ = 0;
};

// The older transport: a long GET event stream carries the answers; its first
// `endpoint` event says where to POST the requests.
class SseSession : public Session {
 public:
  explicit SseSession(Target t) : t_(std::move(t)) {}
  ~SseSession() override {
    // The reader sees stop_ both through cancelled and in on_data. The join then waits for its
    // send to return. joinable covers a session that was never started.
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }

  RpcReply start() override {
    // The reader must be running before any POST, because the POST target comes from its first
    // endpoint event.
    reader_ = std::thread([this] { read_stream(); });
    {
      std::unique_lock<std::mutex> lock(mu_);
      // Waits at most timeout_ms for an endpoint, or for the stream to end, for instance on an
      // HTTP error.
      cv_.wait_for(lock, std::chrono::milliseconds(t_.timeout_ms),
                   [&] { return !endpoint_.empty() || ended_; });
      if (endpoint_.empty()) {
        RpcReply r;
        r.http_status = stream_status_;
        r.www_authenticate = stream_auth_;
        // A stream error, such as another origin or an HTTP failure, is reported in place of the
        // generic message.
        r.error = !stream_error_.empty() ? stream_error_ : "the event stream sent no endpoint";
        return r;
      }
    }
    RpcReply r = request("initialize", {{"protocolVersion", kProtocolVersion},
                                        {"capabilities", json::object()},
                                        {"clientInfo", {{"name", "morvex-bot"}, {"version", "1"}}}});
    if (!r.ok) return r;
    // The notification's outcome is ignored.
    post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    return r;
  }

  RpcReply request(const std::string& method, const json& params) override {
    int64_t id = ++next_id_;
    RpcReply failed = post({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    // The POST only delivers the request. Its answer arrives on the stream, so a failed POST
    // returns at once.
    if (!failed.error.empty()) return failed;
    std::unique_lock<std::mutex> lock(mu_);
    // Wakes on each event the reader handles, and the predicate looks for this id.
    bool got = cv_.wait_for(lock, std::chrono::milliseconds(t_.timeout_ms),
                            [&] { return replies_.count(id) > 0 || ended_; });
    if (got && replies_.count(id)) {
      // The reply is removed so that replies_ does not keep growing with answered ids.
      json m = replies_[id];
      replies_.erase(id);
      return from_message(m);
    }
    RpcReply r;
    // A timeout leaves any late reply in replies_, where it counts toward the 1000-entry cap.
    r.error = ended_ ? (stream_error_.empty() ? "the event stream ended" : stream_error_) : "timed out";
    return r;
  }

  std::string transport() const override { return "sse"; }

 private:
  // An empty error on success; the failure otherwise.
  RpcReply post(const json& message) {
    std::string endpoint;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // endpoint_ is copied under the lock because the reader thread writes it.
      endpoint = endpoint_;
    }
    net::HttpCall call;
    call.method = "POST";
    call.url = endpoint;
    call.headers = {{"Content-Type", "application/json"}};
    if (!t_.bearer.empty()) call.headers["Authorization"] = "Bearer " + t_.bearer;
    call.body = message.dump();
    call.total_timeout_ms = t_.timeout_ms;
    // Answers to these POSTs are only acknowledgements, so a 64 KiB cap is enough.
    call.max_bytes = 64 * 1024;
    net::HttpReply reply = net::send(call);
    RpcReply r;
    // Success is left to HttpReply::ok. On failure the status and challenge are kept so that
    // AutoSession and probe can spot authorization refusals.
    if (!reply.ok()) {
      r.http_status = reply.status;
      r.www_authenticate = reply.header("www-authenticate");
      r.error = http_failure(reply);
    }
    return r;
  }

  void read_stream() {
    net::HttpCall call;
    call.url = t_.url;
    call.headers = {{"Accept", "text/event-stream"}};
    if (!t_.bearer.empty()) call.headers["Authorization"] = "Bearer " + t_.bearer;
    // Besides ending long sessions, this bounds how long ~SseSession can wait on a reader that
    // sees no data.
    call.total_timeout_ms = 10 * 60 * 1000;  // the session's longest life
    call.max_bytes = 16 * 1024 * 1024;
    call.cancelled = [this] { return stop_.load(); };
    SseParser parser;
    std::string raw;
    call.on_data = [&](const std::string& chunk, const net::HttpReply& head) {
      // Checking stop_ here lets a chunk that arrives during shutdown end the transfer.
      if (stop_) return false;
      if (head.status < 200 || head.status >= 300 ||
          head.header("content-type").find("text/event-stream") == std::string::npos) {
        // Only the first 64 KiB or so of a non-stream body is kept, for the error message.
        if (raw.size() < 64 * 1024) raw += chunk;
        return true;
      }
      for (auto& ev : parser.feed(chunk)) {
        std::lock_guard<std::mutex> lock(mu_);
        // Only the first endpoint counts, and later endpoint events are ignored.
        if (ev.event == "endpoint" && endpoint_.empty()) {
          // The endpoint may be relative. It is resolved against the stream URL, and then its
          // origin must match.
          std::string target = net::resolve_url(t_.url, ev.data);
          // The stream may only send its requests back to the same origin.
          if (net::url_origin(target) == net::url_origin(t_.url)) endpoint_ = target;
          else stream_error_ = "the server named an endpoint on another origin";
        } else if (ev.event == "message") {
          auto m = json::parse(ev.data, nullptr, false);
          // Messages without an integer id, and any beyond 1000 unclaimed replies, are dropped.
          if (m.is_object() && m.contains("id") && m["id"].is_number_integer() && replies_.size() < 1000)
            replies_[m["id"].get<int64_t>()] = m;
        }
        // Every event wakes all waiters, whether they are in start or in request.
        cv_.notify_all();
      }
      return true;
    };
    net::HttpReply reply = net::send(call);
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
    // An earlier error such as the origin refusal is kept over the HTTP outcome.
    if (stream_error_.empty() && (!reply.error.empty() || reply.status < 200 || reply.status >= 300)) {
      reply.body = raw;
      stream_status_ = reply.status;
      stream_auth_ = reply.header("www-authenticate");
      stream_error_ = http_failure(reply);
    } else if (stream_error_.empty() &&
               reply.header("content-type").find("text/event-stream") == std::string::npos) {
      // A 2xx reply that was not an event stream ends here, because on_data only collected it as
      // raw text.
      stream_error_ = "the server did not answer with an event stream";
    }
    cv_.notify_all();
  }

  Target t_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::string endpoint_;
  std::map<int64_t, json> replies_;
  bool ended_ = false;
  int stream_status_ = 0;
  std::string stream_auth_, stream_error_;
  std::atomic<int64_t> next_id_{0};
};

// Tries Streamable HTTP first; a 4xx other than an authorization refusal (an older
// server that knows no POST here) falls back to the event-stream transport.
class AutoSession : public Session {
 public:
  explicit AutoSession(Target t) : t_(std::move(t)) {}
  RpcReply start() override {
    auto first = std::make_unique<StreamableSession>(t_, "streamable");
    RpcReply r = first->start();
    int status = first->last_status;
    // For example, 404 or 405 switches to SSE. A 401 or 403 stays with streamable, so its
    // challenge reaches the caller. Network errors (status 0) also stay.
    bool fall_back = !r.ok && status >= 400 && status < 500 && status != 401 && status != 403;
    if (!fall_back) {
      inner_ = std::move(first);
      return r;
    }
    // The new SSE session reuses the same Target, including its bearer token and timeout.
    inner_ = std::make_unique<SseSession>(t_);
    RpcReply second = inner_->start();
    // When neither works, the first answer tells more.
    if (!second.ok && second.http_status != 401 && second.http_status != 403) return r;
    return second;
  }
  RpcReply request(const std::string& method, const json& params) override {
    // Calling request before start gives this failure rather than a crash.
    if (!inner_) return RpcReply{false, nullptr, "not started"};
    return inner_->request(method, params);
  }
  std::string transport() const override { return inner_ ? inner_->transport() : ""; }

 private:
  Target t_;
  std::unique_ptr<Session> inner_;
};

// Splits a scope attribute on whitespace. An empty or all-space value gives no scopes.
std::vector<std::string> split_scopes(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string s;
  while (in >> s) out.push_back(s);
  return out;
}

}  // namespace

// Any transport value other than "sse", "streamable" or "http", including an empty one, gets
// auto-detection.
std::unique_ptr<Session> open_session(const Target& target) {
  if (target.transport == "sse") return std::make_unique<SseSession>(target);
  if (target.transport == "streamable" || target.transport == "http")
    return std::make_unique<StreamableSession>(target, target.transport);
  return std::make_unique<AutoSession>(target);
}

RpcReply list_tools(Session& s) {
  json names = json::array();
  std::string cursor;
  // Stops at the first page without a string nextCursor. After 20 pages it returns what it has
  // without an error.
  for (int page = 0; page < kMaxToolPages; ++page) {
    json params = json::object();
    if (!cursor.empty()) params["cursor"] = cursor;
    RpcReply r = s.request("tools/list", params);
    if (!r.ok) return r;
    if (r.result.contains("tools") && r.result["tools"].is_array()) {
      for (auto& tool : r.result["tools"])
        if (tool.is_object() && tool.contains("name") && tool["name"].is_string()) names.push_back(tool["name"]);
    }
    // A non-string cursor counts as the end of the list.
    cursor = r.result.contains("nextCursor") && r.result["nextCursor"].is_string()
                 ? r.result["nextCursor"].get<std::string>()
                 : "";
    if (cursor.empty()) break;
  }
  RpcReply out;
  out.ok = true;
  out.result = names;
  return out;
}

Probe probe(const Target& target) {
  Probe p;
  // Turns an authorization refusal into the needs_auth state and returns false for other failures,
  // so the caller records them as "error".
  auto refused = [&](const RpcReply& r) {
    if (r.http_status == 401) {
      p.state = "needs_auth";
      p.detail = "The server asks for authorization.";
      p.resource_metadata = auth_param(r.www_authenticate, "resource_metadata");
      return true;
    }
    // A 403 counts as needing auth only with error="insufficient_scope" in its challenge. Any
    // other 403 is an ordinary error.
    if (r.http_status == 403 && auth_param(r.www_authenticate, "error") == "insufficient_scope") {
      p.state = "needs_auth";
      p.missing_scopes = split_scopes(auth_param(r.www_authenticate, "scope"));
      // When the challenge names no scopes, that fact is flagged instead of reporting an empty
      // gap.
      p.scope_gap_unknown = p.missing_scopes.empty();
      p.detail = "The server needs more permissions.";
      return true;
    }
    return false;
  };
  // The session lives only for this probe and is destroyed on return.
  auto session = open_session(target);
  RpcReply init = session->start();
  p.transport = session->transport();
  if (!init.ok) {
    if (!refused(init)) {
      p.state = "error";
      p.detail = init.error;
    }
    return p;
  }
  RpcReply tools = list_tools(*session);
  if (!tools.ok) {
    if (!refused(tools)) {
      p.state = "error";
      p.detail = tools.error;
    }
    return p;
  }
  // list_tools only stores strings, so get<std::string> cannot fail here.
  for (auto& n : tools.result) p.tools.push_back(n.get<std::string>());
  p.state = "connected";
  std::string server = init.result.contains("serverInfo") && init.result["serverInfo"].is_object()
                           ? init.result["serverInfo"].value("name", "")
                           : "";
  // For example, a server named "files" with three tools gives "files · 3 tools". Without a server
  // name it gives "3 tools".
  p.detail = (server.empty() ? std::string("") : server + " · ") + std::to_string(p.tools.size()) +
             (p.tools.size() == 1 ? " tool" : " tools");
  return p;
}

// Each call opens and initializes a fresh session, which is torn down when it returns.
RpcReply call_tool(const Target& target, const std::string& name, const json& arguments) {
  auto session = open_session(target);
  RpcReply init = session->start();
  if (!init.ok) return init;
  return session->request("tools/call", {{"name", name}, {"arguments", arguments}});
}

// Finds a parameter in a WWW-Authenticate value. For Bearer realm="x", scope="a b", asking for
// "scope" gives "a b". Keys match case-insensitively, and "" means absent.
std::string auth_param(const std::string& header, const std::string& name) {
  size_t i = 0;
  const size_t n = header.size();
  auto lower_eq = [](const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
      if (std::tolower(static_cast<unsigned char>(a[k])) != std::tolower(static_cast<unsigned char>(b[k]))) return false;
    return true;
  };
  while (i < n) {
    while (i < n && (header[i] == ' ' || header[i] == ',' || header[i] == '\t')) ++i;
    size_t key_start = i;
    while (i < n && header[i] != '=' && header[i] != ' ' && header[i] != ',') ++i;
    std::string key = header.substr(key_start, i - key_start);
    while (i < n && header[i] == ' ') ++i;
    // A token with no '=' after it is skipped. i has already moved past it, so the loop goes on to
    // the next token.
    if (i >= n || header[i] != '=') continue;  // a scheme name ("Bearer") or a bare token
    ++i;
    while (i < n && header[i] == ' ') ++i;
    std::string value;
    // A quoted value may hold commas and spaces. It ends at the closing quote, or at the end of
    // the header if the quote is never closed.
    if (i < n && header[i] == '"') {
      ++i;
      while (i < n && header[i] != '"') {
        // A backslash escapes the next character, which is copied as it stands.
        if (header[i] == '\\' && i + 1 < n) ++i;
        value += header[i++];
      }
      if (i < n) ++i;
    } else {
      while (i < n && header[i] != ',' && header[i] != ' ') value += header[i++];
    }
    // The first matching key wins, even if the same key appears again later.
    if (lower_eq(key, name)) return value;
  }
  return "";
}

}  // namespace morvex::service::mcp
