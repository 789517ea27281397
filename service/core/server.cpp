/*
 * Runs the service's HTTP and HTTPS listeners and sends every request through one dispatcher.
 * Listeners::start binds each enabled server, and install points all methods at dispatch with
 * shared socket, thread and error settings. Listening threads start only after every bind has
 * succeeded. dispatch checks the Host name, answers CORS preflights, strips the optional API
 * prefix and matches the route table, falling back to serve_app_file for app pages. It then
 * resolves a bearer session through session_for's generation-keyed cache, checks text and the
 * request contract, runs the handler and turns any exception into a JSON error.
 */
#include "core/server.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "contract/check.h"
#include "core/devices.h"
#include "core/ids.h"

namespace morvex::service {

namespace fs = std::filesystem;

namespace {

// API routes are also reached under this prefix; dispatch strips it and then accepts only /v1/ and
// /health paths behind it.
const std::string kApiPrefix = "/api/morvex-bot";

bool allowed_origin(const std::string& origin) {
  if (origin == "morvex-bot-app://app") return true;
  // The app served by a development server on this machine.
  for (const char* p :
       {"http://localhost:", "http://127.0.0.1:", "https://localhost:", "https://127.0.0.1:"}) {
    if (origin.rfind(p, 0) == 0) return true;
  }
  return false;
}

// Content type by the extension with its dot, matched exactly and case-sensitively, so ".PNG"
// falls back to application/octet-stream.
std::string mime_for(const std::string& ext) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
      {".wasm", "application/wasm"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"}};
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

// The whole file as bytes, or nothing when it cannot be opened.
std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void json_error(httplib::Response& res, int status, const std::string& code,
                const std::string& message, const std::string& message_zh,
                nlohmann::json extra = nlohmann::json::object()) {
  // These three fields are written last, so they overwrite any keys of the same name in extra.
  extra["error"] = code;
  extra["message"] = message;
  extra["messageZh"] = message_zh;
  res.status = status;
  // Paths and names may hold bytes that are not UTF-8; they must not break the reply.
  res.set_content(extra.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json; charset=utf-8");
}

// Forgets a streamed body a handler had set up before it failed.
void drop_provider(httplib::Response& res) {
  // Clearing these makes the reply send the JSON error body set next instead of the streamed body.
  res.content_provider_ = nullptr;
  res.content_length_ = 0;
  res.is_chunked_content_provider_ = false;
}

// A 500 that shows the caller only a request id; the detail goes to the log.
void internal_error(const httplib::Request& req, httplib::Response& res,
                    const std::string& detail) {
  // The same id goes to the log line and to the reply, so a user's report can be matched with the
  // logged detail.
  std::string id = new_request_id();
  std::cerr << "morvex-bot-service: request " << id << " " << req.method << " " << req.path
            << " failed: " << detail << std::endl;
  // Removes a Content-Type the handler already set, so only the JSON type set by json_error
  // remains.
  res.headers.erase("Content-Type");
  json_error(res, 500, "internal", "Something went wrong on the service (request " + id + ").",
             "服务出错了（请求 " + id + "）。", {{"requestId", id}});
}

std::string origin_of(const httplib::Request& req) {
  std::string host = req.get_header_value("Host");
  if (host.empty()) host = "127.0.0.1";
  return std::string(req.ssl ? "https://" : "http://") + host;
}

}  // namespace

void serve_app_file(const App& app, const std::string& origin, const std::string& path,
                    httplib::Response& res) {
  fs::path root = app.options.ui_dir;
  std::string rel = path;
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  // Leading slashes were stripped above because root / "/x" would replace root entirely; a path
  // holding a NUL byte is answered as not found.
  if (rel.find('\0') != std::string::npos) {
    json_error(res, 404, "not_found", "No such file", "找不到文件");
    return;
  }
  // No way out of the app folder: reject parent segments outright.
  for (const auto& part : fs::path(rel)) {
    // Checked per segment, so "a/../b" is refused while a name like "a..b" passes.
    if (part == "..") {
      json_error(res, 404, "not_found", "No such file", "找不到文件");
      return;
    }
  }
  // An empty path, the site root, serves index.html.
  fs::path file = rel.empty() ? root / "index.html" : root / rel;
  std::error_code ec;
  bool is_file = fs::is_regular_file(file, ec);
  // Example: "/settings" has no extension and gets index.html for the app to route; "/x.js" gets a
  // 404; a missing "/page.html" also gets index.html.
  if (!is_file) {
    // App routes ("/settings") get the app; a missing asset ("/x.js") a 404.
    if (fs::path(rel).has_extension() && fs::path(rel).extension() != ".html") {
      json_error(res, 404, "not_found", "No such file: /" + rel, "找不到文件：/" + rel);
      return;
    }
    file = root / "index.html";
  }
  auto body = read_file(file);
  if (!body) {
    // A 503 page rather than a 404 JSON reply, because the file that cannot be read is the app
    // folder's index.html or the requested file itself.
    res.status = 503;
    res.set_content(
        "<!doctype html><meta charset=utf-8><title>Morvex Bot</title><p>The app is not built "
        "yet. Run <code>npm run build</code> (or start the service with <code>--ui DIR</code>).",
        "text/html; charset=utf-8");
    return;
  }
  // Any file named index.html, in any folder, gets the injected script and is never cached.
  if (file.filename() == "index.html") {
    // The page calls the service that served it.
    std::string inject =
        "<script>window.__MORVEX_BOT_API__=" + nlohmann::json(origin).dump() + ";</script>";
    // Inserted before the first <script so the value is set before the page's scripts run; failing
    // that, before </head>, else at the very start.
    auto at = body->find("<script");
    if (at == std::string::npos) at = body->find("</head>");
    if (at == std::string::npos) at = 0;
    body->insert(at, inject);
    res.set_header("Cache-Control", "no-store");
    res.set_content(*body, "text/html; charset=utf-8");
    return;
  }
  // Only files under assets/ are cached for a year; every other file must be revalidated.
  res.set_header("Cache-Control",
                 rel.rfind("assets/", 0) == 0 ? "public, max-age=31536000" : "no-cache");
  res.set_content(*body, mime_for(file.extension().string()));
}

Listeners::~Listeners() { stop(); }

// Both servers are told to stop before any join, since a listening thread returns only once its
// server stops; listeners never created are skipped. The destructor runs this too.
void Listeners::stop() {
  if (http_) http_->stop();
  if (https_) https_->stop();
  if (http_thread_.joinable()) http_thread_.join();
  if (https_thread_.joinable()) https_thread_.join();
}

std::string Listeners::http_url() const {
  if (!http_) return "";
  return "http://" +
         (http_host_.find(':') != std::string::npos ? "[" + http_host_ + "]" : http_host_) + ":" +
         std::to_string(http_port_);
}

std::string Listeners::https_url() const {
  // Same form as http_url, for the HTTPS listener.
  if (!https_) return "";
  return "https://" +
         (https_host_.find(':') != std::string::npos ? "[" + https_host_ + "]" : https_host_) +
         ":" + std::to_string(https_port_);
}

// A page on another site whose name was pointed at 127.0.0.1 (DNS rebinding) sends its
// own name as Host; a loopback-only service answers only to loopback names.
bool loopback_host(const std::string& host_header) {
  std::string host = host_header;
  // Drops the port: "[::1]:8080" gives "::1", and "localhost:8080" gives "localhost". An empty
  // Host counts as loopback.
  if (!host.empty() && host.front() == '[') {
    auto end = host.find(']');
    host = end == std::string::npos ? host : host.substr(1, end - 1);
  } else if (auto colon = host.rfind(':'); colon != std::string::npos) {
    host = host.substr(0, colon);
  }
  return host.empty() || is_loopback(host);
}

void Listeners::dispatch(const httplib::Request& req, httplib::Response& res) {
  // Checked first, so a request for a non-loopback name gets no CORS headers and reaches no route.
  if (!app_->options.allow_remote && !loopback_host(req.get_header_value("Host"))) {
    json_error(res, 421, "misdirected_request", "This service answers only on this computer.",
               "此服务只在本机上应答。");
    return;
  }
  std::string origin_header = req.get_header_value("Origin");
  // Only allowed origins are echoed back, with Vary so a cache keeps replies apart per origin.
  if (!origin_header.empty() && allowed_origin(origin_header)) {
    res.set_header("Access-Control-Allow-Origin", origin_header);
    res.set_header("Access-Control-Allow-Credentials", "true");
    res.set_header("Vary", "Origin");
  }
  // Preflights end here for any path, before routing and sign-in.
  if (req.method == "OPTIONS") {
    res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    res.set_header("Access-Control-Allow-Headers",
                   "Authorization, Content-Type, Accept, X-Morvex-Device, X-Morvex-Device-Name, "
                   "X-Morvex-Platform, X-Morvex-Surface, X-Morvex-Engine, X-Morvex-Version");
    res.set_header("Access-Control-Max-Age", "600");
    res.status = 204;
    return;
  }
  std::string path = req.path;
  bool prefixed = false;
  // Example: "/api/morvex-bot/v1/runs" becomes "/v1/runs"; "/api/morvex-bot" alone lacks the
  // trailing slash and stays unchanged.
  if (path.rfind(kApiPrefix + "/", 0) == 0) {
    path = path.substr(kApiPrefix.size());
    prefixed = true;
  }
  bool api = path.rfind("/v1/", 0) == 0 || path == "/health";
  // HEAD is matched as GET, so every GET route also answers HEAD.
  std::string method = req.method == "HEAD" ? "GET" : req.method;
  Match m = routes_.match(method, path);
  if (m.route && prefixed && !api) m.route = nullptr;  // only the API repeats under the prefix
  if (!m.route) {
    // Unmatched GETs outside the API get the app's files. Everything else gets 405 when the path
    // exists under another method, otherwise 404.
    if (!api && !prefixed && method == "GET") {
      serve_app_file(*app_, origin_of(req), path, res);
      return;
    }
    if (m.path_known) {
      json_error(res, 405, "method_not_allowed", req.method + " is not allowed on " + path,
                 "此路径不支持 " + req.method);
    } else {
      json_error(res, 404, "not_found", "No route for " + req.method + " " + path,
                 "没有这个接口：" + req.method + " " + path);
    }
    return;
  }
  Ctx ctx{*app_, req, res, m.params, std::nullopt};
  if (m.route->access != Access::Public) {
    std::string auth = req.get_header_value("Authorization");
    std::string token;
    // Only the exact, case-sensitive "Bearer " scheme is read; trailing spaces are trimmed, and an
    // empty token skips the lookup.
    if (auth.rfind("Bearer ", 0) == 0) token = auth.substr(7);
    while (!token.empty() && token.back() == ' ') token.pop_back();
    if (!token.empty()) ctx.session = session_for(token);
    // The 401 carries a login URL on the same origin and a "login" action so the client can start
    // sign-in.
    if (!ctx.session) {
      json_error(res, 401, "unauthorized", "Sign in required", "需要登录",
                 {{"loginUrl", origin_of(req) + "/v1/auth/native-start?next=%2F"},
                  {"actions", nlohmann::json::array({"login"})}});
      return;
    }
    // Noted only once a session is found, and before the owner check, so refused owner-only calls
    // are noted as well.
    devices::note_request(*app_, *ctx.session, req);
    if (m.route->access == Access::Owner && ctx.session->role != "owner") {
      json_error(res, 403, "forbidden", "Only the workspace owner can do this.",
                 "只有工作区所有者可以这样做。");
      return;
    }
  }
  // Path and query values reach SQL as text: refuse the ones no backend can hold.
  for (const auto& [name, value] : m.params) {
    // Path parameters are checked before query pairs, and the first bad value decides the reply.
    if (!storable_text(value)) {
      json_error(res, 400, "bad_request", "`" + name + "` is not valid text",
                 "字段 `" + name + "` 不是有效的文本", {{"field", name}});
      return;
    }
  }
  for (const auto& [name, value] : req.params) {
    if (!storable_text(name) || !storable_text(value)) {
      // When the key itself is not valid text it cannot be echoed, so the reply names "query"
      // instead.
      std::string field = storable_text(name) ? name : "query";
      json_error(res, 400, "bad_request", "`" + field + "` is not valid text",
                 "字段 `" + field + "` 不是有效的文本", {{"field", field}});
      return;
    }
  }
  // Bodies that break the contract (types, required fields, enums, limits) stop here.
  if (!contract::admit_request(m.route->method, m.route->pattern, req, res)) return;
  // Whatever a handler throws ends as a reply: a deliberate error as it is, anything
  // else as a 500 that carries only a request id.
  try {
    m.route->handler(ctx);
  } catch (const HttpError& e) {
    // Anything the handler set up for streaming is dropped before the error body replaces it.
    drop_provider(res);
    json_error(res, e.status, e.code, e.message, e.message_zh, e.extra);
  } catch (const std::exception& e) {
    drop_provider(res);
    internal_error(req, res, e.what());
  } catch (...) {
    drop_provider(res);
    internal_error(req, res, "unknown exception");
  }
  // A handler that never set a status leaves -1, which becomes 200.
  if (res.status == -1) res.status = 200;
}

std::optional<Session> Listeners::session_for(const std::string& token) {
  // The cache and the query both use the token's SHA-256 hex, so the raw token is neither stored
  // here nor sent to the database.
  std::string hash = sha256_hex(token);
  uint64_t gen = app_->db->generation();
  {
    std::lock_guard lock(sessions_mu_);
    // Entries belong to one database generation; once the generation moves on, all entries are
    // dropped and looked up again.
    if (sessions_generation_ != gen) {
      sessions_.clear();
      sessions_generation_ = gen;
    }
    auto it = sessions_.find(hash);
    if (it != sessions_.end()) return it->second;
  }
  std::optional<Session> found;
  auto ok = app_->db->read([&](Conn& c) {
    auto r = c.one(
        "SELECT t.user_id, u.role, t.source FROM tokens t JOIN users u ON u.id = t.user_id "
        "WHERE t.hash = ?",
        {hash});
    // Guest tokens count only while the service hands out guest sessions.
    if (r && ((*r)[1].s != "guest" || app_->options.allow_guests)) {
      found = Session{(*r)[0].s, (*r)[1].s, (*r)[2].s, hash};
    }
  });
  // A failed read returns no session and caches nothing, so the next request tries again.
  if (!ok) return std::nullopt;
  std::lock_guard lock(sessions_mu_);
  // Remember only answers read at the current generation, and never too many.
  if (sessions_generation_ == gen && app_->db->generation() == gen && sessions_.size() < 10000) {
    sessions_[hash] = found;
  }
  return found;
}

void Listeners::install(httplib::Server& s) {
  // The library's default here is SO_REUSEPORT alone: a second service could then
  // listen on the same port beside this one and take half its connections, and the
  // connections this one closed would keep other programs off the port for a minute
  // after it stops. A server's usual SO_REUSEADDR instead, and a listening socket the
  // programs the service starts do not inherit.
  s.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    fcntl(sock, F_SETFD, FD_CLOEXEC);
  });
  // Each server gets its own pool of 64 worker threads.
  s.new_task_queue = [] { return new httplib::ThreadPool(64); };
  s.set_tcp_nodelay(true);
  // One connection may serve up to 10000 requests and is closed after 10 idle seconds.
  s.set_keep_alive_max_count(10000);
  s.set_keep_alive_timeout(10);
  // Larger bodies are refused by the library before dispatch; the error handler below turns that
  // into a JSON 413.
  s.set_payload_max_length(app_->options.max_body);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    dispatch(req, res);
  };
  // Every method and path goes to dispatch, which does its own routing; the library answers HEAD
  // through the Get handler.
  s.Get(".*", handler);
  s.Post(".*", handler);
  s.Put(".*", handler);
  s.Patch(".*", handler);
  s.Delete(".*", handler);
  s.Options(".*", handler);
  // Reached only by exceptions that escape dispatch's own catches; it logs them and answers with
  // the same request-id 500.
  s.set_exception_handler(
      [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unexpected failure";
        try {
          if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        internal_error(req, res, what);
      });
  size_t limit = app_->options.max_body;
  s.set_error_handler([limit](const httplib::Request& req, httplib::Response& res) {
    // Failures raised before routing (413) still tell the app's own fetch what happened.
    std::string origin = req.get_header_value("Origin");
    if (!origin.empty() && allowed_origin(origin) &&
        !res.has_header("Access-Control-Allow-Origin")) {
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Access-Control-Allow-Credentials", "true");
      res.set_header("Vary", "Origin");
    }
    // A reply that already has a body is left as it is; only empty error replies get a JSON body.
    if (!res.body.empty()) return;
    if (res.status == 413) {
      json_error(res, 413, "payload_too_large",
                 "The request body is larger than " + std::to_string(limit) + " bytes.",
                 "请求内容超过 " + std::to_string(limit) + " 字节。");
    } else if (res.status == 404) {
      json_error(res, 404, "not_found", "No route for " + req.method + " " + req.path,
                 "没有这个接口：" + req.method + " " + req.path);
    } else if (res.status >= 500) {
      internal_error(req, res, "status " + std::to_string(res.status) + " before routing");
    } else if (res.status >= 400) {
      json_error(res, res.status, "bad_request",
                 "Request failed with status " + std::to_string(res.status),
                 "请求失败，状态 " + std::to_string(res.status));
    }
  });
  // Unless quiet is set, each request is logged as method, path and status.
  if (!app_->options.quiet) {
    s.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::cerr << req.method << " " << req.path << " " << res.status << "\n";
    });
  }
}

Result<std::unique_ptr<Listeners>> Listeners::start(App& app, RouteTable routes) {
  std::unique_ptr<Listeners> l(new Listeners());
  l->app_ = &app;
  l->routes_ = std::move(routes);
  const Options& o = app.options;
  auto bind = [&](httplib::Server& s, const std::string& text, std::string& host,
                  int& port) -> std::optional<std::string> {
    auto a = parse_address(text);
    if (!a) return a.error();
    // Without allow_remote, only loopback addresses may be bound, matching the Host check in
    // dispatch.
    if (!o.allow_remote && !is_loopback(a->host)) {
      return "refusing to listen on " + a->host + " (loopback only; pass --allow-remote)";
    }
    host = a->host;
    // Port 0 asks for any free port; the one chosen is stored so http_url and https_url report it.
    if (a->port == 0) {
      port = s.bind_to_any_port(host);
      if (port < 0) return "cannot listen on " + text;
    } else {
      if (!s.bind_to_port(host, a->port)) return "cannot listen on " + text + " (port in use?)";
      port = a->port;
    }
    return std::nullopt;
  };
  if (o.http != "off") {
    l->http_ = std::make_unique<httplib::Server>();
    l->install(*l->http_);
    // Each server is configured before it binds. A failure returns at once, and the partly built
    // listeners are destroyed with no thread started.
    if (auto e = bind(*l->http_, o.http, l->http_host_, l->http_port_)) return fail(*e);
  }
  if (o.https != "off") {
    std::error_code ec;
    bool have = fs::exists(o.tls_cert, ec) && fs::exists(o.tls_key, ec);
    // Missing certificate files turn HTTPS off with a warning, unless HTTPS was asked for
    // explicitly, in which case start fails.
    if (!have) {
      if (o.https_explicit) return fail("HTTPS needs --tls-cert and --tls-key files");
      std::cerr << "morvex-bot-service: no certificate at " << o.tls_cert
                << "; HTTPS is off (build the local_pki target)\n";
    } else {
      l->https_ = std::make_unique<httplib::SSLServer>(o.tls_cert.c_str(), o.tls_key.c_str());
      if (!l->https_->is_valid()) return fail("cannot load the TLS certificate or key");
      l->install(*l->https_);
      if (auto e = bind(*l->https_, o.https, l->https_host_, l->https_port_)) return fail(*e);
    }
  }
  // At least one listener must be on.
  if (!l->http_ && !l->https_) return fail("both listeners are off");
  // Threads start only here, after every bind has succeeded, so a start that fails never leaves a
  // listener running.
  if (l->http_) l->http_thread_ = std::thread([s = l->http_.get()] { s->listen_after_bind(); });
  if (l->https_) l->https_thread_ = std::thread([s = l->https_.get()] { s->listen_after_bind(); });
  return l;
}

}  // namespace morvex::service
