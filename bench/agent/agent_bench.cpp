// Benchmark of the staff bots' loop on a model (prints figures; no pass/fail).
//   1. Runtime overhead per tool step: for every tool round, the time from the model's
//      last byte to the service's next request to the model, less the tool's own time
//      (the tool card's ms). Median and p99 over all steps.
//   2. Time to the first "delta" of a turn through the service, against the time to the
//      first byte when the same scripted model is asked directly; with the model's own
//      first byte after 0 ms and after 100 ms.
// The model is the scripted fixture of the tests (tests/fixtures/openai_fixture.h) on
// loopback; the service is the built binary with a fresh workspace.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "../../tests/fixtures/openai_fixture.h"
#include "../../tests/unit/service/service_process.h"

using namespace morvex::testing;
using morvex::service::testing::bearer;
using morvex::service::testing::ServiceProcess;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, static_cast<size_t>(p / 100.0 * (v.size() - 1) + 0.5));
  return v[i];
}

struct TurnTimes {
  double first_delta_ms = -1;
  std::vector<double> tool_ms;  // per tool card, in order
};

TurnTimes run_turn(const ServiceProcess& svc, const std::string& token, const std::string& thread,
                   const std::string& text) {
  TurnTimes out;
  auto c = svc.client();
  httplib::Request req;
  req.method = "POST";
  req.path = "/v1/bots/research-analyst/chat";
  req.headers = bearer(token);
  req.headers.emplace("Content-Type", "application/json");
  req.body = json{{"text", text}, {"stream", true}, {"mode", "agent"}, {"threadId", thread}}.dump();
  std::string buffer;
  auto t0 = Clock::now();
  req.content_receiver = [&](const char* d, size_t n, uint64_t, uint64_t) {
    buffer.append(d, n);
    size_t nl;
    while ((nl = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      if (line.rfind("data: ", 0) != 0) continue;
      json ev = json::parse(line.substr(6), nullptr, false);
      std::string type = ev.value("type", "");
      if (type == "delta" && out.first_delta_ms < 0) out.first_delta_ms = ms(Clock::now() - t0);
      if (type == "tool_event" && ev.value("phase", "") == "done") {
        out.tool_ms.push_back(ev.value("ms", 0.0));
      }
    }
    return true;
  };
  c.send(req);
  return out;
}

double direct_first_byte(const OpenAiFixture& f) {
  httplib::Client c("127.0.0.1", std::stoi(f.origin().substr(f.origin().rfind(':') + 1)));
  httplib::Request req;
  req.method = "POST";
  req.path = "/v1/chat/completions";
  req.headers = {{"Content-Type", "application/json"}};
  req.body =
      R"({"model":"fixture-model","stream":true,"messages":[{"role":"user","content":"hi"}]})";
  double first = -1;
  auto t0 = Clock::now();
  req.content_receiver = [&](const char*, size_t, uint64_t, uint64_t) {
    if (first < 0) first = ms(Clock::now() - t0);
    return true;
  };
  c.send(req);
  return first;
}

}  // namespace

int main(int argc, char** argv) {
  int turns = argc > 1 ? std::atoi(argv[1]) : 40;
  int steps = argc > 2 ? std::atoi(argv[2]) : 5;
  OpenAiFixture fixture;
  setenv("MORVEX_UPSTREAM_URL", fixture.url().c_str(), 1);
  setenv("MORVEX_UPSTREAM_MODEL", "fixture-model", 1);
  setenv("MORVEX_AGENT_MAX_STEPS", "1000", 1);
  ServiceProcess svc;
  std::string token = svc.token();
  auto c = svc.client();
  auto new_thread = [&] {
    return json::parse(
               c.Post("/v1/bots/research-analyst/threads", bearer(token), "{}", "application/json")
                   ->body)["thread"]["id"]
        .get<std::string>();
  };

  // 1. Overhead per tool step.
  std::vector<double> gaps, tool_ms;
  for (int t = 0; t < turns + 3; ++t) {
    std::vector<FixtureReply> script;
    for (int s = 0; s < steps; ++s) {
      script.push_back(tool_reply({{"c" + std::to_string(s), "memory_read", {{"query", "tea"}}}}));
    }
    script.push_back(text_reply({"Done."}));
    fixture.script(script);
    auto times = run_turn(svc, token, new_thread(), "look it up");
    auto timing = fixture.timings();
    if (t < 3) continue;  // warm-up
    for (size_t i = 0; i + 1 < timing.size() && i < times.tool_ms.size(); ++i) {
      double gap = ms(timing[i + 1].arrived - timing[i].last_byte) - times.tool_ms[i];
      gaps.push_back(gap);
      tool_ms.push_back(times.tool_ms[i]);
    }
  }
  std::printf("== runtime overhead per tool step (%zu steps: %d turns x %d tool rounds)\n",
              gaps.size(), turns, steps);
  std::printf("   model's last byte -> next model request, less the tool's own time\n");
  std::printf("   median %.2f ms   p99 %.2f ms   (tool itself: median %.2f ms)\n", pct(gaps, 50),
              pct(gaps, 99), pct(tool_ms, 50));

  // 2. Time to first delta against the model's own first byte.
  for (int delay : {0, 100}) {
    std::vector<double> direct, through;
    for (int i = 0; i < turns + 3; ++i) {
      auto r = text_reply({"Hello ", "there."});
      r.pieces[0].delay_ms = delay;
      fixture.script({r});
      double d = direct_first_byte(fixture);
      fixture.script({r});
      auto times = run_turn(svc, token, new_thread(), "hi");
      if (i < 3) continue;
      direct.push_back(d);
      through.push_back(times.first_delta_ms);
    }
    double a = pct(direct, 50), b = pct(through, 50);
    std::printf("== time to first delta, model's first byte after %d ms (%d turns)\n", delay,
                turns);
    std::printf(
        "   model directly: median %.2f ms (p99 %.2f)   through the service: median %.2f ms "
        "(p99 %.2f)   ratio %.2fx   (+%.2f ms)\n",
        a, pct(direct, 99), b, pct(through, 99), a > 0 ? b / a : 0.0, b - a);
  }
  return 0;
}
