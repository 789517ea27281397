/*
 * Receives mail over SMTP. start checks the --smtp option, binds the listening socket and runs
 * accept_loop on its own thread. Each accepted connection gets a detached thread running serve.
 * serve splits the byte stream into lines for an SmtpSession, whose recipient check and delivery
 * go to accepts_recipient and deliver. open_ is guarded by mu_, and done_ is signalled as each
 * connection ends. stop closes the listener, joins the acceptor, shuts down open connections and
 * waits up to five seconds.
 */
#include "core/mail/smtp_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <iostream>

#include "core/app.h"
#include "core/mail/intake.h"

namespace morvex::service::mail {

namespace {

// Connections past this count get a 421 reply instead of a session.
constexpr int kMaxConnections = 32;
constexpr int kIdleMs = 60 * 1000;

// Loops over partial sends. MSG_NOSIGNAL turns a closed peer into a failed send instead of
// SIGPIPE.
bool send_all(int fd, const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

Result<std::unique_ptr<SmtpServer>> SmtpServer::start(App& app) {
  const Options& o = app.options;
  // "off" succeeds with a null server, meaning mail intake is disabled.
  if (o.smtp == "off") return std::unique_ptr<SmtpServer>();
  auto addr = parse_address(o.smtp);
  if (!addr) return fail("--smtp: " + addr.error());
  if (!is_loopback(addr->host) && !o.allow_remote) {
    return fail("--smtp " + o.smtp + " is not a loopback address (add --allow-remote)");
  }
  std::unique_ptr<SmtpServer> s(new SmtpServer(app));
  s->limits_.max_message = o.mail_max_bytes;
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  std::string port = std::to_string(addr->port);
  // Only the first resolved address is used.
  if (getaddrinfo(addr->host.c_str(), port.c_str(), &hints, &res) != 0 || !res) {
    return fail("--smtp: cannot resolve " + addr->host);
  }
  int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  bool bound = fd >= 0 && ::bind(fd, res->ai_addr, res->ai_addrlen) == 0 && ::listen(fd, 64) == 0;
  // errno is saved before freeaddrinfo and close can change it.
  int err = errno;
  freeaddrinfo(res);
  if (!bound) {
    if (fd >= 0) ::close(fd);
    std::string why = "cannot listen for mail on " + o.smtp + ": " + std::strerror(err);
    // A bind failure is fatal only when the address was given explicitly; otherwise the service
    // warns and runs without mail.
    if (o.smtp_explicit) return fail(why);
    std::cerr << "morvex-bot-service: " << why << "; mail intake is off" << std::endl;
    return std::unique_ptr<SmtpServer>();
  }
  sockaddr_storage bound_addr{};
  socklen_t len = sizeof bound_addr;
  // Reads back the real port, which the kernel chooses when port 0 is configured.
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound_addr), &len);
  s->port_ = ntohs(bound_addr.ss_family == AF_INET6
                       ? reinterpret_cast<sockaddr_in6*>(&bound_addr)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&bound_addr)->sin_port);
  s->host_ = addr->host;
  s->listen_fd_ = fd;
  // The thread keeps a raw pointer; the destructor calls stop, which joins the thread before the
  // server goes away.
  s->acceptor_ = std::thread([p = s.get()] { p->accept_loop(); });
  return s;
}

SmtpServer::~SmtpServer() { stop(); }

std::string SmtpServer::url() const {
  if (listen_fd_ < 0) return "";
  bool v6 = host_.find(':') != std::string::npos;
  return "smtp://" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

void SmtpServer::stop() {
  // exchange makes repeat calls, such as the destructor after an explicit stop, do nothing.
  if (stopping_.exchange(true)) return;
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  // Joining before closing keeps the acceptor from using a closed descriptor number.
  if (acceptor_.joinable()) acceptor_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  std::unique_lock lock(mu_);
  // Shutting down the sockets wakes each serve thread from poll or recv so it can finish.
  for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  done_.wait_for(lock, std::chrono::seconds(5), [this] { return open_.empty(); });
}

void SmtpServer::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 500 ms timeout rechecks stopping_ at least twice a second.
    if (::poll(&p, 1, 500) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (active_ >= kMaxConnections) {
      send_all(fd, "421 4.3.2 Too many connections, try later\r\n");
      ::close(fd);
      continue;
    }
    // The fd is registered and counted under mu_ before its thread starts, so stop can see it.
    std::lock_guard lock(mu_);
    open_.insert(fd);
    ++active_;
    std::thread([this, fd] { serve(fd); }).detach();
  }
}

// Sends the greeting, then feeds complete lines to the session. Lines split at LF, with a trailing
// CR removed. A line longer than line_limit() - 2 (room for CRLF) is cut and flagged too_long.
// Replies to all lines from one recv go out in one send. Once the session closes, any lines still
// buffered are ignored.
void SmtpServer::serve(int fd) {
  SmtpSession session(
      "morvex-bot.local", limits_,
      [this](const std::string& rcpt) { return accepts_recipient(app_, rcpt); },
      [this](const Envelope& env, const std::string& data, bool truncated) {
        return deliver(app_, env, data, truncated);
      });
  std::string buf, line;
  bool too_long = false;
  bool ok = send_all(fd, session.greeting() + "\r\n");
  char chunk[16384];
  while (ok && !session.closed() && !stopping_) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, kIdleMs);
    if (ready == 0) {
      send_all(fd, "421 4.4.2 Idle too long, closing connection\r\n");
      break;
    }
    if (ready < 0) break;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    std::string replies;
    for (;;) {
      size_t nl = buf.find('\n', start);
      if (nl == std::string::npos) break;
      size_t end = nl > start && buf[nl - 1] == '\r' ? nl - 1 : nl;
      size_t limit = session.line_limit() - 2;
      if (too_long || end - start > limit) {
        line.assign(buf, start, std::min(end - start, limit));
        too_long = true;
      } else {
        line.assign(buf, start, end - start);
      }
      start = nl + 1;
      std::string reply = session.on_line(line, too_long);
      too_long = false;
      if (!reply.empty()) replies += reply + "\r\n";
      if (session.closed()) break;
    }
    buf.erase(0, start);
    // A line still without its end that is already past the limit is cut here; the
    // rest up to its newline is skipped.
    if (buf.size() > session.line_limit()) {
      too_long = true;
      buf.erase(0, buf.size() - 1);
      if (!buf.empty() && buf.back() == '\r') buf.clear();
    }
    if (!replies.empty()) ok = send_all(fd, replies);
  }
  {
    // Closing and erasing together under mu_ keeps stop from shutting down a descriptor number
    // that has been closed and reused.
    std::lock_guard lock(mu_);
    ::close(fd);
    open_.erase(fd);
    --active_;
  }
  // Wakes stop's wait so it can see open_ become empty.
  done_.notify_all();
}

}  // namespace morvex::service::mail
