// Clock expressions: parsing, labels, and next runs in real time zones across
// daylight-saving changes.
#include <gtest/gtest.h>

#include "core/ids.h"
#include "core/schedule/cron.h"
#include "core/schedule/zone.h"

namespace morvex::service::schedule {
namespace {

int64_t ms_of(const std::string& iso) {
  std::tm tm{};
  strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  return int64_t(timegm(&tm)) * 1000;
}

std::string iso_of(int64_t ms) { return iso_time(ms).substr(0, 19); }

TEST(CronParse, AcceptsFieldsAndShorthands) {
  struct Case {
    const char* text;
    int minute, hour;  // a minute and hour that must fire
    bool fires;
  } cases[] = {
      {"0 9 * * *", 0, 9, true},      {"0 9 * * *", 1, 9, false},
      {"*/15 * * * *", 45, 3, true},  {"*/15 * * * *", 44, 3, false},
      {"5-10 * * * *", 7, 0, true},   {"5-10 * * * *", 11, 0, false},
      {"0,30 8-9 * * *", 30, 9, true}, {"0,30 8-9 * * *", 30, 10, false},
      {"10/20 * * * *", 50, 0, true}, {"10/20 * * * *", 0, 0, false},
      {"@hourly", 0, 17, true},       {"@hourly", 1, 17, false},
      {"@daily", 0, 0, true},         {"@daily", 0, 1, false},
      {"@every 30m", 30, 5, true},    {"@every 30m", 15, 5, false},
      {"@every 90m", 30, 1, true},    {"@every 90m", 0, 1, false},
      {"  0   9 * *   *  ", 0, 9, true},
  };
  for (const auto& c : cases) {
    auto cron = parse_cron(c.text);
    ASSERT_TRUE(cron) << c.text;
    EXPECT_EQ(cron->times.test(static_cast<size_t>(c.hour * 60 + c.minute)), c.fires)
        << c.text << " at " << c.hour << ":" << c.minute;
  }
}

TEST(CronParse, WeekdaysStartOnMondayAndSundayIsZeroOrSeven) {
  auto weekdays = parse_cron("0 18 * * 1-5");
  ASSERT_TRUE(weekdays);
  EXPECT_FALSE(weekdays->day_matches(1, 4, 0));  // Sunday
  EXPECT_TRUE(weekdays->day_matches(1, 5, 1));   // Monday
  EXPECT_TRUE(weekdays->day_matches(1, 9, 5));   // Friday
  EXPECT_FALSE(weekdays->day_matches(1, 10, 6)); // Saturday
  for (const char* sunday : {"0 0 * * 0", "0 0 * * 7"}) {
    auto c = parse_cron(sunday);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->day_matches(1, 4, 0)) << sunday;
    EXPECT_FALSE(c->day_matches(1, 5, 1)) << sunday;
  }
  // Both day fields restricted: either may match, as in every cron.
  auto either = parse_cron("0 0 13 * 5");
  ASSERT_TRUE(either);
  EXPECT_TRUE(either->day_matches(3, 13, 2));
  EXPECT_TRUE(either->day_matches(3, 6, 5));
  EXPECT_FALSE(either->day_matches(3, 7, 6));
  // Month restricts.
  auto june = parse_cron("0 0 * 6 *");
  EXPECT_FALSE(june->day_matches(5, 1, 1));
  EXPECT_TRUE(june->day_matches(6, 1, 1));
}

TEST(CronParse, RefusesBadExpressionsWithAReason) {
  for (const char* bad :
       {"", "   ", "0 9 * *", "0 9 * * * *", "60 * * * *", "* 24 * * *", "* * 0 * *",
        "* * 32 * *", "* * * 13 *", "* * * * 8", "5-1 * * * *", "*/0 * * * *", "a * * * *",
        "1,,2 * * * *", "-1 * * * *", "1- * * * *", "@weekly", "@every", "@every 0m",
        "@every 15", "@every 15s", "@every 99999m", "@every 15m extra", "@hourly x",
        "*/61 * * * *", "99999 * * * *"}) {
    CronError e;
    EXPECT_FALSE(parse_cron(bad, &e)) << "'" << bad << "'";
    EXPECT_FALSE(e.message.empty()) << bad;
    EXPECT_FALSE(e.message_zh.empty()) << bad;
  }
}

TEST(CronLabel, ReadsAsTheEditorPresets) {
  struct Case {
    const char *text, *en, *zh;
  } cases[] = {
      {"0 8 * * *", "Daily 8:00 AM", "每天 8:00"},
      {"0 9 * * *", "Daily 9:00 AM", "每天 9:00"},
      {"0 18 * * 1-5", "Weekdays 6:00 PM", "工作日 18:00"},
      {"0 9 * * 1", "Mondays 9:00 AM", "每周一 9:00"},
      {"@hourly", "Hourly", "每小时"},
      {"@every 30m", "Every 30 min", "每 30 分钟"},
      {"@every 7m", "Every 7 min", "每 7 分钟"},
      {"@daily", "Daily 12:00 AM", "每天 0:00"},
      {"30 12 * * *", "Daily 12:30 PM", "每天 12:30"},
      {"0 10 * * 6,0", "Weekends 10:00 AM", "周末 10:00"},
      {"0 9 * * 1,3", "Mondays, Wednesdays 9:00 AM", "每周一、三 9:00"},
      {"0 9 1 * *", "Monthly on day 1 at 9:00 AM", "每月 1 日 9:00"},
      {"*/15 * * * *", "Every 15 min", "每 15 分钟"},
      {"15 * * * *", "Hourly at :15", "每小时第 15 分"},
      {"0 9-17 * * *", "Cron 0 9-17 * * *", "定时 0 9-17 * * *"},
  };
  for (const auto& c : cases) {
    auto cron = parse_cron(c.text);
    ASSERT_TRUE(cron) << c.text;
    auto label = describe(*cron);
    EXPECT_EQ(label.en, c.en) << c.text;
    EXPECT_EQ(label.zh, c.zh) << c.text;
  }
}

TEST(CronZone, KnowsRealZonesOnly) {
  for (const char* z : {"UTC", "Asia/Shanghai", "America/New_York", "Europe/Berlin"}) {
    EXPECT_TRUE(known_zone(z)) << z;
  }
  for (const char* z : {"", "Mars/Olympus", "../../etc/passwd", "asia/shanghai "}) {
    EXPECT_FALSE(known_zone(z)) << z;
  }
}

// Each case lists the runs after a start instant, in UTC.
TEST(CronNextRun, FollowsDaylightSavingInThreeZones) {
  struct Case {
    const char *expr, *zone, *after;
    std::vector<const char*> runs;
  } cases[] = {
      // New York springs forward at 02:00 on 8 March 2026: 02:30 runs once, at 03:00 EDT.
      {"30 2 * * *", "America/New_York", "2026-03-07T12:00:00",
       {"2026-03-08T07:00:00", "2026-03-09T06:30:00"}},
      // and falls back at 02:00 on 1 November: 01:30 happens twice and runs once.
      {"30 1 * * *", "America/New_York", "2026-10-31T12:00:00",
       {"2026-11-01T05:30:00", "2026-11-02T06:30:00"}},
      // Asked from inside the repeated hour, the first 01:30 is already past.
      {"30 1 * * *", "America/New_York", "2026-11-01T06:10:00", {"2026-11-02T06:30:00"}},
      // Every 15 minutes across the gap: 02:00-02:45 collapse into one run at 03:00.
      {"*/15 * * * *", "America/New_York", "2026-03-08T06:40:00",
       {"2026-03-08T06:45:00", "2026-03-08T07:00:00", "2026-03-08T07:15:00"}},
      // Berlin: 02:30 is skipped on 29 March and repeated on 25 October 2026.
      {"30 2 * * *", "Europe/Berlin", "2026-03-28T12:00:00",
       {"2026-03-29T01:00:00", "2026-03-30T00:30:00"}},
      {"30 2 * * *", "Europe/Berlin", "2026-10-24T12:00:00",
       {"2026-10-25T00:30:00", "2026-10-26T01:30:00"}},
      // Sydney: repeated on 5 April, skipped on 4 October 2026 (southern seasons).
      {"30 2 * * *", "Australia/Sydney", "2026-04-04T00:00:00",
       {"2026-04-04T15:30:00", "2026-04-05T16:30:00"}},
      {"30 2 * * *", "Australia/Sydney", "2026-10-03T00:00:00",
       {"2026-10-03T16:00:00", "2026-10-04T15:30:00"}},
      // Weekdays in Shanghai from a Friday evening: the next is Monday.
      {"0 18 * * 1-5", "Asia/Shanghai", "2026-12-11T12:00:00", {"2026-12-14T10:00:00"}},
      {"@every 30m", "UTC", "2026-12-11T10:05:00",
       {"2026-12-11T10:30:00", "2026-12-11T11:00:00"}},
      // An interval that does not divide the day counts real minutes from the epoch.
      {"@every 7m", "Asia/Kolkata", "1970-01-01T00:00:00",
       {"1970-01-01T00:07:00", "1970-01-01T00:14:00"}},
      {"@daily", "Asia/Kolkata", "2026-12-11T00:00:00", {"2026-12-11T18:30:00"}},
      // Exactly on a due time: the next one, never the same.
      {"0 9 * * *", "UTC", "2026-12-11T09:00:00", {"2026-12-12T09:00:00"}},
      {"0 0 29 2 *", "UTC", "2026-03-01T00:00:00", {"2028-02-29T00:00:00"}},
  };
  for (const auto& c : cases) {
    auto cron = parse_cron(c.expr);
    ASSERT_TRUE(cron) << c.expr;
    auto runs = next_runs(*cron, c.zone, ms_of(c.after), static_cast<int>(c.runs.size()));
    std::vector<std::string> got, want;
    for (auto r : runs) got.push_back(iso_of(r));
    for (auto r : c.runs) want.push_back(r);
    EXPECT_EQ(got, want) << c.expr << " in " << c.zone << " after " << c.after;
  }
}

TEST(CronNextRun, NeverFiringExpressionsAndUnknownZonesGiveNothing) {
  auto feb30 = parse_cron("0 0 30 2 *");
  ASSERT_TRUE(feb30);
  EXPECT_FALSE(next_run(*feb30, "UTC", ms_of("2026-01-01T00:00:00")));
  auto daily = parse_cron("0 9 * * *");
  EXPECT_FALSE(next_run(*daily, "Nowhere/Special", 0));
}

}  // namespace
}  // namespace morvex::service::schedule
