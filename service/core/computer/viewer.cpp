/*
 * Serves a bot computer's screen to a browser on a loopback port, as plain HTTP or as TLS when a
 * certificate is loaded. accept_loop hands each connection to a detached thread running serve.
 * serve detects TLS from the first byte, reads one request head, and then either sends a file from
 * the noVNC folder or turns /websockify into a WebSocket. For the WebSocket, the proxy logs in to
 * the VNC server itself and plays the server side of the RFB handshake to the browser with no
 * authentication. It then relays traffic both ways and drops input messages unless the viewer
 * holds the computer's lease. Sockets in use are listed in conns_ and counted in active_, so stop
 * can shut them down and wait for the serving threads to finish.
 */
#include "core/computer/viewer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/computer/rfb.h"
#include "core/ids.h"
#include "core/repo/computers.h"

namespace morvex::service::computer {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr size_t kMaxHead = 16 * 1024;

// One side of a connection: a socket, with TLS when the browser asked for it.
struct Stream {
  int fd = -1;
  SSL* ssl = nullptr;

  // A plain recv returns 0 on an orderly close. Under TLS, any non-positive SSL_read becomes -1,
  // so callers treat both as the end.
  ssize_t read_some(char* buf, size_t n) {
    if (!ssl) {
      for (;;) {
        ssize_t r = ::recv(fd, buf, n, 0);
        if (r < 0 && errno == EINTR) continue;
        return r;
      }
    }
    int r = SSL_read(ssl, buf, static_cast<int>(n));
    return r > 0 ? r : -1;
  }
  // Loops over partial writes; MSG_NOSIGNAL makes a closed peer an error return instead of
  // SIGPIPE.
  bool write_all(const std::string& data) {
    size_t at = 0;
    while (at < data.size()) {
      ssize_t r;
      if (ssl) {
        r = SSL_write(ssl, data.data() + at, static_cast<int>(data.size() - at));
        if (r <= 0) return false;
      } else {
        r = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
      }
      at += static_cast<size_t>(r);
    }
    return true;
  }
  // TLS can hold decrypted bytes already taken off the socket, which poll on fd does not report,
  // so callers check this before they poll.
  bool buffered() const { return ssl && SSL_pending(ssl) > 0; }
};

// Waits until `fd` has bytes, up to `ms`.
bool readable(int fd, int ms) {
  // On EINTR the full timeout starts again; a timeout or error returns false.
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, ms);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

// Reads exactly n bytes from a plain socket (the VNC server) within the deadline.
bool read_exact(int fd, std::string& out, size_t n, int ms) {
  // The deadline covers the whole read, and each recv asks only for what is still missing, so
  // bytes past n stay in the socket for the next step.
  out.clear();
  char buf[512];
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (out.size() < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    until - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !readable(fd, static_cast<int>(left))) return false;
    ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (r <= 0) return false;
    out.append(buf, static_cast<size_t>(r));
  }
  return true;
}

bool send_all(int fd, const std::string& data) {
  Stream s{fd, nullptr};
  return s.write_all(data);
}

std::string status_text(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 426: return "Upgrade Required";
    default: return "Error";
  }
}

// Each extra header must end in CRLF; Connection: close matches serving one request per
// connection.
std::string http_reply(int status, const std::string& type, const std::string& body,
                       const std::string& extra_headers = "") {
  std::ostringstream o;
  o << "HTTP/1.1 " << status << " " << status_text(status) << "\r\n"
    << "Content-Type: " << type << "\r\nContent-Length: " << body.size() << "\r\n"
    << "Cache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n"
    << extra_headers << "\r\n"
    << body;
  return o.str();
}

std::string json_reply(int status, const std::string& code, const std::string& en,
                       const std::string& zh) {
  nlohmann::json body = {{"error", code}, {"message", en}, {"messageZh", zh}};
  return http_reply(status, "application/json; charset=utf-8", body.dump());
}

std::string mime_of(const fs::path& p) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".svg", "image/svg+xml"},
      {".png", "image/png"},                 {".ico", "image/x-icon"},
      {".json", "application/json"},         {".ogg", "audio/ogg"},
      {".mp3", "audio/mpeg"},                {".woff", "font/woff"},
      {".woff2", "font/woff2"},              {".ttf", "font/ttf"}};
  // The lookup is case-sensitive: "a.HTML" is sent as application/octet-stream.
  auto it = types.find(p.extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

struct Head {
  std::string method, path, query;
  std::map<std::string, std::string> headers;  // names in lower case
};

// The method runs up to the first space and the target lies between the first and last spaces; the
// protocol version is not checked. A header line without a colon rejects the whole head, and for a
// repeated header the last value wins.
std::optional<Head> parse_head(const std::string& text) {
  Head h;
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  auto sp1 = line.find(' '), sp2 = line.rfind(' ');
  // A request line with a single space, such as "GET /", has sp2 equal to sp1.
  if (sp1 == std::string::npos || sp2 == sp1) return std::nullopt;
  h.method = line.substr(0, sp1);
  std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (target.empty() || target[0] != '/') return std::nullopt;
  auto q = target.find('?');
  h.path = target.substr(0, q);
  if (q != std::string::npos) h.query = target.substr(q + 1);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    auto colon = line.find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string name = line.substr(0, colon), value = line.substr(colon + 1);
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    h.headers[name] = value;
  }
  return h;
}

// Returns the value of the first part with that name, with no percent-decoding; a bare name or a
// missing one gives "". For "t=abc&x", t gives "abc" and x gives "".
std::string query_value(const std::string& query, const std::string& name) {
  size_t at = 0;
  while (at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    std::string part = query.substr(at, end - at);
    auto eq = part.find('=');
    if (part.substr(0, eq) == name) return eq == std::string::npos ? "" : part.substr(eq + 1);
    at = end + 1;
  }
  return "";
}

// Case-insensitive match against a comma list: "keep-alive, Upgrade" has the token "upgrade".
bool header_has_token(const std::string& value, const std::string& token) {
  std::string v = value;
  for (auto& ch : v) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::istringstream in(v);
  std::string part;
  while (std::getline(in, part, ',')) {
    while (!part.empty() && part.front() == ' ') part.erase(0, 1);
    while (!part.empty() && part.back() == ' ') part.pop_back();
    if (part == token) return true;
  }
  return false;
}

// Logs in to the VNC server on 127.0.0.1:port; returns the socket ready for ClientInit.
int vnc_login(int port, const std::string& password, std::string& why) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    why = "the computer's VNC server does not answer";
    if (s >= 0) close(s);
    return -1;
  }
  int one = 1;
  // No Nagle delay, so small input messages reach the VNC server at once.
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string got;
  auto bad = [&](const std::string& w) {
    why = w;
    close(s);
    return -1;
  };
  // The 12-byte greeting only has to be some RFB 3.x; the proxy always answers as 3.8.
  if (!read_exact(s, got, 12, 5000) || got.rfind("RFB 003.", 0) != 0) return bad("no VNC greeting");
  if (!send_all(s, "RFB 003.008\n")) return bad("VNC server closed");
  // The first byte counts the offered security types; zero means the server refused.
  if (!read_exact(s, got, 1, 5000) || got[0] == 0) return bad("the VNC server refused the login");
  std::string types;
  if (!read_exact(s, types, static_cast<unsigned char>(got[0]), 5000)) return bad("VNC server closed");
  // VNC authentication (type 2) is preferred over None (type 1): a 16-byte challenge is read and
  // answered by rfb::vnc_auth_response.
  if (types.find('\x02') != std::string::npos) {
    std::string challenge;
    if (!send_all(s, "\x02") || !read_exact(s, challenge, 16, 5000)) return bad("VNC server closed");
    if (!send_all(s, rfb::vnc_auth_response(challenge, password))) return bad("VNC server closed");
  } else if (types.find('\x01') != std::string::npos) {
    if (!send_all(s, "\x01")) return bad("VNC server closed");
  } else {
    return bad("the VNC server offers no known login");
  }
  // A SecurityResult of four zero bytes means success; the server then waits for ClientInit, which
  // serve forwards from the browser.
  if (!read_exact(s, got, 4, 5000) || got != std::string(4, '\0')) {
    return bad("the VNC server refused the password");
  }
  return s;
}

}  // namespace

ViewerProxy::~ViewerProxy() { stop(); }

// Binds port 0 on loopback and reads the chosen port back with getsockname. TLS is loaded only
// when https is not "off" and both files exist and load; otherwise tls_ stays null and TLS clients
// are dropped.
Result<std::unique_ptr<ViewerProxy>> ViewerProxy::start(App& app, Manager& manager,
                                                       std::string novnc_dir) {
  std::unique_ptr<ViewerProxy> p(new ViewerProxy());
  p->app_ = &app;
  p->manager_ = &manager;
  p->novnc_dir_ = std::move(novnc_dir);
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return fail(std::string("viewer socket: ") + std::strerror(errno));
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 64) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(s);
    return fail(std::string("viewer listener: ") + std::strerror(errno));
  }
  p->listen_fd_ = s;
  p->port_ = ntohs(a.sin_port);
  const Options& o = app.options;
  std::error_code ec;
  if (o.https != "off" && fs::exists(o.tls_cert, ec) && fs::exists(o.tls_key, ec)) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx && SSL_CTX_use_certificate_chain_file(ctx, o.tls_cert.c_str()) == 1 &&
        SSL_CTX_use_PrivateKey_file(ctx, o.tls_key.c_str(), SSL_FILETYPE_PEM) == 1) {
      p->tls_ = ctx;
    } else if (ctx) {
      SSL_CTX_free(ctx);
    }
  }
  p->accept_thread_ = std::thread([raw = p.get()] { raw->accept_loop(); });
  return p;
}

// quit_ makes repeat calls return at once. The accept thread is joined before the listener is
// closed so it never polls a closed descriptor. Shutting down every tracked socket makes blocked
// serve threads return, and tls_ is freed after waiting up to 300 × 10 ms = 3 s for active_ to
// reach zero.
void ViewerProxy::stop() {
  if (quit_.exchange(true)) return;
  if (listen_fd_ >= 0) shutdown(listen_fd_, SHUT_RDWR);
  if (accept_thread_.joinable()) accept_thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  {
    std::lock_guard lock(conns_mu_);
    for (int fd : conns_) shutdown(fd, SHUT_RDWR);
  }
  for (int i = 0; i < 300 && active_.load() > 0; ++i) std::this_thread::sleep_for(10ms);
  if (tls_) SSL_CTX_free(tls_);
  tls_ = nullptr;
}

std::string ViewerProxy::page_url(const std::string& host, bool https, const std::string& token,
                                  bool view_only) const {
  // The link uses https only when a TLS context was actually loaded.
  std::string scheme = https && tls_ ? "https" : "http";
  // Only a host name or address goes into the link; anything else falls back.
  bool plain = !host.empty() && host.find_first_not_of(
                                    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-[]:") ==
                                    std::string::npos;
  std::string h = plain ? host : "127.0.0.1";
  // The percent-encoded path parameter carries websockify?t=<token>, which is the route and query
  // that serve checks.
  return scheme + "://" + h + ":" + std::to_string(port_) +
         "/vnc_lite.html?path=websockify%3Ft%3D" + token + "&scale=true" +
         (view_only ? "&view_only=true" : "");
}

void ViewerProxy::accept_loop() {
  while (!quit_) {
    if (!readable(listen_fd_, 200)) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // At most 64 connections are served at once; any more are closed at once.
    if (active_.load() >= 64) {
      close(fd);
      continue;
    }
    {
      std::lock_guard lock(conns_mu_);
      // The socket is registered before its thread starts, so stop can shut it down at any point.
      conns_.insert(fd);
    }
    ++active_;
    // The fd is removed from conns_ before it is closed, so stop never shuts down a reused
    // descriptor number.
    std::thread([this, fd] {
      serve(fd);
      {
        std::lock_guard lock(conns_mu_);
        conns_.erase(fd);
      }
      close(fd);
      --active_;
    }).detach();
  }
}

// Guests never type. Others need their sign-in session to still exist and an unexpired lease on
// the computer held by the same holder.
bool ViewerProxy::input_allowed(const ViewerGrant& g) {
  if (g.guest) return false;
  bool allowed = false;
  app_->db->read([&](Conn& c) {
    if (!repo::computers::session_exists(c, g.token_hash)) return;
    auto l = repo::computers::lease(c, g.key);
    allowed = l && l->holder == g.holder && l->expires_at > now_ms();
  });
  return allowed;
}

void ViewerProxy::serve(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Stream client{fd, nullptr};
  struct SslFree {
    SSL* s = nullptr;
    ~SslFree() {
      if (s) {
        SSL_shutdown(s);
        SSL_free(s);
      }
    }
  } ssl_owner;
  // A TLS handshake starts with a handshake record (0x16).
  if (!readable(fd, 10000)) return;
  unsigned char first = 0;
  // MSG_PEEK leaves the byte in place for SSL_accept or the head read.
  if (::recv(fd, &first, 1, MSG_PEEK) != 1) return;
  if (first == 0x16) {
    if (!tls_) return;
    client.ssl = ssl_owner.s = SSL_new(tls_);
    SSL_set_fd(client.ssl, fd);
    if (SSL_accept(client.ssl) != 1) return;
  }
  // The request head.
  std::string head;
  char buf[16384];
  // The size check runs before each read, so a head can pass kMaxHead by up to one buffer before
  // it is refused. Bytes after the blank line go into rest.
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > kMaxHead) {
      client.write_all(json_reply(400, "bad_request", "Request head too large", "请求头太大"));
      return;
    }
    if (!client.buffered() && !readable(fd, 10000)) return;
    ssize_t n = client.read_some(buf, sizeof buf);
    if (n <= 0) return;
    head.append(buf, static_cast<size_t>(n));
  }
  std::string rest = head.substr(head.find("\r\n\r\n") + 4);
  // The +2 keeps the CRLF that ends the last header line.
  auto h = parse_head(head.substr(0, head.find("\r\n\r\n") + 2));
  if (!h) {
    client.write_all(json_reply(400, "bad_request", "Malformed request", "请求格式不正确"));
    return;
  }
  if (h->method != "GET") {
    client.write_all(json_reply(405, "method_not_allowed", "Only GET is allowed here", "这里只支持 GET"));
    return;
  }

  if (h->path != "/websockify") {
    // The viewer's page and scripts: files of the noVNC folder, nothing outside it.
    std::string rel = h->path.substr(1);
    if (rel.empty()) rel = "vnc_lite.html";
    bool clean = rel.find('\0') == std::string::npos && rel.find('\\') == std::string::npos;
    // Rejects "." and ".." parts, backslashes and NUL bytes: "/../x" gets a 404.
    for (const auto& part : fs::path(rel)) clean = clean && part != ".." && part != ".";
    fs::path file = fs::path(novnc_dir_) / rel;
    std::error_code ec;
    if (!clean || !fs::is_regular_file(file, ec)) {
      client.write_all(json_reply(404, "not_found", "No such file", "找不到文件"));
      return;
    }
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // The whole file is read into memory and sent in one reply.
    client.write_all(http_reply(200, mime_of(file), ss.str()));
    return;
  }

  // The WebSocket: a valid pass first.
  auto grant = manager_->check_grant(query_value(h->query, "t"));
  if (!grant) {
    client.write_all(json_reply(401, "unauthorized", "This viewer link has expired. Open the computer again.",
                                "查看链接已过期，请重新打开电脑。"));
    return;
  }
  bool session_ok = false;
  // A grant whose sign-in session has since ended is refused.
  app_->db->read([&](Conn& c) { session_ok = repo::computers::session_exists(c, grant->token_hash); });
  if (!session_ok) {
    client.write_all(json_reply(401, "unauthorized", "Sign in required", "需要登录"));
    return;
  }
  auto key_it = h->headers.find("sec-websocket-key");
  if (!header_has_token(h->headers["upgrade"], "websocket") || key_it == h->headers.end() ||
      key_it->second.empty()) {
    client.write_all(json_reply(426, "upgrade_required", "A WebSocket is expected here",
                                "这里需要 WebSocket 连接"));
    return;
  }
  std::string protocol;
  // The binary subprotocol is echoed only when the browser offered it.
  if (header_has_token(h->headers["sec-websocket-protocol"], "binary")) {
    protocol = "Sec-WebSocket-Protocol: binary\r\n";
  }
  auto vnc = manager_->vnc(grant->key);
  std::string why;
  // vnc gives the computer's VNC port (first) and password (second); why explains a failed login
  // in the reply.
  int server = vnc ? vnc_login(vnc->first, vnc->second, why) : -1;
  if (server < 0) {
    client.write_all(json_reply(409, "computer_not_running",
                                "The computer is not running" + (why.empty() ? "" : ": " + why),
                                "这台电脑没有在运行"));
    return;
  }
  if (!client.write_all("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                        "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                        rfb::ws_accept(key_it->second) + "\r\n" + protocol + "\r\n")) {
    close(server);
    return;
  }
  // Paired with viewer_closed at the end; called only once the upgrade has been sent.
  manager_->viewer_opened(grant->key);
  {
    std::lock_guard lock(conns_mu_);
    // The VNC socket is tracked too, so stop's shutdown also wakes this thread's poll.
    conns_.insert(server);
  }

  rfb::WsReader frames;
  // Frames the browser sent together with its request head are kept and handled first.
  frames.feed(rest.data(), rest.size());
  rfb::ClientStream messages;
  // The browser's side of the handshake, answered here: version, then "no
  // authentication" (the proxy already logged in), then its ClientInit goes through.
  enum class Stage { Version, Security, Init, Relay } stage = Stage::Version;
  std::string pending, version;  // client bytes not yet consumed by the handshake
  bool ok = client.write_all(rfb::ws_frame(2, "RFB 003.008\n"));
  // The check time starts 1 s in the past so the first input queries the database. Later answers
  // are cached for 500 ms, so a lease change takes effect within half a second.
  auto last_check = std::chrono::steady_clock::now() - 1s;
  bool allowed = false;
  auto may_type = [&] {
    auto now = std::chrono::steady_clock::now();
    if (now - last_check >= 500ms) {
      allowed = input_allowed(*grant);
      last_check = now;
    }
    return allowed;
  };
  auto from_client = [&](const std::string& data) -> bool {
    pending += data;
    if (stage == Stage::Version) {
      if (pending.size() < 12) return true;
      version = pending.substr(0, 12);
      pending.erase(0, 12);
      // Under 3.3 the server picks the type itself: a 4-byte 1 means None, and no SecurityResult
      // follows. Under 3.7 and 3.8, a list of one type, None, is offered.
      if (version == "RFB 003.003\n") {
        if (!client.write_all(rfb::ws_frame(2, std::string("\0\0\0\x01", 4)))) return false;
        stage = Stage::Init;
      } else if (version == "RFB 003.007\n" || version == "RFB 003.008\n") {
        if (!client.write_all(rfb::ws_frame(2, std::string("\x01\x01", 2)))) return false;
        stage = Stage::Security;
      } else {
        return false;
      }
    }
    if (stage == Stage::Security) {
      if (pending.empty()) return true;
      // The browser must choose None (1); any other choice ends the connection.
      if (pending[0] != 1) return false;
      pending.erase(0, 1);
      // Only 3.8 sends a SecurityResult after None; 3.7 goes straight to ClientInit.
      if (version == "RFB 003.008\n" && !client.write_all(rfb::ws_frame(2, std::string(4, '\0')))) {
        return false;
      }
      stage = Stage::Init;
    }
    if (stage == Stage::Init) {
      if (pending.empty()) return true;
      // ClientInit is one byte, the shared flag. The real server has waited for it since
      // vnc_login, and its ServerInit reply goes through the relay loop.
      if (!send_all(server, pending.substr(0, 1))) return false;
      pending.erase(0, 1);
      stage = Stage::Relay;
    }
    // From here on, client bytes are cut into whole RFB messages; input messages are dropped while
    // may_type is false, and everything else is forwarded.
    messages.feed(pending);
    pending.clear();
    std::string out;
    while (auto m = messages.next()) {
      if (m->kind == rfb::Kind::Input && !may_type()) continue;
      out += m->bytes;
    }
    if (!messages.error().empty()) return false;
    return out.empty() || send_all(server, out);
  };
  std::string message;  // a fragmented message being assembled
  // Close (8) echoes the status code and ends. Ping (9) gets a pong (10), a pong is ignored, and
  // text (1) ends the connection. Binary and continuation payloads build up until fin.
  auto drain_frames = [&]() -> bool {
    while (auto f = frames.next()) {
      switch (f->opcode) {
        case 8:
          client.write_all(rfb::ws_frame(8, f->payload.substr(0, 2)));
          return false;
        case 9:
          if (!client.write_all(rfb::ws_frame(10, f->payload))) return false;
          break;
        case 10:
          break;
        case 1:  // text (the old base64 form) is not spoken here
          return false;
        default:
          message += f->payload;
          // 4u << 20 is 4194304 bytes, the limit for one message.
          if (message.size() > (4u << 20)) return false;
          if (f->fin) {
            if (!from_client(message)) return false;
            message.clear();
          }
      }
    }
    return frames.error().empty();
  };
  ok = ok && drain_frames();
  while (ok && !quit_) {
    pollfd p[2] = {{fd, POLLIN, 0}, {server, POLLIN, 0}};
    // While TLS has buffered bytes, poll is skipped and only the client side is read this turn,
    // since p[1].revents stays zero.
    int r = client.buffered() ? 1 : poll(p, 2, 1000);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    if (client.buffered() || (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = client.read_some(buf, sizeof buf);
      if (n <= 0) break;
      frames.feed(buf, static_cast<size_t>(n));
      if (!drain_frames()) break;
    }
    if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::recv(server, buf, sizeof buf, 0);
      if (n <= 0) break;
      // Each chunk read from the VNC server is sent as its own binary frame.
      if (!client.write_all(rfb::ws_frame(2, std::string(buf, static_cast<size_t>(n))))) break;
    }
  }
  {
    std::lock_guard lock(conns_mu_);
    conns_.erase(server);
  }
  close(server);
  manager_->viewer_closed(grant->key);
}

}  // namespace morvex::service::computer
