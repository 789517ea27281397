// The transport against a real HTTPS server on 127.0.0.1. The server's names
// (morvex.test and its www./api. hosts) are routed to 127.0.0.1 with curl's
// connect-to; the rule itself is the one the build uses, for domain morvex.test.
#include "transport/transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <thread>
#include <nlohmann/json.hpp>

#include "test_server.h"
#include "transport/rule.h"

namespace morvex::transport {
namespace {

using nlohmann::json;
using testing::TestPki;
using testing::TestServer;

TransportConfig test_config(const std::string& root_pem, int port) {
  TransportConfig config;
  config.domain = "morvex.test";
  config.extra_root_pem = root_pem;
  config.connect_to = {"::127.0.0.1:" + std::to_string(port)};
  return config;
}

// Turns the callback API into a blocking call. The promise sits in a shared_ptr, so the callback
// owns a copy and can still be called after this function gives up at 30 s. A timeout returns a
// failure instead of hanging the test.
morvex::Result<std::string> fetch_sync(CloudTransport& transport, CloudFetchRequest req) {
  auto promise = std::make_shared<std::promise<morvex::Result<std::string>>>();
  auto future = promise->get_future();
  transport.fetch(std::move(req),
                  [promise](morvex::Result<std::string> r) { promise->set_value(std::move(r)); });
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    return morvex::fail("test: no answer within 30 s");
  return future.get();
}

CloudFetchRequest get(const std::string& url) {
  CloudFetchRequest req;
  req.method = "GET";
  req.url = url;
  req.connect_timeout_ms = 8000;
  return req;
}

// Rebuilds the body text from the record's array of byte values.
std::string body_text(const json& record) {
  std::string out;
  for (const auto& b : record["body"]) out += static_cast<char>(b.get<int>());
  return out;
}

class TransportTest : public ::testing::Test {
 protected:
  // One PKI and one server serve the whole suite, so openssl runs once. Each test still gets a
  // fresh transport in SetUp.
  static void SetUpTestSuite() {
    pki_ = new TestPki();
    server_ = new TestServer(*pki_);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete pki_;
  }
  void SetUp() override {
    transport_ = std::make_unique<CloudTransport>(test_config(pki_->root_pem, server_->port()));
  }

  // ok and error record a test failure on the wrong outcome but still return, with an empty json
  // or string, so the calling test carries on.
  json ok(CloudFetchRequest req) {
    auto r = fetch_sync(*transport_, std::move(req));
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? json::parse(r.value()) : json();
  }
  std::string error(CloudFetchRequest req) {
    auto r = fetch_sync(*transport_, std::move(req));
    EXPECT_FALSE(r.ok()) << r.value();
    return r.ok() ? "" : r.error();
  }

  static TestPki* pki_;
  static TestServer* server_;
  std::unique_ptr<CloudTransport> transport_;
};
TestPki* TransportTest::pki_ = nullptr;
TestServer* TransportTest::server_ = nullptr;

// Key order is checked on the raw text because nlohmann::json's default object type sorts keys
// when parsed.
TEST_F(TransportTest, ResolvesWithTheRecordInKeyOrder) {
  auto r = fetch_sync(*transport_, get(server_->base() + "/ok"));
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string& text = r.value();
  EXPECT_LT(text.find("\"status\""), text.find("\"statusText\""));
  EXPECT_LT(text.find("\"statusText\""), text.find("\"url\""));
  EXPECT_LT(text.find("\"url\""), text.find("\"headers\""));
  EXPECT_LT(text.find("\"headers\""), text.find("\"body\""));
  json record = json::parse(text);
  EXPECT_EQ(record["status"], 200);
  EXPECT_EQ(record["statusText"], "OK");
  EXPECT_EQ(record["url"], server_->base() + "/ok");
  EXPECT_EQ(body_text(record), "hello");
  // Header names are expected in lower case, as content-type.
  bool has_type = false;
  for (const auto& h : record["headers"])
    has_type |= h[0] == "content-type" && h[1] == "text/plain";
  EXPECT_TRUE(has_type) << record["headers"].dump();
}

// Upper-case letters in the host and an explicit port still pass the rule. The record's url comes
// back with the host lower-cased.
TEST_F(TransportTest, UpperCaseWwwHostWithOwnPortPasses) {
  json record = ok(get("https://WWW.Morvex.TEST:" + std::to_string(server_->port()) + "/ok"));
  EXPECT_EQ(record["status"], 200);
  EXPECT_EQ(record["url"], server_->base("www.morvex.test") + "/ok");
}

TEST_F(TransportTest, ReasonPhraseComesFromTheTable) {
  json not_found = ok(get(server_->base() + "/status/404"));
  EXPECT_EQ(not_found["status"], 404);
  EXPECT_EQ(not_found["statusText"], "Not Found");
  json odd = ok(get(server_->base() + "/status/299"));
  EXPECT_EQ(odd["status"], 299);
  EXPECT_EQ(odd["statusText"], "");
  EXPECT_EQ(ok(get(server_->base() + "/status/503"))["statusText"], "Service Unavailable");
}

// The server sends X-Bad with non-ASCII bytes. That header is left out, the others remain, and
// every name arrives lower-cased.
TEST_F(TransportTest, NonAsciiHeaderValueIsDroppedOthersStay) {
  json record = ok(get(server_->base() + "/headers"));
  std::map<std::string, std::string> seen;
  for (const auto& h : record["headers"]) {
    std::string name = h[0];
    for (char c : name) EXPECT_FALSE(c >= 'A' && c <= 'Z') << name;
    seen[name] = h[1];
  }
  EXPECT_EQ(seen.count("x-bad"), 0u) << record["headers"].dump();
  EXPECT_EQ(seen["x-good"], "yes");
  EXPECT_EQ(seen["x-also"], "fine");
}

// Trace of the limit: /redirect/10 needs ten hops and lands on /redirect/0. /redirect/11 reaches
// /redirect/1 after ten hops, and the eleventh hop, to /redirect/0, is refused, so the error names
// that target url.
TEST_F(TransportTest, FollowsTenRedirectsButNotEleven) {
  json ten = ok(get(server_->base() + "/redirect/10"));
  EXPECT_EQ(ten["status"], 200);
  EXPECT_EQ(ten["url"], server_->base() + "/redirect/0");
  EXPECT_EQ(body_text(ten), "landed");
  std::string eleven = error(get(server_->base() + "/redirect/11"));
  EXPECT_EQ(eleven.rfind("error following redirect", 0), 0u) << eleven;
  EXPECT_TRUE(eleven.ends_with(" for url (" + server_->base() + "/redirect/0)")) << eleven;
}

// A Location with another scheme, a malformed host or a port out of range fails as a redirect
// error rather than yielding a response.
TEST_F(TransportTest, RedirectsThatCannotBeFollowedReject) {
  for (const char* kind : {"scheme", "host", "port"}) {
    std::string text = error(get(server_->base() + "/bad-location/" + kind));
    EXPECT_EQ(text.rfind("error following redirect", 0), 0u) << kind << ": " << text;
  }
}

TEST_F(TransportTest, SeeOtherTurnsPostIntoGetAndCredentialsStayWithTheirOrigin) {
  CloudFetchRequest post = get(server_->base() + "/see-other");
  post.method = "POST";
  post.body = "payload";
  post.headers = {{"content-type", "text/plain"}};
  json echoed = json::parse(body_text(ok(post)));
  EXPECT_EQ(echoed["method"], "GET");
  EXPECT_EQ(echoed["length"], 0);

  CloudFetchRequest cross = get(server_->base() + "/cross");
  cross.headers = {{"authorization", "Bearer secret"}};
  json cross_record = ok(cross);
  EXPECT_EQ(cross_record["url"], server_->base("www.morvex.test") + "/echo");
  EXPECT_EQ(json::parse(body_text(cross_record))["authorization"], "");

  CloudFetchRequest same = get(server_->base() + "/same");
  same.headers = {{"authorization", "Bearer secret"}};
  EXPECT_EQ(json::parse(body_text(ok(same)))["authorization"], "Bearer secret");
}

// null and [] data both send a POST body of length zero with an explicit Content-Length of 0. The
// list form then sends bytes 104 and 105, which the echo reports as the text hi.
TEST_F(TransportTest, NullAndEmptyDataBothSendAnEmptyBody) {
  for (const char* data : {"null", "[]"}) {
    auto req = parse_request(json::parse(std::string(R"({"method":"POST","url":")") +
                                         server_->base() + R"(/echo","headers":[],"data":)" + data +
                                         R"(,"connectTimeout":8000})"));
    ASSERT_TRUE(req.ok()) << req.error();
    json echoed = json::parse(body_text(ok(req.value())));
    EXPECT_EQ(echoed["method"], "POST") << data;
    EXPECT_EQ(echoed["length"], 0) << data;
    EXPECT_EQ(echoed["content_length"], "0") << data;
  }
  auto list =
      parse_request(json::parse(std::string(R"(["PUT",")") + server_->base() +
                                R"(/echo",[["content-type","text/plain"]],[104,105],null])"));
  ASSERT_TRUE(list.ok()) << list.error();
  json echoed = json::parse(body_text(ok(list.value())));
  EXPECT_EQ(echoed["method"], "PUT");
  EXPECT_EQ(echoed["body"], "hi");
}

TEST_F(TransportTest, HeadersInOrderWithDefaultAccept) {
  CloudFetchRequest plain = get(server_->base() + "/echo");
  plain.headers = {{"X-Dup", "1"}, {"x-dup", "2"}};
  json echoed = json::parse(body_text(ok(plain)));
  EXPECT_EQ(echoed["accept"], "*/*");
  EXPECT_EQ(echoed["x_dup"], 2);
  CloudFetchRequest own = get(server_->base() + "/echo");
  own.headers = {{"Accept", "application/json"}};
  json echoed_own = json::parse(body_text(ok(own)));
  EXPECT_EQ(echoed_own["accept"], "application/json");
  EXPECT_EQ(echoed_own["accepts"], 1);
}

// Samples every 997th of the 1048576 bytes, 1052 positions, against the server's i mod 251
// pattern.
TEST_F(TransportTest, BodyBytesArriveExactly) {
  json record = ok(get(server_->base() + "/bytes/1048576"));
  const auto& body = record["body"];
  ASSERT_EQ(body.size(), 1048576u);
  for (size_t i = 0; i < body.size(); i += 997)
    ASSERT_EQ(body[i].get<int>(), static_cast<int>(i % 251));
}

// An invalid method fails with a bare message. A bad header name, or a value containing CR LF,
// fails as a builder error naming the url. A relative URL and a port of 99999 fail with their
// parse messages.
TEST_F(TransportTest, RequestChecksRejectBeforeSending) {
  CloudFetchRequest spaced = get(server_->base() + "/echo");
  spaced.method = "GET ";
  EXPECT_EQ(error(spaced), "invalid HTTP method");
  CloudFetchRequest bad_name = get(server_->base() + "/echo");
  bad_name.headers = {{"bad name", "v"}};
  std::string name_error = error(bad_name);
  EXPECT_EQ(name_error.rfind("builder error", 0), 0u) << name_error;
  EXPECT_TRUE(name_error.ends_with(" for url (" + server_->base() + "/echo)")) << name_error;
  CloudFetchRequest bad_value = get(server_->base() + "/echo");
  bad_value.headers = {{"x-a", "one\r\nx-b: two"}};
  EXPECT_EQ(error(bad_value).rfind("builder error", 0), 0u);
  EXPECT_EQ(error(get("/api/morvex-bot/v1/bootstrap")), "relative URL without a base");
  EXPECT_EQ(error(get("https://morvex.test:99999/")), "invalid port number");
}

// With no extra root the generated leaf has no trusted issuer. The handshake fails and the call
// rejects as a send error naming the url.
TEST_F(TransportTest, UntrustedCertificateFailsToSend) {
  TransportConfig config = test_config("", server_->port());
  CloudTransport strict(config);
  auto r = fetch_sync(strict, get(server_->base() + "/ok"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("error sending request", 0), 0u) << r.error();
  EXPECT_TRUE(r.error().ends_with(" for url (" + server_->base() + "/ok)")) << r.error();
}

// All six calls start before any is awaited. The server answers together only when all six
// requests wait at once, so the body shows whether they were in flight together.
TEST_F(TransportTest, ManyCallsInFlightAtOnce) {
  constexpr int kCalls = 6;  // all must reach the server before any is answered
  server_->expect_concurrent(kCalls);
  std::vector<std::future<morvex::Result<std::string>>> futures;
  for (int i = 0; i < kCalls; ++i) {
    auto promise = std::make_shared<std::promise<morvex::Result<std::string>>>();
    futures.push_back(promise->get_future());
    transport_->fetch(get(server_->base() + "/slow"), [promise](morvex::Result<std::string> r) {
      promise->set_value(std::move(r));
    });
  }
  for (auto& f : futures) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto r = f.get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(body_text(json::parse(r.value())), "together");
  }
  // Set back to 1 so any later /slow request on the shared server answers without waiting for
  // others.
  server_->expect_concurrent(1);
}

// A bare listening socket: any connection the transport opens shows up in its queue.
struct Listener {
  int fd = -1;
  int port = 0;
  // Binding to port 0 on loopback lets the kernel pick a free port, which getsockname reads back.
  // Nothing accepts here, so connections only queue.
  explicit Listener(int backlog) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd, backlog);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~Listener() { close(fd); }
  // A readable listening socket means a connection is queued for accept; poll returns 0 on
  // timeout.
  bool connection_pending(int wait_ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, wait_ms) > 0;
  }
};

TEST(TransportRuleLive, RefusedRequestsOpenNoConnection) {
  Listener listener(16);
  std::string p = ":" + std::to_string(listener.port);
  TransportConfig config;
  config.domain = "morvex.test";
  config.connect_to = {"::127.0.0.1" + p};  // every name and port lands on the listener
  auto transport = std::make_unique<CloudTransport>(config);
  for (const std::string& url : std::vector<std::string>{
           "http://morvex.test" + p + "/v1/x", std::string("http://www.morvex.test/v1/x"),
           "https://api.morvex.test" + p + "/v1/x", "https://127.0.0.1" + p + "/",
           "https://[::1]" + p + "/", "https://0x7f.1" + p + "/",
           "https://morvex.test." + p + "/v1/x", "wss://morvex.test" + p + "/"}) {
    auto r = fetch_sync(*transport, get(url));
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error(), kRuleRefusal) << url;
  }
  EXPECT_FALSE(listener.connection_pending(200));
  // The same setup does connect for an allowed URL.
  auto promise = std::make_shared<std::promise<morvex::Result<std::string>>>();
  auto future = promise->get_future();
  transport->fetch(get("https://www.morvex.test" + p + "/v1/x"),
                   [promise](morvex::Result<std::string> r) { promise->set_value(std::move(r)); });
  EXPECT_TRUE(listener.connection_pending(5000));
  // Nothing answers the TLS handshake, so the call stays open until the transport is destroyed,
  // which must still call back with a failure.
  transport.reset();  // the handshake never completes; stopping ends the call
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(future.get().ok());
}

TEST(TransportRuleLive, ConnectTimeOutRejectsWithSendError) {
  // A listener whose accept queue is full: further SYNs go unanswered.
  Listener listener(0);
  // Four non-blocking connects fill the backlog of 0. The 100 ms pause lets them settle in the
  // queue before the transport tries.
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(listener.port));
    connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(c);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  TransportConfig config;
  config.domain = "morvex.test";
  config.connect_to = {"::127.0.0.1:" + std::to_string(listener.port)};
  CloudTransport transport(config);
  CloudFetchRequest req = get("https://morvex.test:" + std::to_string(listener.port) + "/v1/x");
  // 300 ms is far below fetch_sync's 30 s, so the connect timeout is what ends the call.
  req.connect_timeout_ms = 300;
  auto r = fetch_sync(transport, req);
  // The fillers close only after the call returns, so the queue stays full the whole time the
  // transport waits.
  for (int c : fillers) close(c);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("error sending request", 0), 0u) << r.error();
  EXPECT_TRUE(r.error().ends_with(" for url (" + req.url + ")")) << r.error();
}

TEST(TransportBuild, LocalBuildReachesTheLocalServiceWithItsOwnRules) {
  if (!MORVEX_TEST_LOCAL_ROOT) GTEST_SKIP() << "this build does not embed the local root";
  // The build's configuration as the program uses it: domain from the service
  // origin, the embedded roots, no connect-to.
  TestServer local(MORVEX_TEST_LOCAL_CERT, MORVEX_TEST_LOCAL_KEY);
  // Default construction takes the build configuration. The localhost URL on the server's random
  // port must pass, and the same server reached by IP must be refused.
  CloudTransport transport;
  std::string url = local.base("localhost") + "/ok";
  auto r = fetch_sync(transport, get(url));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(json::parse(r.value())["url"], url);
  auto refused = fetch_sync(transport, get(local.base("127.0.0.1") + "/ok"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kRuleRefusal);
}

TEST(TransportLifecycle, StoppingAnswersEveryCallStillInFlight) {
  // A server that accepts and never answers keeps the calls open until the
  // transport is destroyed; each must still get its one answer.
  Listener listener(16);
  TransportConfig config;
  config.domain = "morvex.test";
  config.connect_to = {"::127.0.0.1:" + std::to_string(listener.port)};
  std::vector<std::future<morvex::Result<std::string>>> futures;
  {
    // Destroying the transport at the end of this block must already have answered all three
    // calls. Each future is therefore checked with a zero wait and must carry the stopped message
    // with its url.
    CloudTransport transport(config);
    for (int i = 0; i < 3; ++i) {
      auto promise = std::make_shared<std::promise<morvex::Result<std::string>>>();
      futures.push_back(promise->get_future());
      transport.fetch(get("https://morvex.test/v1/x"), [promise](morvex::Result<std::string> r) {
        promise->set_value(std::move(r));
      });
    }
    ASSERT_TRUE(listener.connection_pending(5000));
  }
  for (auto& f : futures) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    auto r = f.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "error sending request (transport stopped) for url (https://morvex.test/v1/x)");
  }
}

// Counts the connections made to it; a proxy that records whoever uses it.
struct CountingProxy {
  Listener listener{16};
  std::atomic<int> accepted{0};
  std::atomic<bool> stop{false};
  std::thread thread;
  // The thread polls in 50 ms steps so it sees stop promptly, and counts each connection it
  // accepts and closes. url() gives the http address for the proxy variables.
  CountingProxy() {
    thread = std::thread([this] {
      while (!stop) {
        if (!listener.connection_pending(50)) continue;
        int c = accept(listener.fd, nullptr, nullptr);
        if (c >= 0) {
          ++accepted;
          close(c);
        }
      }
    });
  }
  ~CountingProxy() {
    stop = true;
    thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener.port); }
};

// Sets variables for the life of the object and puts the old values back.
struct ScopedEnv {
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  // Each name's old value, or its absence, is saved before setenv overwrites it, and the
  // destructor restores or unsets accordingly.
  ScopedEnv(std::initializer_list<const char*> names, const std::string& value) {
    for (const char* name : names) {
      const char* old = std::getenv(name);
      saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      setenv(name, value.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
};

// Every proxy variable points at the counting proxy, and no_proxy is emptied so no host is exempt.
// The request must still succeed directly while the proxy sees no connection. The 100 ms sleep
// gives the proxy thread two polls to accept anything queued.
TEST_F(TransportTest, ProxySettingsInTheEnvironmentAreIgnored) {
  CountingProxy proxy;
  ScopedEnv env({"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"},
                proxy.url());
  ScopedEnv no_exceptions({"no_proxy", "NO_PROXY"}, "");
  CloudTransport transport(test_config(pki_->root_pem, server_->port()));
  auto r = fetch_sync(transport, get(server_->base() + "/ok"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(body_text(json::parse(r.value())), "hello");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(proxy.accepted.load(), 0);
}

TEST_F(TransportTest, EachCallOpensItsOwnConnection) {
  // The server and its port list are shared with earlier tests, so only entries after before
  // count. Different client ports show the second call used a new connection.
  auto before = server_->ports().size();
  for (int i = 0; i < 2; ++i) ok(get(server_->base() + "/port"));
  auto ports = server_->ports();
  ASSERT_EQ(ports.size(), before + 2);
  EXPECT_NE(ports[before], ports[before + 1]) << "the second call reused the first connection";
}

TEST_F(TransportTest, AnnouncedLengthIsNotReservedUpFront) {
  // Room for the test and the transport, far less than the 4 GiB the server
  // announces: reserving it would throw and end the process.
  rlimit old{};
  // The address-space limit becomes the current size plus 512 MiB, where statm's first field is
  // the program size in pages. With 4 KiB pages and 50000 pages, the cap is 204800000 + 536870912
  // bytes, far below the 4294967295 announced.
  getrlimit(RLIMIT_AS, &old);
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (rlim_t{512} << 20);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  auto r = fetch_sync(*transport_, get(server_->base() + "/announce-huge"));
  // The old limit goes back before any assertion, so a failure doesn't leave the process capped.
  // The call fails as a body error because only five bytes arrive for the announced length.
  setrlimit(RLIMIT_AS, &old);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("request or response body error", 0), 0u) << r.error();
}

}  // namespace
}  // namespace morvex::transport
