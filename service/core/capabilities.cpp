/*
 * Keeps the one process-wide breaker in front of model calls and builds the capability report.
 * Callers ask refuse before a call and record after it, with counts_as_failure deciding which
 * failures count. Every Breaker method takes the mutex, so threads can share the breaker. overview
 * combines the breaker's state, the configured upstream and seven days of call counts into a
 * single JSON answer.
 */
#include "core/capabilities.h"

#include "core/ids.h"
#include "core/repo/capabilities.h"

namespace morvex::service::capabilities {

namespace {

constexpr const char* kModel = "model";

int64_t seconds_left(int64_t until, int64_t now) {
  // Rounds up to whole seconds, so a pause with 1 ms left still shows 1 s. For example, until
  // 10500 and now 10000 give (500 + 999) / 1000 = 1.
  return until > now ? (until - now + 999) / 1000 : 0;
}

// "host[:port]" of an address, without any user part.
std::string host_of(const std::string& url) {
  auto start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  auto end = url.find_first_of("/?#", start);
  std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  return host;
}

}  // namespace

std::optional<int64_t> Breaker::refuse(int64_t now) const {
  std::lock_guard lock(mu_);
  if (s_.open_until > now) return s_.open_until;
  return std::nullopt;
}

void Breaker::record(bool ok, int64_t now) {
  std::lock_guard lock(mu_);
  // A success clears the count but leaves open_until as it is. refuse compares open_until with
  // now, so a value in the past has no effect.
  if (ok) {
    s_.failures = 0;
    s_.last_ok = now;
    return;
  }
  // failures keeps counting past kTripAfter. Once a pause has ended, a single further failure
  // opens the breaker for another kOpenMs.
  ++s_.failures;
  if (s_.failures >= kTripAfter) s_.open_until = now + kOpenMs;
}

void Breaker::reset() {
  // Closes the breaker at once and forgets the failures, but keeps last_ok.
  std::lock_guard lock(mu_);
  s_.failures = 0;
  s_.open_until = 0;
}

Breaker::State Breaker::state(int64_t now) const {
  std::lock_guard lock(mu_);
  State out = s_;
  // open is worked out for the given moment rather than stored.
  out.open = s_.open_until > now;
  return out;
}

Breaker& upstream_breaker() {
  // A function-local static is built once, even when threads reach it together.
  static Breaker breaker;
  return breaker;
}

bool counts_as_failure(const std::string& failure) {
  // An empty failure means the call succeeded. Cancelled, rejected and paused calls do not count
  // against the upstream, so a call the breaker itself refused does not extend the pause.
  return !failure.empty() && failure != "cancelled" && failure != "rejected" &&
         failure != "paused";
}

std::string paused_message(int64_t open_until, int64_t now) {
  return "Model calls are paused after " + std::to_string(Breaker::kTripAfter) +
         " failures in a row; they resume in " + std::to_string(seconds_left(open_until, now)) +
         " s, or choose Resume under Apps → Features.";
}

std::string paused_message_zh(int64_t open_until, int64_t now) {
  return "模型连续失败 " + std::to_string(Breaker::kTripAfter) + " 次，已暂停调用；" +
         std::to_string(seconds_left(open_until, now)) + " 秒后恢复，或在“应用 → 功能”中点“恢复”。";
}

json overview(const Options& o, Conn& c, int64_t now) {
  bool configured = !o.upstream_url.empty();
  auto days = repo::capabilities::model_calls_by_day(c, 7, now);
  auto b = upstream_breaker().state(now);

  // The state is chosen in this order: no upstream configured, then breaker open, then failures
  // since the last success, and otherwise ready.
  std::string state = "ready", detail;
  if (!configured) {
    state = "disabled";
    detail = "The built-in demo engine answers; set MORVEX_UPSTREAM_URL to use a model.";
  } else if (b.open) {
    state = "unavailable";
    detail = paused_message(b.open_until, now);
  } else if (b.failures > 0) {
    state = "degraded";
    detail = std::to_string(b.failures) + (b.failures == 1 ? " failed call" : " failed calls") +
             " since the last answer.";
  } else {
    detail = "Model calls go to " + host_of(o.upstream_url) + ".";
  }
  json breaker = {{"open", b.open}, {"failures", b.failures}};
  if (b.open) breaker["openUntil"] = iso_time(b.open_until);
  if (b.last_ok > 0) breaker["lastOkAt"] = iso_time(b.last_ok);

  // The last entry of the returned days is taken as today.
  const auto& today = days.back();
  json cap = {{"kind", kModel},
              {"label", "Language model"},
              {"labelZh", "语言模型"},
              {"state", state},
              {"detail", detail},
              {"model", configured ? o.upstream_model : ""},
              {"models", configured ? json::array({o.upstream_model}) : json::array()},
              {"keySource", o.upstream_key.empty() ? "none" : "upstream"},
              {"membership", false},
              {"usedToday", {{"service", today.ok}, {"member", 0}, {"failed", today.failed}}},
              {"quota", 0},
              {"breaker", breaker}};
  if (configured) cap["host"] = host_of(o.upstream_url);

  json history = json::array();
  for (const auto& d : days) {
    history.push_back({{"day", d.day},
                       {"service", {{kModel, d.ok}}},
                       {"member", json::object()},
                       {"failed", {{kModel, d.failed}}}});
  }
  return {{"capabilities", json::array({cap})}, {"serviceFallback", configured}, {"history", history}};
}

}  // namespace morvex::service::capabilities
