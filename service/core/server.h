// The HTTP and HTTPS listeners: prefix handling, CORS for the desktop document
// origin, sign-in checks, the JSON error replies, and the built app at "/".
#pragma once

#include <httplib.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "common/result.h"
#include "core/app.h"
#include "core/router.h"

namespace morvex::service {

class Listeners {
 public:
  ~Listeners();
  // Binds both listeners as the options say and starts serving.
  static Result<std::unique_ptr<Listeners>> start(App& app, RouteTable routes);
  std::string http_url() const;   // empty when off
  std::string https_url() const;  // empty when off
  void stop();

 private:
  void install(httplib::Server& server);
  void dispatch(const httplib::Request& req, httplib::Response& res);

  std::optional<Session> session_for(const std::string& token);

  App* app_ = nullptr;
  // Token hash → session, valid while the database generation is unchanged.
  std::mutex sessions_mu_;
  uint64_t sessions_generation_ = 0;
  std::unordered_map<std::string, std::optional<Session>> sessions_;
  RouteTable routes_;
  std::unique_ptr<httplib::Server> http_;
  std::unique_ptr<httplib::SSLServer> https_;
  std::string http_host_, https_host_;
  int http_port_ = 0, https_port_ = 0;
  std::thread http_thread_, https_thread_;
};

// The service's answer for a path outside the API: a file of the built app, or
// index.html (with the API base set to the serving origin) for app routes.
void serve_app_file(const App& app, const std::string& origin, const std::string& path,
                    httplib::Response& res);

}  // namespace morvex::service
