/*
 * Sends one streamed chat-completions request through libcurl and turns the server-sent event
 * stream into a CompletionResult. send_completion builds the JSON body and registers callbacks
 * that share one StreamState. The header callbacks read the status and Retry-After. on_body splits
 * the body into lines and hands each data payload to handle_payload, which adds text, usage, the
 * finish reason and tool-call fragments to the result. on_progress watches for cancellation and
 * idle time. After the transfer, send_completion maps what happened to one failure kind, checked
 * in a fixed order; stream_completion puts the upstream breaker in front of it, and
 * upstream_complete adapts it to a text-only call with a stop flag.
 */
#include "core/upstream.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "core/capabilities.h"
#include "core/ids.h"

namespace morvex::service {

namespace {

using Clock = std::chrono::steady_clock;

// call_once runs the process-wide libcurl initialisation a single time, even when several threads
// start requests at once.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// Reads the event stream as it arrives and assembles text and tool calls.
struct StreamState {
  const CompletionRequest* rq = nullptr;
  CompletionResult* out = nullptr;
  Clock::time_point started;
  Clock::time_point last_byte;
  long http_status = 0;
  bool done = false;       // "[DONE]" seen
  bool malformed = false;  // a data line that is not an event
  bool aborted_by_user = false;
  bool idle = false;
  std::string buffer;
  std::string body;  // an error reply's body (first 4 KiB)
  json calls = json::array();
};

// A "[DONE]" payload marks the end. A payload that is not a JSON object sets malformed. An "error"
// object sets failure to "server", and on_body then stops reading. An event carrying only "usage"
// (the final chunk asked for by include_usage) is accepted without choices.
void handle_payload(StreamState& s, const std::string& payload) {
  if (payload == "[DONE]") {
    s.done = true;
    return;
  }
  json ev = json::parse(payload, nullptr, false);
  if (!ev.is_object()) {
    s.malformed = true;
    return;
  }
  if (ev.contains("error")) {
    const json& e = ev["error"];
    s.out->failure = "server";
    s.out->message = e.is_object()   ? e.value("message", std::string("the model failed"))
                     : e.is_string() ? e.get<std::string>()
                                     : "the model failed";
    return;
  }
  if (ev.contains("usage") && ev["usage"].is_object()) s.out->usage = ev["usage"];
  if (!ev.contains("choices") || !ev["choices"].is_array()) {
    if (!ev.contains("usage")) s.malformed = true;
    return;
  }
  for (const auto& choice : ev["choices"]) {
    if (!choice.is_object()) continue;
    if (choice.contains("finish_reason") && choice["finish_reason"].is_string()) {
      s.out->finish_reason = choice["finish_reason"];
    }
    if (!choice.contains("delta") || !choice["delta"].is_object()) continue;
    const json& d = choice["delta"];
    if (d.contains("content") && d["content"].is_string()) {
      std::string piece = d["content"];
      if (!piece.empty()) {
        s.out->text += piece;
        if (s.rq->on_text) s.rq->on_text(piece);
      }
    }
    if (d.contains("tool_calls") && d["tool_calls"].is_array()) {
      for (const auto& tc : d["tool_calls"]) {
        if (!tc.is_object()) continue;
        // Fragments of one tool call share an index: the id is replaced, while name and arguments
        // are concatenated across chunks. A missing or non-unsigned index starts a new call at the
        // end. If index 1 arrives first, an empty placeholder is made for index 0; if it never
        // gets a name, it is rejected later as a nameless tool.
        size_t index = tc.contains("index") && tc["index"].is_number_unsigned()
                           ? tc["index"].get<size_t>()
                           : s.calls.size();
        // Caps the placeholder growth that a large index would otherwise cause.
        if (index > 64) {
          s.malformed = true;
          return;
        }
        while (s.calls.size() <= index) {
          s.calls.push_back({{"id", ""}, {"name", ""}, {"arguments", ""}});
        }
        json& call = s.calls[index];
        if (tc.contains("id") && tc["id"].is_string()) call["id"] = tc["id"];
        if (tc.contains("function") && tc["function"].is_object()) {
          const json& f = tc["function"];
          if (f.contains("name") && f["name"].is_string()) {
            call["name"] = call["name"].get<std::string>() + f["name"].get<std::string>();
          }
          if (f.contains("arguments") && f["arguments"].is_string()) {
            call["arguments"] =
                call["arguments"].get<std::string>() + f["arguments"].get<std::string>();
          }
        }
      }
    }
  }
}

// Parses Retry-After in seconds: "Retry-After: 30\r\n" gives 30 because stoi skips the leading
// space and stops at "\r". Negative values clamp to 0, and a non-numeric value gives -1.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto& s = *static_cast<StreamState*>(user);
  std::string line(data, size * n);
  auto colon = line.find(':');
  if (colon != std::string::npos && lower(line.substr(0, colon)) == "retry-after") {
    std::string v = line.substr(colon + 1);
    try {
      s.out->retry_after_s = std::max(0, std::stoi(v));
    } catch (...) {
      s.out->retry_after_s = -1;  // an HTTP date: treated as "not given"
    }
  }
  return size * n;
}

// Returning fewer bytes than len makes libcurl abort the transfer with a write error;
// send_completion then reads the reason from the StreamState flags.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto& s = *static_cast<StreamState*>(user);
  size_t len = size * n;
  s.last_byte = Clock::now();
  if (s.out->first_byte_ms < 0) {
    s.out->first_byte_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(s.last_byte - s.started).count();
  }
  // For a non-2xx answer, only the first 4096 bytes are kept for error_message. The full length is
  // still returned so that the transfer ends normally and the status is known.
  if (s.http_status < 200 || s.http_status >= 300) {
    if (s.body.size() < 4096) s.body.append(data, std::min<size_t>(len, 4096 - s.body.size()));
    return len;
  }
  if (s.rq->cancelled && s.rq->cancelled()) {
    s.aborted_by_user = true;
    return 0;
  }
  s.buffer.append(data, len);
  size_t nl;
  // Handles only complete lines; a partial line stays in buffer until the next chunk or until the
  // check after the transfer.
  while ((nl = s.buffer.find('\n')) != std::string::npos) {
    std::string line = s.buffer.substr(0, nl);
    s.buffer.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ':') continue;  // event separator, comment
    if (line.rfind("data:", 0) == 0) {
      std::string payload = line.substr(5);
      if (!payload.empty() && payload.front() == ' ') payload.erase(0, 1);
      handle_payload(s, payload);
    } else if (line.rfind("event:", 0) != 0 && line.rfind("id:", 0) != 0 &&
               line.rfind("retry:", 0) != 0) {
      s.malformed = true;
    }
    // Stops reading as soon as the stream is unreadable or has reported an error, so later chunks
    // cannot overwrite the result.
    if (s.malformed || !s.out->failure.empty()) return 0;
    if (s.rq->cancelled && s.rq->cancelled()) {
      s.aborted_by_user = true;
      return 0;
    }
  }
  // A single line without a newline larger than 8 MiB is treated as malformed, which bounds
  // memory.
  if (s.buffer.size() > (8u << 20)) {
    s.malformed = true;
    return 0;
  }
  return len;
}

// libcurl calls this periodically even while no data arrives, which lets the idle time-out fire.
// last_byte starts at the request start, so the time-out also covers the wait for the first byte.
// Returning nonzero aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& s = *static_cast<StreamState*>(user);
  if (s.rq->cancelled && s.rq->cancelled()) {
    s.aborted_by_user = true;
    return 1;
  }
  auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s.last_byte);
  if (idle.count() > s.rq->idle_timeout_ms) {
    s.idle = true;
    return 1;
  }
  return 0;
}

// Prefers error.message, then error as a string, then a top-level message; otherwise it falls back
// to the first 200 bytes of the raw body.
std::string error_message(const std::string& body) {
  json j = json::parse(body, nullptr, false);
  if (j.is_object()) {
    if (j.contains("error")) {
      if (j["error"].is_object() && j["error"].contains("message") &&
          j["error"]["message"].is_string()) {
        return j["error"]["message"];
      }
      if (j["error"].is_string()) return j["error"];
    }
    if (j.contains("message") && j["message"].is_string()) return j["message"];
  }
  return body.substr(0, 200);
}

}  // namespace

std::string completions_endpoint(const std::string& url) {
  std::string u = url;
  while (!u.empty() && u.back() == '/') u.pop_back();
  auto scheme = u.find("://");
  if (scheme == std::string::npos) return u;
  auto slash = u.find('/', scheme + 3);
  if (slash == std::string::npos) return u + "/v1/chat/completions";
  std::string path = u.substr(slash);
  if (path.size() >= 17 && path.compare(path.size() - 17, 17, "/chat/completions") == 0) return u;
  return u + "/chat/completions";
}

static CompletionResult send_completion(const CompletionRequest& rq) {
  global_init();
  CompletionResult out;
  std::string endpoint = completions_endpoint(rq.url);
  if (endpoint.rfind("http://", 0) != 0 && endpoint.rfind("https://", 0) != 0) {
    out.failure = "unreachable";
    out.message = "MORVEX_UPSTREAM_URL must be an http(s) URL";
    return out;
  }
  json body = {{"model", rq.model},
               {"stream", true},
               {"stream_options", {{"include_usage", true}}},
               {"messages", rq.messages}};
  if (rq.tools.is_array() && !rq.tools.empty()) {
    body["tools"] = rq.tools;
    body["tool_choice"] = "auto";
    body["parallel_tool_calls"] = true;
  }
  // The replace handler substitutes invalid UTF-8 in messages instead of throwing during the dump.
  std::string payload = body.dump(-1, ' ', false, json::error_handler_t::replace);

  CURL* curl = curl_easy_init();
  if (!curl) {
    out.failure = "unreachable";
    out.message = "could not start an HTTP request";
    return out;
  }
  StreamState s;
  s.rq = &rq;
  s.out = &out;
  s.started = s.last_byte = Clock::now();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: text/event-stream");
  std::string auth = "Authorization: Bearer " + rq.key;
  if (!rq.key.empty()) headers = curl_slist_append(headers, auth.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, endpoint.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl does not copy POSTFIELDS, so payload must outlive curl_easy_perform; it does, as a
  // local of this function.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its time-outs, which matters when requests run on several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(rq.connect_timeout_ms));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &s);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &s);
  // Progress callbacks are off by default; without this line on_progress, and with it cancellation
  // and the idle time-out between bytes, would never run.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &s);
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  // The status is known before the first body byte; ask libcurl for it there.
  struct StatusPeek {
    static size_t header(char* data, size_t size, size_t n, void* user) {
      auto& st = *static_cast<StreamState*>(user);
      std::string line(data, size * n);
      if (line.rfind("HTTP/", 0) == 0) {
        auto sp = line.find(' ');
        if (sp != std::string::npos) st.http_status = std::atol(line.c_str() + sp + 1);
        // Each status line begins a new response, so a Retry-After from an interim or redirected
        // response does not carry over.
        st.out->retry_after_s = -1;  // a new response (after a redirect or 100)
      }
      return on_header(data, size, n, user);
    }
  };
  // Replaces the header callback set above. on_header still runs, because StatusPeek::header
  // forwards every line to it.
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, StatusPeek::header);

  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  out.status = static_cast<int>(status);

  // The order decides which failure wins. A user stop comes first, then an error event inside a
  // 2xx stream, time-outs, no response at all, the HTTP status classes, an unreadable stream, a
  // transport error, and finally an incomplete stream.
  if (s.aborted_by_user) {
    out.failure = "cancelled";
    out.message = "stopped";
    return out;
  }
  if (out.failure == "server") return out;
  // The reported seconds use the idle limit when on_progress fired and the connect limit
  // otherwise; 60000 ms reads as "60 s".
  if (s.idle || rc == CURLE_OPERATION_TIMEDOUT) {
    out.failure = "timeout";
    out.message = "the model did not answer within " +
                  std::to_string((s.idle ? rq.idle_timeout_ms : rq.connect_timeout_ms) / 1000) +
                  " s";
    return out;
  }
  if (status == 0) {
    out.failure = "unreachable";
    out.message = std::string("the model server could not be reached: ") + curl_easy_strerror(rc);
    return out;
  }
  if (status == 401 || status == 403) {
    out.failure = "unauthorized";
    out.message = "the model server refused the key (" + std::to_string(status) +
                  "): " + error_message(s.body);
    return out;
  }
  if (status == 429) {
    out.failure = "rate_limited";
    out.message = "the model server is rate limiting: " + error_message(s.body);
    return out;
  }
  if (status >= 500) {
    out.failure = "server";
    out.message =
        "the model server failed (" + std::to_string(status) + "): " + error_message(s.body);
    return out;
  }
  if (status < 200 || status >= 300) {
    out.failure = "rejected";
    out.message = "the model server rejected the request (" + std::to_string(status) +
                  "): " + error_message(s.body);
    return out;
  }
  if (s.malformed) {
    out.failure = "malformed";
    out.message = "the model's stream could not be read";
    return out;
  }
  if (rc != CURLE_OK) {
    out.failure = "malformed";
    out.message = std::string("the model's stream broke off: ") + curl_easy_strerror(rc);
    return out;
  }
  // A last line without a trailing newline is still parsed if it is a data line.
  if (!s.buffer.empty() && s.buffer.find_first_not_of(" \r\n") != std::string::npos) {
    std::string rest = s.buffer;
    s.buffer.clear();
    if (rest.rfind("data:", 0) == 0) {
      std::string p = rest.substr(5);
      if (!p.empty() && p.front() == ' ') p.erase(0, 1);
      handle_payload(s, p);
    } else {
      s.malformed = true;
    }
  }
  // A stream that ends with neither "[DONE]" nor a finish_reason is taken as cut off.
  if (s.malformed || (!s.done && out.finish_reason.empty())) {
    out.failure = "malformed";
    out.message = "the model's stream ended before the reply was complete";
    return out;
  }
  for (auto& c : s.calls) {
    if (c["name"].get<std::string>().empty()) {
      out.failure = "malformed";
      out.message = "the model asked for a tool without a name";
      return out;
    }
    out.tool_calls.push_back(c);
  }
  return out;
}

// Every model call passes the upstream breaker: refused at once while it is open, and
// its outcome counted otherwise.
CompletionResult stream_completion(const CompletionRequest& rq) {
  // While the breaker is open the call fails as "paused" with no request sent. Otherwise successes
  // are recorded, and failures only when counts_as_failure accepts their kind.
  auto& breaker = capabilities::upstream_breaker();
  if (auto until = breaker.refuse(now_ms())) {
    CompletionResult out;
    out.failure = "paused";
    out.message = capabilities::paused_message(*until, now_ms());
    return out;
  }
  auto r = send_completion(rq);
  if (r.ok() || capabilities::counts_as_failure(r.failure)) breaker.record(r.ok(), now_ms());
  return r;
}

// No tools are set, so this is a plain text completion. When on_delta returns false, stop is set;
// cancelled then reports it, and the transfer is aborted at the next byte or progress check. A
// stopped reply counts as ok with stopped set, and its usage is whatever had arrived by then.
UpstreamReply upstream_complete(const std::string& url, const std::string& model,
                                const std::string& key, const json& messages,
                                const std::function<bool(const std::string&)>& on_delta) {
  UpstreamReply reply;
  std::atomic<bool> stop{false};
  CompletionRequest rq;
  rq.url = url;
  rq.model = model;
  rq.key = key;
  rq.messages = messages;
  rq.cancelled = [&] { return stop.load(); };
  rq.on_text = [&](const std::string& piece) {
    if (!stop && !on_delta(piece)) stop = true;
  };
  auto r = stream_completion(rq);
  reply.status = r.status;
  reply.usage = r.usage;
  if (r.failure == "cancelled" || stop) {
    reply.ok = true;
    reply.stopped = true;
    return reply;
  }
  if (!r.ok()) {
    reply.error = r.message;
    return reply;
  }
  reply.ok = true;
  return reply;
}

}  // namespace morvex::service
