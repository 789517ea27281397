// A local HTTPS server for the transport tests: a root and a certificate for
// morvex.test / www.morvex.test / api.morvex.test generated per run, and
// cpp-httplib serving a few routes on 127.0.0.1 at a free port.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace morvex::transport::testing {

// Generates a throwaway PKI in a fresh temporary directory: a self-signed root, plus a leaf for
// the three test names signed by it. root_pem holds the root's PEM text for a client to trust,
// while cert() and key() give the leaf file paths for the server. The directory and every file in
// it are removed when the object is destroyed.
struct TestPki {
  std::filesystem::path dir;
  std::string root_pem;

  TestPki() {
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array, not a string
    // literal.
    char tmpl[] = "/tmp/morvex-transport-pki-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
    std::ofstream(dir / "leaf.ext")
        << "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
           "extendedKeyUsage=serverAuth\n"
           "subjectAltName=DNS:morvex.test,DNS:www.morvex.test,DNS:api.morvex.test\n";
    std::string d = dir.string();
    // The three openssl steps run inside the directory chained with &&, so a failure at any step
    // makes system return nonzero. Their output is discarded, which leaves the exception below as
    // the only signal.
    std::string script =
        "cd '" + d + "' && " +
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
        "-subj '/CN=Morvex transport test root' -keyout root-key.pem -out root.pem "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign "
        ">/dev/null 2>&1 && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=morvex.test "
        "-keyout leaf-key.pem -out leaf.csr >/dev/null 2>&1 && "
        "openssl x509 -req -in leaf.csr -CA root.pem -CAkey root-key.pem -CAcreateserial "
        "-days 2 -extfile leaf.ext -out leaf.pem >/dev/null 2>&1";
    if (std::system(script.c_str()) != 0) throw std::runtime_error("openssl failed");
    std::ifstream in(dir / "root.pem");
    std::stringstream ss;
    ss << in.rdbuf();
    root_pem = ss.str();
  }
  // The error_code overload keeps remove_all from throwing inside a destructor.
  ~TestPki() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string cert() const { return (dir / "leaf.pem").string(); }
  std::string key() const { return (dir / "leaf-key.pem").string(); }
};

class TestServer {
 public:
  explicit TestServer(const TestPki& pki) : TestServer(pki.cert(), pki.key()) {}
  TestServer(const std::string& cert, const std::string& key) : server_(cert.c_str(), key.c_str()) {
    server_.set_tcp_nodelay(true);
    routes();
    // Binding before listening yields the port at once, so base() is usable as soon as the
    // constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("bind failed");
    // The wait loop after starting the thread holds the constructor until listen has begun, so the
    // first request doesn't race the server's start.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // released_ is set and waiters woken before stop(). Handlers blocked in /hang or /slow then
  // return at once rather than at their 20 s or 10 s limits, and join can finish.
  ~TestServer() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string base(const std::string& host = "morvex.test") const {
    return "https://" + host + ":" + std::to_string(port_);
  }
  // How many requests of /slow must be waiting at once before any is answered.
  void expect_concurrent(int n) { slow_target_ = n; }
  // Client ports seen by /port, one per connection the server accepted.
  std::vector<int> ports() {
    std::lock_guard lock(mutex_);
    return ports_;
  }
  // /words streams that ended because the client went away.
  int streams_closed_by_client() const { return closed_by_client_.load(); }

 private:
  void routes() {
    server_.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello", "text/plain");
    });
    // Replies with whatever status the path carries, e.g. /status/299 answers 299 with body s.
    server_.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("s", "text/plain");
    });
    server_.Get("/headers", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Good", "yes");
      res.set_header("X-Bad", "caf\xc3\xa9");
      res.set_header("X-Also", "fine");
      res.set_content("", "text/plain");
    });
    // Each hop counts down. /redirect/3 sends 302 to /redirect/2, then /redirect/1, then
    // /redirect/0, which answers 200 with landed, so /redirect/n takes n redirects.
    server_.Get(R"(/redirect/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      if (n == 0) return res.set_content("landed", "text/plain");
      res.status = 302;
      res.set_header("Location", "/redirect/" + std::to_string(n - 1));
    });
    server_.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      std::string body(std::stoul(req.matches[1]), '\0');
      // Byte i is i mod 251, so a client can check any position, e.g. byte 300 holds 49.
      for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 251);
      res.set_content(body, "application/octet-stream");
    });
    // 303 from a POST, and a 307 to another host of the domain.
    server_.Post("/see-other", [](const httplib::Request&, httplib::Response& res) {
      res.status = 303;
      res.set_header("Location", "/echo");
    });
    server_.Get("/cross", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 307;
      res.set_header("Location", base("www.morvex.test") + "/echo");
    });
    server_.Get("/same", [](const httplib::Request&, httplib::Response& res) {
      res.status = 307;
      res.set_header("Location", "/echo");
    });
    // Redirects the transport must not follow.
    server_.Get(R"(/bad-location/(\w+))", [](const httplib::Request& req, httplib::Response& res) {
      // The three targets are a non-https scheme, a host with an escaped space, and a port above
      // 65535. A kind not in the map makes at() throw std::out_of_range.
      static const std::map<std::string, std::string> targets = {
          {"scheme", "ftp://morvex.test/file"},
          {"host", "https://exa%20mple.com/"},
          {"port", "https://morvex.test:99999/"},
      };
      res.status = 302;
      res.set_header("Location", targets.at(req.matches[1]));
    });
    // Reports what the server received: method, body length and text, the Content-Length and
    // Accept values, how many Accept and X-Dup headers came, and Authorization. Tests use it to
    // see defaults, duplicates and dropped credentials.
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
      std::string out = "{\"method\":\"" + req.method +
                        "\",\"length\":" + std::to_string(req.body.size()) +
                        ",\"content_length\":\"" + req.get_header_value("Content-Length") +
                        "\",\"accept\":\"" + req.get_header_value("Accept") +
                        "\",\"accepts\":" + std::to_string(req.get_header_value_count("Accept")) +
                        ",\"authorization\":\"" + req.get_header_value("Authorization") +
                        "\",\"x_dup\":" + std::to_string(req.get_header_value_count("X-Dup")) +
                        ",\"body\":\"" + req.body + "\"}";
      res.set_content(out, "application/json");
    };
    server_.Get("/echo", echo);
    server_.Post("/echo", echo);
    server_.Put("/echo", echo);
    server_.Patch("/echo", echo);
    server_.Delete("/echo", echo);
    server_.Get("/port", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        // remote_port is the client's source port, so two calls on separate connections record two
        // different values.
        ports_.push_back(req.remote_port);
      }
      res.set_content(std::to_string(req.remote_port), "text/plain");
    });
    // One word every 100 ms, as a streamed reply; notes a client that left early.
    server_.Get(R"(/words/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      res.set_chunked_content_provider(
          "text/plain", [this, n, i = 0](size_t, httplib::DataSink& sink) mutable {
            if (i == n) {
              sink.done();
              return true;
            }
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::string word = "w" + std::to_string(i++) + " ";
            // An unwritable sink or a failed write means the client went away. Returning false
            // ends the stream after the count is raised.
            if (!sink.is_writable() || !sink.write(word.data(), word.size())) {
              ++closed_by_client_;
              return false;
            }
            return true;
          });
    });
    // Headers, then nothing until the server stops or the client leaves.
    server_.Get("/hang", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
        std::unique_lock lock(mutex_);
        // Waits until the destructor sets released_, capped at 20 s, and only then ends the
        // chunked body.
        cv_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
        sink.done();
        return true;
      });
    });
    // Announces nearly 4 GiB and sends five bytes.
    server_.Get("/announce-huge", [](const httplib::Request&, httplib::Response& res) {
      // (1 << 32) - 1 is 4294967295 bytes announced as the length. The provider writes five bytes
      // at offset 0 and returns false for any later offset, cutting the reply short.
      res.set_content_provider(
          (size_t{1} << 32) - 1, "application/octet-stream",
          [](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset > 0) return false;
            sink.write("hello", 5);
            return true;
          });
    });
    server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      // Each /slow request counts itself and wakes the others, then all wait until the count
      // reaches slow_target_ or the server is released. With a target of 6, the first five block
      // until the sixth arrives and all answer together. A request still waiting after 10 s
      // answers alone.
      std::unique_lock lock(mutex_);
      ++slow_waiting_;
      cv_.notify_all();
      bool all = cv_.wait_for(lock, std::chrono::seconds(10),
                              [this] { return released_ || slow_waiting_ >= slow_target_; });
      res.set_content(all ? "together" : "alone", "text/plain");
    });
  }

  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  // Counts /slow requests over the whole server life; it is only ever incremented.
  int slow_waiting_ = 0;
  std::vector<int> ports_;
  std::atomic<int> closed_by_client_{0};
  // Atomic because tests write it without the mutex while handlers read it inside the wait
  // predicate.
  std::atomic<int> slow_target_{1};
  bool released_ = false;
};

}  // namespace morvex::transport::testing
