// Native-side figures for the direct transport: per-call latency of small
// requests and the time for 1 MB and 10 MB bodies, against a local HTTPS
// server (cpp-httplib, a root generated for the run). Prints figures only.
//
//   build-transport/bench/transport/transport_native_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <vector>

#include "../../tests/unit/transport/test_server.h"
#include "transport/response.h"
#include "transport/transport.h"

using namespace morvex::transport;
using Clock = std::chrono::steady_clock;

static double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Turns the callback-based fetch into a blocking call: the callback fills a promise on this frame
// and future.get() waits for it, so the frame outlives the callback. Any failure ends the process.
// When bytes is given it receives the size of the returned text.
static double one_call(CloudTransport& transport, const std::string& url, size_t* bytes) {
  CloudFetchRequest req;
  req.method = "GET";
  req.url = url;
  req.connect_timeout_ms = 8000;
  std::promise<morvex::Result<std::string>> promise;
  auto future = promise.get_future();
  auto start = Clock::now();
  transport.fetch(req, [&](morvex::Result<std::string> r) { promise.set_value(std::move(r)); });
  auto r = future.get();
  double took = ms_since(start);
  if (!r.ok()) {
    std::fprintf(stderr, "call failed: %s\n", r.error().c_str());
    std::exit(1);
  }
  if (bytes) *bytes = r.value().size();
  return took;
}

// Returns the element at size/2 after sorting a copy; for the five body runs that is index 2, the
// third smallest.
static double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int main(int argc, char** argv) {
  testing::TestPki pki;
  testing::TestServer server(pki);
  // With "serve", the process only keeps the server up, for argv[2] seconds (60 by default), and
  // prints its port and the path of the run's root.
  if (argc > 1 && std::string(argv[1]) == "serve") {
    // Keeps the server up for other clients: prints its port and root file.
    std::printf("%d %s/root.pem\n", server.port(), pki.dir.c_str());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(argc > 2 ? std::atoi(argv[2]) : 60));
    return 0;
  }
  int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
  TransportConfig config;
  config.domain = "morvex.test";
  config.extra_root_pem = pki.root_pem;
  // connect_to sends connections for the configured domain to the local server's port, and
  // extra_root_pem carries the root generated for this run.
  config.connect_to = {"::127.0.0.1:" + std::to_string(server.port())};
  CloudTransport transport(config);

  std::vector<double> small;
  for (int i = 0; i < rounds; ++i)
    small.push_back(one_call(transport, server.base() + "/ok", nullptr));
  std::printf("small request, median of %d: %.2f ms (min %.2f)\n", rounds, median(small),
              *std::min_element(small.begin(), small.end()));
  // 1 << 20 is 1,048,576 bytes and 10 << 20 is 10,485,760; size >> 20 prints them as 1 and 10.
  for (size_t size : {size_t{1} << 20, size_t{10} << 20}) {
    std::vector<double> times;
    size_t json_bytes = 0;
    for (int i = 0; i < 5; ++i)
      times.push_back(
          one_call(transport, server.base() + "/bytes/" + std::to_string(size), &json_bytes));
    // json_bytes is the length of the text from the last of the five calls.
    std::printf("%zu MB body, median of 5: %.1f ms (record %zu bytes of JSON)\n", size >> 20,
                median(times), json_bytes);
  }
  // The encoder on its own.
  ResponseRecord record;
  record.status = 200;
  record.body.assign(size_t{10} << 20, 'x');
  // Each byte keeps the low 8 bits of i * 31 (for i = 9, 279 gives 23), so the body covers all
  // byte values rather than one letter.
  for (size_t i = 0; i < record.body.size(); ++i) record.body[i] = static_cast<char>(i * 31);
  // Only encode_response is timed here, with no network involved.
  auto start = Clock::now();
  std::string text = encode_response(record);
  std::printf("encode 10 MB body: %.1f ms (%zu bytes)\n", ms_since(start), text.size());
}
