// The streaming lane against a real HTTPS server on 127.0.0.1: bytes handed
// over as they arrive, the same rule and redirect handling as the direct
// command, kept connections, cancel and the stall limit.
#include "transport/lane.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "test_server.h"
#include "transport/rule.h"
#include "transport/transport.h"

namespace morvex::transport {
namespace {

using nlohmann::json;
using testing::TestPki;
using testing::TestServer;
using namespace std::chrono_literals;

// The reader's side of one lane call, as the host's UI thread sees it.
struct Reader {
  // The mutex guards wakeups, which counts wake callbacks since the last wait and is set back to
  // zero by each wait.
  std::mutex mutex;
  std::condition_variable cv;
  int wakeups = 0;
  std::shared_ptr<LaneStream> stream;
  std::string body;

  Reader() {
    // The stream calls this on each wake-up. The callback only counts and notifies, and leaves all
    // reading to wait and drain.
    stream = std::make_shared<LaneStream>([this] {
      std::lock_guard lock(mutex);
      ++wakeups;
      cv.notify_all();
    });
  }
  // Waits for a wake-up, then takes what is there.
  bool wait(std::chrono::milliseconds limit) {
    // The lock is released before poll and drain, so the wake callback never blocks on it while
    // the stream is read. Data is taken even when the wait timed out, so bytes that arrived
    // without a wake-up are not left behind.
    std::unique_lock lock(mutex);
    bool woke = cv.wait_for(lock, limit, [this] { return wakeups > 0; });
    wakeups = 0;
    lock.unlock();
    stream->poll();
    drain();
    return woke;
  }
  void drain() {
    // Reads in 4 KiB pieces until read returns 0.
    char buf[4096];
    while (size_t n = stream->read(buf, sizeof buf)) body.append(buf, n);
  }
  // Reads until the end; false when it does not come within the limit.
  bool to_end(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    // The loop runs until the stream has ended and its buffer is empty. Checking only ended()
    // would leave the last bytes unread.
    while (!stream->ended() || stream->buffered() > 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      wait(200ms);
    }
    drain();
    return true;
  }
};

// A plain GET with an 8 s connect limit and every other field at its default.
CloudFetchRequest get(const std::string& url) {
  CloudFetchRequest req;
  req.method = "GET";
  req.url = url;
  req.connect_timeout_ms = 8000;
  return req;
}

class LaneTest : public ::testing::Test {
 protected:
  // One PKI and one server are shared by the whole suite. The server is built from *pki_, so it is
  // deleted first.
  static void SetUpTestSuite() {
    pki_ = new TestPki();
    server_ = new TestServer(*pki_);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete pki_;
  }
  TransportConfig config(std::chrono::milliseconds stall = 60s) {
    TransportConfig c;
    c.domain = "morvex.test";
    c.extra_root_pem = pki_->root_pem;
    c.connect_to = {"::127.0.0.1:" + std::to_string(server_->port())};
    c.stall = stall;
    return c;
  }
  static TestPki* pki_;
  static TestServer* server_;
};
TestPki* LaneTest::pki_ = nullptr;
TestServer* LaneTest::server_ = nullptr;

TEST_F(LaneTest, BytesArriveAsTheyAreSentNotAtTheEnd) {
  CloudTransport transport(config());
  Reader reader;
  // /words/8 writes its words over time. If the stream is still open after the first word, the
  // bytes were handed over incrementally.
  transport.stream(get(server_->base() + "/words/8"), reader.stream);
  // The first word is readable while the server is still writing the rest.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (reader.body.empty() && std::chrono::steady_clock::now() < until) reader.wait(200ms);
  ASSERT_EQ(reader.body.rfind("w0 ", 0), 0u) << reader.body;
  EXPECT_FALSE(reader.stream->ended()) << "the whole reply came at once";
  auto head = reader.stream->head();
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->status, 200);
  // No redirect happened, so the head's url is the one that was requested.
  EXPECT_EQ(head->url, server_->base() + "/words/8");
  ASSERT_TRUE(reader.to_end(10s));
  EXPECT_EQ(reader.stream->error(), "");
  EXPECT_EQ(reader.body, "w0 w1 w2 w3 w4 w5 w6 w7 ");
}

TEST_F(LaneTest, LargeBodyArrivesExactlyThroughASlowReader) {
  // Four times the buffer limit: the transfer pauses and resumes as the
  // reader drains, and no byte is lost or repeated.
  constexpr size_t kSize = 4 * LaneStream::kHighWater + 17;
  CloudTransport transport(config());
  Reader reader;
  transport.stream(get(server_->base() + "/bytes/" + std::to_string(kSize)), reader.stream);
  auto until = std::chrono::steady_clock::now() + 30s;
  size_t peak = 0;
  while (!(reader.stream->ended() && reader.stream->buffered() == 0) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
    reader.stream->poll();
    peak = std::max(peak, reader.stream->buffered());
    // The reader takes at most 256 KiB every 20 ms, slower than the server sends, so the buffer
    // keeps reaching its limit.
    char buf[256 * 1024];
    size_t n = reader.stream->read(buf, sizeof buf);
    reader.body.append(buf, n);
  }
  ASSERT_TRUE(reader.stream->ended());
  EXPECT_EQ(reader.stream->error(), "");
  ASSERT_EQ(reader.body.size(), kSize);
  // The expected byte pattern repeats every 251 bytes, so a chunk that was dropped or repeated
  // with a power-of-two size shifts it and fails here.
  for (size_t i = 0; i < kSize; ++i)
    ASSERT_EQ(static_cast<unsigned char>(reader.body[i]), i % 251) << "at " << i;
  // One curl write past the limit at most.
  EXPECT_LE(peak, LaneStream::kHighWater + 512 * 1024);
}

TEST_F(LaneTest, ConnectionsToTheServiceAreKept) {
  CloudTransport transport(config());
  // The server is shared, so only the ports recorded after this point belong to this test. /port
  // reports the client port it saw, and three equal ports mean a single connection served all
  // three streams.
  auto before = server_->ports().size();
  for (int i = 0; i < 3; ++i) {
    Reader reader;
    transport.stream(get(server_->base() + "/port"), reader.stream);
    ASSERT_TRUE(reader.to_end(10s));
    ASSERT_EQ(reader.stream->error(), "");
  }
  auto ports = server_->ports();
  ASSERT_EQ(ports.size(), before + 3);
  EXPECT_EQ(ports[before], ports[before + 1]);
  EXPECT_EQ(ports[before], ports[before + 2]);
}

TEST_F(LaneTest, SameRuleAsTheDirectCommand) {
  CloudTransport transport(config());
  // Each URL is refused: plain http, a bare IP, another subdomain and a foreign host. Each stream
  // still ends, with kRuleRefusal as its error and with no head and no body.
  for (const std::string& url :
       {"http://morvex.test:" + std::to_string(server_->port()) + "/ok",
        server_->base("127.0.0.1") + "/ok", server_->base("api.morvex.test") + "/ok",
        std::string("https://evil.example/")}) {
    Reader reader;
    transport.stream(get(url), reader.stream);
    ASSERT_TRUE(reader.to_end(10s)) << url;
    EXPECT_EQ(reader.stream->error(), kRuleRefusal) << url;
    EXPECT_FALSE(reader.stream->head().has_value()) << url;
    EXPECT_EQ(reader.body, "") << url;
  }
}

TEST_F(LaneTest, RedirectsAreFollowedAndCredentialsStayWithTheirOrigin) {
  CloudTransport transport(config());
  CloudFetchRequest cross = get(server_->base() + "/cross");
  cross.headers = {{"authorization", "Bearer secret"}};
  Reader reader;
  transport.stream(cross, reader.stream);
  ASSERT_TRUE(reader.to_end(10s));
  ASSERT_EQ(reader.stream->error(), "");
  EXPECT_EQ(reader.stream->head()->url, server_->base("www.morvex.test") + "/echo");
  EXPECT_EQ(json::parse(reader.body)["authorization"], "");

  Reader eleven;
  // Eleven hops end with a redirect error, and no intermediate redirect head is handed to the
  // reader.
  transport.stream(get(server_->base() + "/redirect/11"), eleven.stream);
  ASSERT_TRUE(eleven.to_end(10s));
  EXPECT_EQ(eleven.stream->error().rfind("error following redirect", 0), 0u)
      << eleven.stream->error();
  EXPECT_FALSE(eleven.stream->head().has_value()) << "a redirect hop reached the reader";
}

TEST_F(LaneTest, PostBodyAndHeadersGoOut) {
  CloudTransport transport(config());
  CloudFetchRequest post = get(server_->base() + "/echo");
  post.method = "POST";
  post.body = "payload";
  post.headers = {{"content-type", "text/plain"}, {"X-Dup", "1"}, {"x-dup", "2"}};
  Reader reader;
  transport.stream(post, reader.stream);
  ASSERT_TRUE(reader.to_end(10s));
  json echoed = json::parse(reader.body);
  EXPECT_EQ(echoed["method"], "POST");
  EXPECT_EQ(echoed["body"], "payload");
  EXPECT_EQ(echoed["x_dup"], 2);
}

TEST_F(LaneTest, CancelEndsTheExchangeAndTheServerSeesItClosed) {
  CloudTransport transport(config());
  // The server is shared, so its count of closed streams is taken before the test to compare
  // against.
  int closed_before = server_->streams_closed_by_client();
  Reader reader;
  transport.stream(get(server_->base() + "/words/600"), reader.stream);
  auto until = std::chrono::steady_clock::now() + 10s;
  while (reader.body.size() < 6 && std::chrono::steady_clock::now() < until) reader.wait(200ms);
  ASSERT_GE(reader.body.size(), 6u);
  reader.stream->cancel();
  ASSERT_TRUE(reader.to_end(5s));
  EXPECT_EQ(reader.stream->error().rfind("request cancelled", 0), 0u) << reader.stream->error();
  // The server's next write finds the connection gone.
  until = std::chrono::steady_clock::now() + 10s;
  while (server_->streams_closed_by_client() == closed_before &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  EXPECT_GT(server_->streams_closed_by_client(), closed_before);
}

TEST_F(LaneTest, AStallEndsWithAnErrorInsteadOfHanging) {
  // /hang sends a 200 head and then nothing. With a 1500 ms stall limit the stream must end with
  // an error naming the limit and the URL, not wait forever.
  CloudTransport transport(config(1500ms));
  Reader reader;
  transport.stream(get(server_->base() + "/hang"), reader.stream);
  ASSERT_TRUE(reader.to_end(15s)) << "no end after the stall limit";
  ASSERT_TRUE(reader.stream->head().has_value());
  EXPECT_EQ(reader.stream->head()->status, 200);
  EXPECT_EQ(reader.stream->error(),
            "request or response body error (stalled: no data for 1500 ms) for url (" +
                server_->base() + "/hang)");
}

TEST_F(LaneTest, AStreamLongerThanTheStallLimitIsNotAStall) {
  // Words every 100 ms for 2 s against a 1 s stall limit: steady bytes keep it open.
  CloudTransport transport(config(1000ms));
  Reader reader;
  transport.stream(get(server_->base() + "/words/20"), reader.stream);
  ASSERT_TRUE(reader.to_end(15s));
  EXPECT_EQ(reader.stream->error(), "");
  // The final word is "w19 ", so all 20 words arrived despite the 1 s limit.
  EXPECT_EQ(reader.body.substr(reader.body.size() - 4), "w19 ");
}

TEST_F(LaneTest, DestroyingTheTransportEndsOpenStreams) {
  Reader reader;
  {
    CloudTransport transport(config());
    // The head is awaited so that the stream is in the middle of its body when the transport goes
    // out of scope. Destroying the transport then ends the stream with a "transport stopped"
    // error.
    transport.stream(get(server_->base() + "/hang"), reader.stream);
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!reader.stream->head() && std::chrono::steady_clock::now() < until) reader.wait(200ms);
    ASSERT_TRUE(reader.stream->head().has_value());
  }
  EXPECT_TRUE(reader.stream->ended());
  EXPECT_EQ(reader.stream->error().rfind("error sending request (transport stopped)", 0), 0u)
      << reader.stream->error();
  reader.stream->cancel();  // after the transport is gone: nothing to wake, no crash
}

}  // namespace
}  // namespace morvex::transport
