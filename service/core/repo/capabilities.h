// Calls of the model upstream as the usage records hold them: one row per turn that
// used a model (the built-in demo engine is not one).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/db.h"

namespace morvex::service::repo::capabilities {

struct DayUse {
  std::string day;  // "YYYY-MM-DD" (UTC)
  int64_t ok = 0;
  int64_t failed = 0;
};

// Every day of the `days` UTC days ending with the day of `now`, oldest first, days
// without calls too.
std::vector<DayUse> model_calls_by_day(Conn& c, int days, int64_t now);

}  // namespace morvex::service::repo::capabilities
