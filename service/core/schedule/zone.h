// Runs of a clock expression in an IANA time zone (the system's tz database through
// Howard Hinnant's date/tz). Times are Unix milliseconds.
//
// Daylight saving: a local time that the clock skips (02:30 on a spring-forward day)
// runs once, at the moment the clock jumps; a local time that happens twice (on a
// fall-back day) runs once, at its first occurrence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/schedule/cron.h"

namespace morvex::service::schedule {

// Whether the tz database knows this zone name.
bool known_zone(const std::string& name);

// The first run strictly after `after_ms`, or nothing when the expression never fires
// within the next eight years (e.g. "0 0 30 2 *") or the zone is unknown.
std::optional<int64_t> next_run(const Cron& cron, const std::string& zone, int64_t after_ms);

// Up to n runs after `after_ms`.
std::vector<int64_t> next_runs(const Cron& cron, const std::string& zone, int64_t after_ms,
                               int n);

}  // namespace morvex::service::schedule
