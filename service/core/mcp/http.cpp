/*
 * Sends one HTTP request per call through a fresh libcurl easy handle and fills an HttpReply, and
 * adds small URL helpers used by the MCP and OAuth code. send checks the address, configures the
 * handle, and routes libcurl's body, header and progress callbacks through one Transfer that ties
 * the call to its reply. Those callbacks enforce the byte cap, hand body pieces to on_data when it
 * is set, and honour cancellation. libcurl's global setup runs once per process under curl_ready.
 * The URL helpers are plain string work with no shared state.
 */
#include "core/mcp/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "common/text.h"

namespace morvex::service::net {

namespace {

// Makes curl_global_init run exactly once, even when several threads send their first request at
// the same moment.
std::once_flag curl_ready;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return s;
}

// State shared by the three callbacks of one transfer; it lives on send's stack for the length of
// curl_easy_perform. received counts every body byte, whether streamed or kept, and the two flags
// tell send why libcurl stopped early.
struct Transfer {
  const HttpCall* call;
  HttpReply* reply;
  size_t received = 0;
  bool too_large = false;
  bool stopped = false;
};

// Returning anything but len makes libcurl abort with a write error. Bytes are counted before they
// are used, so the chunk that crosses max_bytes is dropped whole. With the 4 MiB default and 4 MiB
// already read, any further byte ends the call as too large.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  t->received += len;
  if (t->received > t->call->max_bytes) {
    t->too_large = true;
    return 0;
  }
  if (t->call->on_data) {
    if (!t->call->on_data(std::string(data, len), *t->reply)) {
      t->stopped = true;
      return 0;
    }
  } else {
    t->reply->body.append(data, len);
  }
  return len;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string line(data, size * n);
  // Every status line starts a new response, so headers of an interim reply do not leak into the
  // final one. The code after the first space is read with atoi, so "HTTP/1.1 200 OK" gives 200.
  if (line.rfind("HTTP/", 0) == 0) {
    t->reply->headers.clear();  // a new response (after 100 Continue)
    auto sp = line.find(' ');
    if (sp != std::string::npos) t->reply->status = std::atoi(line.c_str() + sp + 1);
    return size * n;
  }
  // Names are stored lower-cased so HttpReply::header finds them under one spelling, and a
  // repeated name keeps its last value. The blank line that ends the headers has no colon and is
  // skipped.
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    t->reply->headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
  }
  return size * n;
}

// A nonzero return makes libcurl abort; stopped marks the abort as wanted, so send reports no
// error.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->call->cancelled && t->call->cancelled()) {
    t->stopped = true;
    return 1;
  }
  return 0;
}

}  // namespace

bool allowed_url(const std::string& url) {
  // Only the first eight characters are lower-cased, which is enough to match either scheme in any
  // letter case.
  std::string l = lower(url.substr(0, 8));
  size_t start;
  if (l.rfind("http://", 0) == 0) {
    start = 7;
  } else if (l.rfind("https://", 0) == 0) {
    start = 8;
  } else {
    return false;
  }
  if (url.size() <= start) return false;
  char first = url[start];
  if (first == '/' || first == '?' || first == '#' || first == ':') return false;
  for (unsigned char ch : url)
    if (ch <= 0x20 || ch == 0x7f) return false;
  return true;
}

HttpReply send(const HttpCall& call) {
  HttpReply reply;
  if (!allowed_url(call.url)) {
    reply.error = "only http and https addresses are allowed";
    return reply;
  }
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* h = curl_easy_init();
  if (!h) {
    reply.error = "could not start a request";
    return reply;
  }
  Transfer t{&call, &reply};
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : call.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
  // An empty Expect header stops libcurl from sending Expect: 100-continue and waiting for an
  // interim reply before it sends the body.
  if (!call.body.empty() || call.method == "POST") {
    headers = curl_slist_append(headers, "Expect:");
  }
  curl_easy_setopt(h, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Time-outs without signals are needed when requests run on several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(call.connect_timeout_ms));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(call.total_timeout_ms));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  // libcurl leaves progress callbacks off by default; without this line the cancelled check never
  // runs.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "morvex-bot-service");
  if (call.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    // A DELETE without a body sends none. Any other non-GET method sends call.body, even an empty
    // one, with its exact size. libcurl reads this body from the caller's memory without copying
    // it.
    if (call.method != "DELETE" || !call.body.empty()) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, call.body.c_str());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(call.body.size()));
    }
  }
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  reply.status = static_cast<int>(status);
  // Causes are checked in order: the byte cap wins, then a stop asked for by on_data or cancelled
  // counts as no error, and otherwise libcurl's own reason is given.
  if (t.too_large) {
    reply.error = "the reply is larger than " + std::to_string(call.max_bytes) + " bytes";
  } else if (rc != CURLE_OK && !t.stopped) {
    reply.error = rc == CURLE_OPERATION_TIMEDOUT ? "timed out" : curl_easy_strerror(rc);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return reply;
}

// Keeps only letters, digits, '-', '_', '.' and '~', and writes every other byte as %XX in
// upper-case hex. A space becomes %20, and a two-byte UTF-8 character becomes two escapes.
std::string url_encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : text) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

// std::map iterates in key order, so the pairs come out sorted by key.
std::string form_encode(const std::map<std::string, std::string>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    out += url_encode(k) + "=" + url_encode(v);
  }
  return out;
}

std::string url_origin(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return "";
  auto end = url.find_first_of("/?#", scheme + 3);
  return url.substr(0, end);
}

std::string resolve_url(const std::string& base, const std::string& ref) {
  if (ref.find("://") != std::string::npos) return ref;
  if (ref.rfind("//", 0) == 0) return base.substr(0, base.find("://") + 1) + ref;
  if (!ref.empty() && ref[0] == '/') return url_origin(base) + ref;
  std::string dir = base.substr(0, base.find_first_of("?#"));
  auto slash = dir.rfind('/');
  if (slash == std::string::npos || slash < base.find("://") + 3) return url_origin(base) + "/" + ref;
  return dir.substr(0, slash + 1) + ref;
}

std::string query_param(const std::string& url, const std::string& name) {
  auto q = url.find('?');
  if (q == std::string::npos) return "";
  std::string query = url.substr(q + 1, url.find('#', q) - q - 1);
  size_t pos = 0;
  // Walks the '&'-separated pairs. The first pair whose name matches exactly is decoded, with '+'
  // read as a space and %XX as a byte, so "?code=x%2By+z" gives "x+y z". A matching name with no
  // '=' gives "".
  while (pos <= query.size()) {
    auto amp = query.find('&', pos);
    std::string pair = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      std::string raw = eq == std::string::npos ? "" : pair.substr(eq + 1);
      std::string out;
      for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '+') {
          out += ' ';
        } else if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
          out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          out += raw[i];
        }
      }
      return out;
    }
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return "";
}

}  // namespace morvex::service::net
