// Clock expressions of routines: five cron fields (minute, hour, day of month, month,
// weekday with 1 = Monday and 0 or 7 = Sunday) with lists, ranges and steps, or the
// shorthands "@hourly", "@daily" and "@every <n>m". Parsing and matching are pure;
// zone.h turns an expression and a time zone into instants.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvex::service::schedule {

struct Cron {
  std::bitset<60> minutes;
  std::bitset<24> hours;
  std::bitset<32> days;      // 1…31
  std::bitset<13> months;    // 1…12
  std::bitset<7> weekdays;   // 0 = Sunday … 6 = Saturday
  std::bitset<1440> times;   // minutes of the local day that fire (hour * 60 + minute)
  bool any_day = true;       // day-of-month field was "*"
  bool any_weekday = true;   // weekday field was "*"
  // "@every <n>m" with n not dividing a day: fires every n minutes of real time,
  // counted from the Unix epoch. 0 for wall-clock expressions.
  int64_t every_minutes = 0;
  std::string text;          // the expression as given, trimmed

  // Whether a local calendar day (weekday 0 = Sunday) may hold a run.
  bool day_matches(unsigned month, unsigned day, unsigned weekday) const;
};

struct CronError {
  std::string message;     // English, without the field name
  std::string message_zh;
};

// Parses an expression; on failure says what is wrong.
std::optional<Cron> parse_cron(std::string_view text, CronError* error = nullptr);

// The readable label of an expression, e.g. "Weekdays 6:00 PM" / "工作日 18:00".
struct Label {
  std::string en, zh;
};
Label describe(const Cron& cron);

}  // namespace morvex::service::schedule
