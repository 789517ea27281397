// The service's SMTP listener: accepts mail for the workspace's addresses and hands
// each finished message to the intake. One thread per connection, a bounded number of
// connections, an idle timeout per read.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "core/mail/smtp_session.h"

namespace morvex::service {
struct App;
}

namespace morvex::service::mail {

class SmtpServer {
 public:
  // Listens on app.options.smtp (nothing when "off"). A failure to bind is an error
  // only when the address was given explicitly; the default port may be busy.
  static Result<std::unique_ptr<SmtpServer>> start(App& app);
  ~SmtpServer();
  void stop();
  // "smtp://127.0.0.1:2525", or "" when not listening.
  std::string url() const;

 private:
  SmtpServer(App& app) : app_(app) {}
  void accept_loop();
  void serve(int fd);

  App& app_;
  int listen_fd_ = -1;
  std::string host_;
  int port_ = 0;
  SmtpLimits limits_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::set<int> open_;
  std::condition_variable done_;
  std::atomic<int> active_{0};
};

}  // namespace morvex::service::mail
