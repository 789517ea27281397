// What the service's own infrastructure can do right now (the model upstream), how much
// it was used, and the breaker that pauses model calls after repeated failures.
#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/db.h"
#include "core/options.h"

namespace morvex::service::capabilities {

using json = nlohmann::json;

// Opens after kTripAfter failed calls in a row and stays open for kOpenMs; then one
// trial call goes through: a success closes it, a failure opens it again at once.
class Breaker {
 public:
  static constexpr int kTripAfter = 5;
  static constexpr int64_t kOpenMs = 60'000;

  struct State {
    bool open = false;
    int64_t open_until = 0;  // ms since the epoch; 0 when it never opened
    int failures = 0;        // failed calls since the last success
    int64_t last_ok = 0;     // 0: no success yet
  };

  // The moment the breaker closes when a call at `now` must be refused, else nothing.
  std::optional<int64_t> refuse(int64_t now) const;
  void record(bool ok, int64_t now);
  void reset();
  State state(int64_t now) const;

 private:
  mutable std::mutex mu_;
  State s_;
};

// The one breaker in front of the model upstream of this process.
Breaker& upstream_breaker();

// Whether a failure of an upstream call says the upstream is unwell (it is not when
// the user stopped the call or the upstream refused this one request as invalid).
bool counts_as_failure(const std::string& failure);

// The refusal a call meets while the breaker is open.
std::string paused_message(int64_t open_until, int64_t now);
std::string paused_message_zh(int64_t open_until, int64_t now);

// {capabilities, serviceFallback, history}: each capability's state, key source, use
// today, quota and breaker, and the last seven UTC days of use.
json overview(const Options& options, Conn& c, int64_t now);

}  // namespace morvex::service::capabilities
