// The viewer's own listener on 127.0.0.1: it serves the noVNC page and its scripts, and
// carries each viewer's WebSocket to the computer's VNC server. The service's HTTP
// server cannot take over a connection for a WebSocket, hence this second listener.
//
// A WebSocket needs a viewer pass (`t`) the service made for one signed-in session; the
// proxy logs in to the VNC server with the computer's password, so the browser never
// sees it. Keys, pointer, clipboard and resize messages reach the computer only while
// the pass's session and device hold the computer's control lease; everything else is
// dropped, whatever the page asks. With a certificate it also speaks TLS on the same
// port (a page served over HTTPS can only open wss:).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "common/result.h"
#include "core/app.h"
#include "core/computer/manager.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace morvex::service::computer {

class ViewerProxy {
 public:
  ~ViewerProxy();
  // Listens on 127.0.0.1 (a free port). `novnc_dir` holds vnc_lite.html.
  static Result<std::unique_ptr<ViewerProxy>> start(App& app, Manager& manager,
                                                   std::string novnc_dir);
  int port() const { return port_; }
  void stop();

  // Where a browser opens the viewer for a pass: the page on this listener, reached by
  // the host name the browser already used for the service.
  std::string page_url(const std::string& host, bool https, const std::string& token,
                       bool view_only) const;

 private:
  void accept_loop();
  void serve(int fd);
  bool input_allowed(const ViewerGrant& g);

  App* app_ = nullptr;
  Manager* manager_ = nullptr;
  std::string novnc_dir_;
  int listen_fd_ = -1;
  int port_ = 0;
  SSL_CTX* tls_ = nullptr;
  std::atomic<bool> quit_{false};
  std::thread accept_thread_;
  std::mutex conns_mu_;
  std::set<int> conns_;
  std::atomic<int> active_{0};
};

}  // namespace morvex::service::computer
