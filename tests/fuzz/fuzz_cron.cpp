// Routine clock expressions. Invariants:
//  - parsing never crashes and a refusal always carries a reason in both languages;
//  - an accepted expression has a label, and parses again to the same run times
//    from its own trimmed text;
//  - a next run, when there is one, lies strictly after the instant asked about.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/schedule/cron.h"
#include "core/schedule/zone.h"

using namespace morvex::service::schedule;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  CronError error;
  auto cron = parse_cron(input, &error);
  if (!cron) {
    if (error.message.empty() || error.message_zh.empty()) std::abort();
    return 0;
  }
  if (describe(*cron).en.empty()) std::abort();
  auto again = parse_cron(cron->text);
  if (!again || again->times != cron->times || again->every_minutes != cron->every_minutes) {
    std::abort();
  }
  // A few instants around a spring-forward day in New York.
  for (int64_t after : {int64_t(1772953200000), int64_t(0), int64_t(1798761599000)}) {
    auto next = next_run(*cron, "America/New_York", after);
    if (next && *next <= after) std::abort();
  }
  return 0;
}
