#include "core/schedule/zone.h"

#include <date/tz.h>

namespace morvex::service::schedule {

namespace {

using namespace std::chrono;

const date::time_zone* find_zone(const std::string& name) {
  if (name.empty() || name.size() > 100) return nullptr;
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

constexpr int64_t kMinuteMs = 60'000;

// The instant a local wall time stands for under the rules above, or nothing when it
// cannot be mapped.
int64_t instant_of(const date::time_zone* z, date::local_seconds local) {
  auto info = z->get_info(local);
  switch (info.result) {
    case date::local_info::unique:
      return duration_cast<milliseconds>((local - info.first.offset).time_since_epoch()).count();
    case date::local_info::ambiguous:
      // The earlier of the two: the offset that was in force before the change.
      return duration_cast<milliseconds>((local - info.first.offset).time_since_epoch()).count();
    case date::local_info::nonexistent:
    default:
      // Skipped by the clock: the moment the new offset begins.
      return duration_cast<milliseconds>(info.second.begin.time_since_epoch()).count();
  }
}

}  // namespace

bool known_zone(const std::string& name) { return find_zone(name) != nullptr; }

std::optional<int64_t> next_run(const Cron& cron, const std::string& zone, int64_t after_ms) {
  const date::time_zone* z = find_zone(zone);
  if (!z) return std::nullopt;
  if (cron.every_minutes > 0) {
    int64_t step = cron.every_minutes * kMinuteMs;
    int64_t n = after_ms >= 0 ? after_ms / step + 1 : -((-after_ms) / step);
    if (n * step <= after_ms) ++n;
    return n * step;
  }
  sys_time<milliseconds> after{milliseconds(after_ms)};
  auto local = z->to_local(after);
  auto day = date::floor<date::days>(local);
  // The local minute from which to look on the first day.
  int first_minute = static_cast<int>(duration_cast<minutes>(local - day).count());
  // Eight years of days covers every reachable day-of-month and weekday combination.
  for (int i = 0; i < 8 * 366; ++i, first_minute = 0) {
    date::local_days d = day + date::days(i);
    date::year_month_day ymd{d};
    date::weekday wd{d};
    if (!cron.day_matches(static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                          wd.c_encoding())) {
      continue;
    }
    // A skipped time in the gap of a spring-forward maps to a moment that may come
    // before a later minute of the same day, so the earliest instant is kept.
    std::optional<int64_t> best;
    for (int m = first_minute; m < 1440; ++m) {
      if (!cron.times.test(static_cast<size_t>(m))) continue;
      int64_t at = instant_of(z, date::local_seconds(d) + minutes(m));
      if (at <= after_ms) continue;
      if (!best || at < *best) best = at;
      // Minutes after a normal one only come later.
      if (z->get_info(date::local_seconds(d) + minutes(m)).result == date::local_info::unique) {
        break;
      }
    }
    if (best) return best;
  }
  return std::nullopt;
}

std::vector<int64_t> next_runs(const Cron& cron, const std::string& zone, int64_t after_ms,
                               int n) {
  std::vector<int64_t> out;
  while (static_cast<int>(out.size()) < n) {
    auto at = next_run(cron, zone, after_ms);
    if (!at) break;
    out.push_back(*at);
    after_ms = *at;
  }
  return out;
}

}  // namespace morvex::service::schedule
