/*
 * Runs direct_cloud_fetch calls on one worker thread that owns a curl multi handle. fetch and
 * stream wrap a request in a Call; submit queues it under a mutex and wakes the worker. The worker
 * loop drains the queue, checks each new call, gives each hop its own easy handle, drives the
 * transfers and, when a hop ends, either follows a redirect with a fresh hop or delivers the
 * result. Plain calls collect the whole body and deliver encoded JSON through done; lane calls
 * feed a LaneStream, and tend_lanes handles back-pressure, cancellation and stalls. TLS checks use
 * only the embedded roots plus any extra PEM, parsed once on the worker.
 */
#include "transport/transport.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "transport/lane.h"
#include "transport/request.h"
#include "transport/response.h"
#include "transport/rule.h"
#include "transport/url.h"

namespace morvex::transport {

// The embedded PEM bundle, read with its explicit size.
extern const char kEmbeddedRoots[];
extern const std::size_t kEmbeddedRootsSize;

namespace {

// follow counts hops: redirects 1 to 10 are followed and the 11th fails.
constexpr int kMaxRedirects = 10;

std::string for_url(std::string text, const std::string& url) {
  return text + " for url (" + url + ")";
}

// Lowers ASCII only and ignores the locale.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// Only the stored names are lowered, so `name` must already be lower-case.
bool has_header(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return lower(h.first) == name; });
}

// The names to remove must be given lower-case; the comparison lowers only the stored names.
void remove_headers(HeaderList& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const auto& h) {
    std::string n = lower(h.first);
    return std::find(names.begin(), names.end(), n) != names.end();
  });
}

bool same_origin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

using Clock = std::chrono::steady_clock;

// 300, 304 and 305 are not treated as redirects and come back as responses.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One call: its request as it stands for the current hop, and what came back.
struct Call {
  // follow changes this between hops: the method, the body and the headers to drop.
  CloudFetchRequest req;  // method, headers and body of the current hop
  // Runs on the worker thread; deliver clears it after its first use.
  std::function<void(morvex::Result<std::string>)> done;
  // Set for a call of the streaming lane: the head and the bytes go there as
  // they arrive, and `done` is unused.
  std::shared_ptr<LaneStream> lane;
  // Set once the head goes to the lane; until then on_body discards bytes.
  bool head_published = false;
  // Set when on_body paused the transfer and cleared when tend_lanes resumes it; a paused call
  // never counts as stalled.
  bool paused = false;
  // Refreshed by every header and body callback and on resume; tend_lanes measures stalls from it.
  Clock::time_point last_activity = Clock::now();
  Url url;  // the current hop's URL
  int redirects = 0;

  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  // curl writes its message here, and finish_hop prefers it to the generic text for the error
  // code.
  char error[CURL_ERROR_SIZE] = {};
  long status = 0;
  bool head_complete = false;  // the final response head has arrived
  HeaderList response_headers;
  // The first Location of the current response head only.
  std::string location;
  std::string body;

  ~Call() { release(); }
  // The pointers are set to null, so calling again, or destroying the Call afterwards, frees
  // nothing twice.
  void release() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
    easy = nullptr;
    header_list = nullptr;
  }
  // Runs at the start of each hop and on each new status line, so headers from a 1xx or redirect
  // head never mix with those of the final response.
  void reset_response() {
    status = 0;
    head_complete = false;
    response_headers.clear();
    location.clear();
    body.clear();
    error[0] = '\0';
  }
};

void publish_head(Call& call) {
  // A head goes to the lane at most once per call.
  if (!call.lane || call.head_published) return;
  call.head_published = true;
  LaneHead head;
  head.status = call.status;
  // The current hop's URL, which after redirects is the final one, fragment included.
  head.url = call.url.href();
  head.headers = group_headers(call.response_headers);
  call.lane->set_head(std::move(head));
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* call = static_cast<Call*>(user);
  call->last_activity = Clock::now();
  // curl passes one header line per call, with its CRLF, which the loop below strips.
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new response head (an interim one, or the next after a 1xx).
    call->reset_response();
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos)
      call->status = std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    return size * count;
  }
  if (line.empty()) {
    // A blank line ends a head. Heads below 200 are interim ones, and the real head follows them.
    if (call->status >= 200) {
      call->head_complete = true;
      // A hop that will be followed shows nothing to the lane's reader.
      if (!(is_redirect(call->status) && !call->location.empty())) publish_head(*call);
    }
    return size * count;
  }
  // Continuation lines are discarded rather than joined to the header before them.
  if (line[0] == ' ' || line[0] == '\t') return size * count;  // obsolete line folding
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  std::string name = lower(std::string(line.substr(0, colon)));
  // Lines whose name is not a token are skipped silently.
  if (!is_token(name)) return size * count;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // Only the first Location drives redirects; every Location line is still kept in the header
  // list.
  if (name == "location" && call->location.empty()) call->location = std::string(value);
  call->response_headers.emplace_back(std::move(name), std::string(value));
  return size * count;
}

// The body grows as bytes arrive; an announced length is never reserved up
// front, so a server cannot make the program claim memory it never sends.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* call = static_cast<Call*>(user);
  call->last_activity = Clock::now();
  if (call->lane) {
    if (!call->head_published) return size * count;  // a redirect's own body
    // A refused chunk means the lane is full. Returning CURL_WRITEFUNC_PAUSE makes curl keep that
    // chunk and pass it again once the transfer resumes, so no bytes are lost.
    if (!call->lane->push(std::string_view(data, size * count))) {
      call->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    return size * count;
  }
  // A plain call keeps the whole body in memory until the hop ends.
  call->body.append(data, size * count);
  return size * count;
}

// The trusted roots, parsed once: loading the whole bundle into every
// handshake would cost tens of milliseconds per call.
X509_STORE* make_store(const std::string& pem) {
  // X509_STORE_add_cert takes its own reference, so freeing the parsed list afterwards leaves the
  // store's certificates in place.
  X509_STORE* store = X509_STORE_new();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  if (infos) {
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
      X509_INFO* info = sk_X509_INFO_value(infos, i);
      // Entries without a certificate, such as lone CRLs or keys, are skipped.
      if (info->x509) X509_STORE_add_cert(store, info->x509);
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
  }
  BIO_free(bio);
  return store;
}

CURLcode install_store(CURL*, void* ssl_ctx, void* store) {
  // set1 adds a reference, so every handshake shares the one store; ~Impl frees the transport's
  // own reference.
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

// lane or done is moved out before use, so a call's result reaches its consumer at most once. A
// lane ends cleanly when the error text is empty.
void deliver(Call& call, morvex::Result<std::string> result) {
  if (call.lane) {
    auto lane = std::move(call.lane);
    call.lane = nullptr;
    lane->finish(result ? std::string() : result.error());
    return;
  }
  if (!call.done) return;
  auto done = std::move(call.done);
  call.done = nullptr;
  try {
    // done owns its result and runs on the worker thread.
    done(std::move(result));
  } catch (...) {
    // A failing callback must not take the worker down with it.
  }
}

}  // namespace

TransportConfig build_config() {
  TransportConfig config;
  // The origin comes from the build; when it has no domain, config.domain stays empty and
  // rule_allows refuses every URL.
  auto domain = domain_of_origin(MORVEX_TRANSPORT_ORIGIN);
  if (domain) config.domain = domain.value();  // else nothing is allowed
  return config;
}

// Lets a lane's reader wake the worker (cancel, buffer drained) for as long as
// the transport lives.
struct Waker {
  // Guards multi, so a lane that wakes after ~Impl has cleared the pointer does nothing.
  std::mutex mutex;
  CURLM* multi = nullptr;
  void wake() {
    std::lock_guard lock(mutex);
    // curl_multi_wakeup interrupts curl_multi_poll on the worker from any thread.
    if (multi) curl_multi_wakeup(multi);
  }
};

struct CloudTransport::Impl {
  TransportConfig config;
  std::shared_ptr<Waker> waker = std::make_shared<Waker>();
  // Built on the worker at the start of run and shared by every handshake through install_store.
  X509_STORE* roots = nullptr;  // embedded plus extra roots, built by the worker
  // Extra connect-to entries from the config, applied to every hop.
  curl_slist* connect_to = nullptr;
  CURLM* multi = nullptr;

  std::mutex mutex;
  std::deque<std::unique_ptr<Call>> incoming;
  bool stopping = false;
  // Keyed by easy handle so a completion message finds its Call; only the worker thread touches
  // it.
  std::unordered_map<CURL*, std::unique_ptr<Call>> active;
  std::thread worker;

  explicit Impl(TransportConfig c) : config(std::move(c)) {
    static std::once_flag global_init;
    // curl_global_init is not thread-safe, so it runs once for every transport in the process.
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    for (const auto& entry : config.connect_to)
      connect_to = curl_slist_append(connect_to, entry.c_str());
    multi = curl_multi_init();
    waker->multi = multi;
    // Without a multi handle no worker starts, and submit fails each call at once.
    if (multi) worker = std::thread([this] { run(); });
  }

  ~Impl() {
    {
      std::lock_guard lock(mutex);
      // Order matters: set stopping, wake the worker, join it, then clear waker->multi under its
      // lock, and only then clean up. A late wake from a lane never reaches a freed handle.
      stopping = true;
    }
    if (multi) curl_multi_wakeup(multi);
    if (worker.joinable()) worker.join();
    {
      std::lock_guard lock(waker->mutex);
      waker->multi = nullptr;
    }
    if (multi) curl_multi_cleanup(multi);
    curl_slist_free_all(connect_to);
    X509_STORE_free(roots);
  }

  void submit(std::unique_ptr<Call> call) {
    {
      std::lock_guard lock(mutex);
      if (!stopping && multi) {
        incoming.push_back(std::move(call));
        // A null call marks it as queued; a non-null one below was refused.
        call = nullptr;
      }
    }
    if (call) {
      // The message tells a stopping transport apart from one that never got a multi handle.
      const char* why =
          multi ? "error sending request (transport stopped)" : "builder error (no HTTP client)";
      deliver(*call, morvex::fail(for_url(why, call->req.url)));
      return;
    }
    // The worker is woken after the lock is released.
    curl_multi_wakeup(multi);
  }

  void run() {
    // Parsing the roots takes tens of milliseconds: done here, not in the caller.
    std::string pem(kEmbeddedRoots, kEmbeddedRootsSize);
    // The surrounding newlines keep the extra PEM blocks apart from the embedded bundle.
    if (!config.extra_root_pem.empty()) pem += "\n" + config.extra_root_pem + "\n";
    roots = make_store(pem);
    while (true) {
      std::deque<std::unique_ptr<Call>> fresh;
      bool stop;
      {
        std::lock_guard lock(mutex);
        // swap takes the whole queue in O(1) under the lock, and begin then runs without it.
        fresh.swap(incoming);
        stop = stopping;
      }
      // stopping is read together with the swap, so calls queued just before shutdown are failed,
      // not started.
      if (stop) {
        shut_down(fresh);
        return;
      }
      for (auto& call : fresh) begin(std::move(call));
      int running = 0;
      // Drives every transfer; on_header and on_body run inside this call, on this thread.
      curl_multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        // finish_hop may follow a redirect, which adds a new handle for the next round.
        if (msg->msg == CURLMSG_DONE) finish_hop(msg->easy_handle, msg->data.result);
      }
      tend_lanes();
      // Waits at most 1000 ms, so tend_lanes runs about once a second even on a quiet connection;
      // a wakeup cuts the wait short.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }

  // Lane calls: a reader that went away ends its exchange at once, a drained
  // buffer resumes a paused transfer, and a call with no byte for the stall
  // limit ends with an error instead of hanging.
  void tend_lanes() {
    const auto now = Clock::now();
    // Ended calls are collected first, because erasing from active inside the loop would break the
    // iteration.
    std::vector<std::pair<CURL*, std::string>> ended;
    for (auto& [easy, call] : active) {
      if (!call->lane) continue;
      if (call->lane->cancelled()) {
        ended.emplace_back(easy, "request cancelled");
      } else if (call->paused) {
        if (call->lane->wants_more()) {
          call->paused = false;
          call->last_activity = now;
          // CURLPAUSE_CONT resumes the transfer, and curl first passes the chunk it held back.
          curl_easy_pause(easy, CURLPAUSE_CONT);
        }
      } else if (now - call->last_activity >= config.stall) {
        auto seconds = std::chrono::duration_cast<std::chrono::milliseconds>(config.stall).count();
        // Example: a 30000 ms stall prints "30 s", while 1500 ms prints "1500 ms".
        std::string limit = seconds % 1000 == 0 ? std::to_string(seconds / 1000) + " s"
                                                : std::to_string(seconds) + " ms";
        const char* phrase =
            call->head_complete ? "request or response body error" : "error sending request";
        ended.emplace_back(easy, std::string(phrase) + " (stalled: no data for " + limit + ")");
      }
    }
    for (auto& [easy, why] : ended) {
      auto it = active.find(easy);
      std::unique_ptr<Call> call = std::move(it->second);
      active.erase(it);
      // The handle leaves the multi before delivery; the Call's destructor then frees it.
      curl_multi_remove_handle(multi, easy);
      deliver(*call, morvex::fail(for_url(why, call->url.href())));
    }
  }

  // Every queued and active call is failed, so no done or lane is left waiting.
  void shut_down(std::deque<std::unique_ptr<Call>>& fresh) {
    for (auto& call : fresh)
      deliver(*call,
              morvex::fail(for_url("error sending request (transport stopped)", call->req.url)));
    for (auto& [easy, call] : active) {
      curl_multi_remove_handle(multi, easy);
      deliver(*call,
              morvex::fail(for_url("error sending request (transport stopped)", call->url.href())));
    }
    active.clear();
  }

  // Checks a new call in the order the command states and starts its first hop.
  void begin(std::unique_ptr<Call> call) {
    // Checks run in this order: URL and rule, method, headers. The first failure is delivered and
    // no handle is made.
    auto url = check_url(call->req.url, config.domain);
    if (!url) return deliver(*call, morvex::fail(url.error()));
    call->url = std::move(url.value());
    // This error carries no URL suffix, unlike the header error below.
    if (!is_token(call->req.method)) return deliver(*call, morvex::fail("invalid HTTP method"));
    if (auto problem = header_problem(call->req.headers))
      return deliver(*call,
                     morvex::fail(for_url("builder error (" + *problem + ")", call->url.href())));
    start_hop(std::move(call), /*first=*/true);
  }

  void start_hop(std::unique_ptr<Call> call, bool first) {
    // Frees the previous hop's handle and header list, so each hop starts from a fresh easy
    // handle.
    call->release();
    call->reset_response();
    const std::string href = call->url.href();
    CURL* easy = curl_easy_init();
    if (!easy) return deliver(*call, morvex::fail(for_url("builder error", href)));
    call->easy = easy;

    // The fragment is never sent, but it stays in call->url for the reported URL.
    const std::string wire_url = call->url.href_without_fragment();
    // ok latches false on the first failed setopt and is checked once before the handle is added.
    // The first hop allows https only; a redirect hop also allows http.
    bool ok = true;
    auto set = [&](CURLoption option, auto value) {
      ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, wire_url.c_str());
    set(CURLOPT_PROTOCOLS_STR, first ? "https" : "http,https");
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    // Never a proxy. A direct call shares nothing with another: no kept
    // connection, DNS or TLS session. Lane calls keep their connections to the
    // service and multiplex over HTTP/2 where it is offered.
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOPROXY, "*");
    // PIPEWAIT makes a lane call wait for a connection it can multiplex on, rather than opening a
    // new one.
    if (call->lane) {
      set(CURLOPT_PIPEWAIT, 1L);
      set(CURLOPT_TCP_KEEPALIVE, 1L);
    } else {
      set(CURLOPT_FRESH_CONNECT, 1L);
      set(CURLOPT_FORBID_REUSE, 1L);
      set(CURLOPT_DNS_CACHE_TIMEOUT, 0L);
      set(CURLOPT_SSL_SESSIONID_CACHE, 0L);
    }
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    set(CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed here, hop by hop
    // A negative timeout keeps curl's default. 0 is raised to 1 ms, because curl reads 0 as "use
    // the default".
    if (call->req.connect_timeout_ms >= 0)
      set(CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, call->req.connect_timeout_ms));
    // Only the embedded roots: no CA file or folder, the parsed store goes
    // straight into the handshake's TLS context.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_SSL_CTX_FUNCTION, install_store);
    set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(roots));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (connect_to) set(CURLOPT_CONNECT_TO, connect_to);

    // Sets the method and body options for this hop.
    apply_method_and_body(*call, set);

    // The request's own headers in order; curl's own "accept: */*" stays unless set.
    curl_slist* list = nullptr;
    // curl sends "name;" as a header with an empty value; "name:" would remove the header instead.
    for (const auto& [name, value] : call->req.headers)
      list = curl_slist_append(list, (value.empty() ? name + ";" : name + ": " + value).c_str());
    // An empty "Expect:" stops curl adding Expect: 100-continue to bodies; an empty
    // "Content-Type:" stops the form content type it adds for POSTFIELDS.
    if (!has_header(call->req.headers, "expect")) list = curl_slist_append(list, "Expect:");
    if (!has_header(call->req.headers, "content-type"))
      list = curl_slist_append(list, "Content-Type:");
    // The list is stored on the Call so it lasts through the transfer; release frees it.
    call->header_list = list;
    set(CURLOPT_HTTPHEADER, list);

    set(CURLOPT_HEADERFUNCTION, on_header);
    set(CURLOPT_HEADERDATA, call.get());
    set(CURLOPT_WRITEFUNCTION, on_body);
    set(CURLOPT_WRITEDATA, call.get());
    set(CURLOPT_ERRORBUFFER, call->error);
    // On failure the Call is destroyed after delivery, and its destructor frees the handle.
    if (!ok || curl_multi_add_handle(multi, easy) != CURLM_OK)
      return deliver(*call, morvex::fail(for_url("builder error", href)));
    // The HEADERDATA and WRITEDATA pointers stay valid because moving the unique_ptr does not move
    // the Call.
    active.emplace(easy, std::move(call));
  }

  template <class Set>
  static void apply_method_and_body(Call& call, Set& set) {
    const std::string& method = call.req.method;
    const std::string& body = call.req.body;
    // HEAD asks for no response body.
    if (method == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
      return;
    }
    // A POST, PUT or PATCH sends a body even when it is empty, and any method with a non-empty
    // body sends it as POST fields.
    bool sends_body = !body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
    if (sends_body) {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      set(CURLOPT_POSTFIELDS, body.data());
    } else {
      set(CURLOPT_HTTPGET, 1L);
    }
    // CUSTOMREQUEST replaces the method curl would pick. Example: DELETE with a body sends
    // POSTFIELDS plus "DELETE", while GET without a body needs no override.
    if (method != (sends_body ? "POST" : "GET")) set(CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  void finish_hop(CURL* easy, CURLcode code) {
    auto it = active.find(easy);
    // A handle that tend_lanes already removed is no longer in active and is ignored.
    if (it == active.end()) return;
    std::unique_ptr<Call> call = std::move(it->second);
    active.erase(it);
    curl_multi_remove_handle(multi, easy);
    const std::string href = call->url.href();

    if (code != CURLE_OK) {
      std::string detail = call->error[0] ? call->error : curl_easy_strerror(code);
      const char* phrase =
          call->head_complete ? "request or response body error" : "error sending request";
      return deliver(*call, morvex::fail(for_url(std::string(phrase) + " (" + detail + ")", href)));
    }

    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // A redirect with no Location is delivered as an ordinary response.
    if (is_redirect(status) && !call->location.empty()) return follow(std::move(call), status);
    // curl's status wins over the parsed one. publish_head does nothing if the head was already
    // sent, and the empty result ends the lane cleanly.
    if (call->lane) {
      call->status = status;
      publish_head(*call);
      call->release();
      return deliver(*call, std::string());
    }

    ResponseRecord record;
    record.status = status;
    // The record's URL is the final hop's href, fragment included.
    record.url = href;
    record.headers = std::move(call->response_headers);
    record.body = std::move(call->body);
    call->release();
    deliver(*call, encode_response(record));
  }

  void follow(std::unique_ptr<Call> call, long status) {
    char* target = nullptr;
    // CURLINFO_REDIRECT_URL resolves Location against the current URL even though curl itself
    // follows nothing.
    curl_easy_getinfo(call->easy, CURLINFO_REDIRECT_URL, &target);
    if (!target) {
      return deliver(*call, morvex::fail(for_url("error following redirect (bad location)",
                                                 call->url.href())));
    }
    auto next = parse_url(target);
    if (!next) {
      return deliver(
          *call, morvex::fail(for_url("error following redirect (" + next.error() + ")", target)));
    }
    if (next->scheme != "http" && next->scheme != "https") {
      return deliver(*call, morvex::fail(for_url("error following redirect (unsupported scheme)",
                                                 next->href())));
    }
    // The count goes up before the check, so the 11th redirect fails.
    if (++call->redirects > kMaxRedirects) {
      return deliver(*call, morvex::fail(for_url("error following redirect (too many redirects)",
                                                 next->href())));
    }
    // A See Other, or a moved POST, turns into a GET without a body.
    std::string& method = call->req.method;
    // Example: a POST that gets 302 becomes a GET; a PUT that gets 302 keeps its method and body;
    // a PUT that gets 303 becomes a GET.
    if ((status == 303 && method != "GET" && method != "HEAD") ||
        ((status == 301 || status == 302) && method == "POST")) {
      method = "GET";
      call->req.body.clear();
      // Headers that describe the dropped body go with it.
      remove_headers(call->req.headers,
                     {"content-type", "content-length", "content-encoding", "content-language",
                      "content-location", "transfer-encoding"});
    }
    // Credentials stay with the origin they were meant for.
    if (!same_origin(call->url, next.value()))
      remove_headers(call->req.headers, {"authorization", "cookie", "proxy-authorization"});
    // A Location without a fragment inherits the previous hop's fragment.
    if (next->fragment == std::nullopt && call->url.fragment)
      next.value().fragment = call->url.fragment;
    call->url = std::move(next.value());
    // The new hop reuses the same Call, with first set to false.
    start_hop(std::move(call), /*first=*/false);
  }
};

// The default configuration comes from build_config.
CloudTransport::CloudTransport() : CloudTransport(build_config()) {}
CloudTransport::CloudTransport(TransportConfig config)
    : impl_(std::make_unique<Impl>(std::move(config))) {}
// Destroying Impl stops the worker and fails every call still pending.
CloudTransport::~CloudTransport() = default;

void CloudTransport::fetch(CloudFetchRequest req,
                           std::function<void(morvex::Result<std::string>)> done) {
  // The call is queued to the worker, and done runs later on that thread.
  auto call = std::make_unique<Call>();
  call->req = std::move(req);
  call->done = std::move(done);
  impl_->submit(std::move(call));
}

void CloudTransport::stream(CloudFetchRequest req, std::shared_ptr<LaneStream> out) {
  // A null stream is ignored and nothing is ever reported.
  if (!out) return;
  // weak_ptr means a lane that outlives the transport wakes nothing.
  std::weak_ptr<Waker> waker = impl_->waker;
  out->set_waker([waker] {
    if (auto w = waker.lock()) w->wake();
  });
  auto call = std::make_unique<Call>();
  call->req = std::move(req);
  // done stays empty; the result reaches the reader through the lane's finish.
  call->lane = std::move(out);
  impl_->submit(std::move(call));
}

}  // namespace morvex::transport
