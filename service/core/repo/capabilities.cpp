/*
 * Counts successful and failed model turns per UTC day from `usage_turns`, leaving out the demo
 * model, and fills days that have no rows with zero counts.
 */
#include "core/repo/capabilities.h"

#include <map>

#include "core/repo/usage.h"

namespace morvex::service::repo::capabilities {

namespace {
constexpr int64_t kDayMs = 24LL * 60 * 60 * 1000;
}

std::vector<DayUse> model_calls_by_day(Conn& c, int days, int64_t now) {
  // Midnight of the first day: with `days` = 2 and `now` at 3.5 days after the epoch, 3 - 1 = 2,
  // so the window covers days 2 and 3.
  int64_t first_day_ms = (now / kDayMs - (days - 1)) * kDayMs;
  std::map<std::string, DayUse> found;
  for (auto& r : c.exec(
           "SELECT day, COUNT(*) - SUM(failed), SUM(failed) FROM usage_turns "
           "WHERE at >= ? AND model <> 'demo' GROUP BY day",
           {first_day_ms})) {
    found[r[0].s] = DayUse{r[0].s, r[1].i, r[2].i};
  }
  std::vector<DayUse> out;
  for (int i = 0; i < days; ++i) {
    std::string day = usage::utc_day(first_day_ms + i * kDayMs);
    auto it = found.find(day);
    out.push_back(it == found.end() ? DayUse{day} : it->second);
  }
  return out;
}

}  // namespace morvex::service::repo::capabilities
