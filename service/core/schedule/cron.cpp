/*
 * Parses cron expressions into bitsets and turns a parsed Cron back into an English and a Chinese
 * label. parse_cron accepts five fields (minute hour day month weekday) or @hourly, @daily and
 * @every. Each field fills a bitset indexed by value through parse_field, and fill_times then sets
 * a minute-of-day bit for each chosen hour and minute pair. An @every interval that does not
 * divide the day is kept as every_minutes with no times. day_matches applies the usual rule for
 * the two day fields, and describe recognises common shapes before falling back to "Cron <text>".
 */
#include "core/schedule/cron.h"

#include <cctype>
#include <vector>

namespace morvex::service::schedule {

namespace {

constexpr int64_t kMinutesPerDay = 1440;
// "@every" may ask for up to a week between runs.
constexpr int64_t kMaxEveryMinutes = 7 * kMinutesPerDay;

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Keeps empty pieces: "1,,2" gives "1", "", "2", and parse_field rejects the empty one.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// Splits on runs of whitespace and yields no empty words, so extra spaces between fields are
// allowed.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t start = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// A whole number of at most 4 digits.
std::optional<int> number(std::string_view s) {
  if (s.empty() || s.size() > 4) return std::nullopt;
  int v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + (ch - '0');
  }
  return v;
}

struct FieldInfo {
  const char* en;
  const char* zh;
  int lo, hi;
};

// The weekday field allows 7 as well as 0 for Sunday; parse_cron folds 7 onto 0.
constexpr FieldInfo kFields[5] = {{"minute", "分钟", 0, 59},
                                  {"hour", "小时", 0, 23},
                                  {"day of month", "日期", 1, 31},
                                  {"month", "月份", 1, 12},
                                  {"weekday", "星期", 0, 7}};

// Returns false so callers can write return fail(...); a null e just drops the message.
bool fail(CronError* e, std::string en, std::string zh) {
  if (e) *e = {std::move(en), std::move(zh)};
  return false;
}

// One field: "*", "a", "a-b", each optionally "/step", joined by commas. Sets the
// values in `out` (indexed by value).
template <size_t N>
bool parse_field(std::string_view text, const FieldInfo& f, std::bitset<N>& out, bool* star,
                 CronError* e) {
  std::string where_en = std::string("the ") + f.en + " field";
  std::string where_zh = std::string(f.zh) + "字段";
  *star = text == "*";
  for (auto part : split(text, ',')) {
    if (part.empty()) return fail(e, where_en + " has an empty list item", where_zh + "有空的列表项");
    int step = 1;
    auto slash = part.find('/');
    if (slash != std::string_view::npos) {
      auto s = number(part.substr(slash + 1));
      if (!s || *s < 1 || *s > f.hi) {
        return fail(e, where_en + " has a bad step", where_zh + "的步长不对");
      }
      step = *s;
      part = part.substr(0, slash);
    }
    int lo = 0, hi = 0;
    if (part == "*") {
      lo = f.lo;
      hi = f.hi;
    } else {
      auto dash = part.find('-');
      auto a = number(part.substr(0, dash));
      auto b = dash == std::string_view::npos ? a : number(part.substr(dash + 1));
      if (!a || !b) {
        return fail(e, where_en + " must be numbers, ranges (1-5), lists (1,3) or steps (*/15)",
                    where_zh + "只能是数字、范围（1-5）、列表（1,3）或步长（*/15）");
      }
      lo = *a;
      // "a/step" runs from a to the top of the field: "5/15" in minutes gives 5, 20, 35, 50.
      // "a-b/step" stays within a-b: "1-10/3" gives 1, 4, 7, 10.
      hi = slash != std::string_view::npos && dash == std::string_view::npos ? f.hi : *b;
      // Checks b rather than the widened hi; for "a/step", b equals a.
      if (lo < f.lo || *b > f.hi || lo > *b) {
        return fail(e,
                    where_en + " must stay within " + std::to_string(f.lo) + "-" +
                        std::to_string(f.hi),
                    where_zh + "必须在 " + std::to_string(f.lo) + "-" + std::to_string(f.hi) +
                        " 之间");
      }
    }
    // Each value is set in place, so overlapping list items merge.
    for (int v = lo; v <= hi; v += step) out.set(static_cast<size_t>(v));
  }
  return true;
}

// "@every 15m" / "@every 2h": the interval in minutes.
std::optional<int64_t> every_interval(std::string_view arg) {
  // The last character is the unit, m or h in either case, and the rest is a number of up to 4
  // digits. Examples: "90m" gives 90 and "2H" gives 120, while "0m" and "169h" (10140) are
  // refused.
  if (arg.size() < 2) return std::nullopt;
  char unit = static_cast<char>(std::tolower(static_cast<unsigned char>(arg.back())));
  auto n = number(arg.substr(0, arg.size() - 1));
  if (!n || (unit != 'm' && unit != 'h')) return std::nullopt;
  int64_t minutes = unit == 'h' ? int64_t(*n) * 60 : *n;
  if (minutes < 1 || minutes > kMaxEveryMinutes) return std::nullopt;
  return minutes;
}

// The bit for h:m is h*60+m, so 9:30 sets bit 570.
void fill_times(Cron& c) {
  for (int h = 0; h < 24; ++h) {
    if (!c.hours.test(h)) continue;
    for (int m = 0; m < 60; ++m) {
      if (c.minutes.test(m)) c.times.set(static_cast<size_t>(h * 60 + m));
    }
  }
}

// Bit 0 of days and months is cleared because both count from 1; every weekday stays allowed.
void all_days(Cron& c) {
  c.days.set();
  c.days.reset(0);
  c.months.set();
  c.months.reset(0);
  c.weekdays.set();
}

}  // namespace

// The month must match first. When one day field is unrestricted its bitset is full, so the AND
// reduces to the other field; "0 9 1 * 1" restricts both and runs on the 1st and on every Monday.
bool Cron::day_matches(unsigned month, unsigned day, unsigned weekday) const {
  if (!months.test(month)) return false;
  bool d = days.test(day), w = weekdays.test(weekday);
  // As in every cron: when both day fields are restricted, either one may match.
  if (!any_day && !any_weekday) return d || w;
  return d && w;
}

std::optional<Cron> parse_cron(std::string_view text, CronError* error) {
  text = trim(text);
  Cron c;
  // The trimmed text is kept even for input that then fails.
  c.text = std::string(text);
  if (text.empty()) {
    fail(error, "is empty", "是空的");
    return std::nullopt;
  }
  if (text.size() > 200) {
    fail(error, "is too long", "太长了");
    return std::nullopt;
  }
  if (text[0] == '@') {
    auto w = words(text);
    all_days(c);
    // @hourly is minute 0 of every hour; @daily is 0:00 only.
    if (w.size() == 1 && (w[0] == "@hourly" || w[0] == "@daily")) {
      c.minutes.set(0);
      if (w[0] == "@hourly") c.hours.set(); else c.hours.set(0);
      fill_times(c);
      return c;
    }
    if (w.size() == 2 && w[0] == "@every") {
      auto n = every_interval(w[1]);
      if (!n) {
        fail(error, "needs an interval in minutes from 1m to 10080m, e.g. \"@every 15m\"",
             "需要 1m 到 10080m 之间的分钟间隔，例如 \"@every 15m\"");
        return std::nullopt;
      }
      // Example: @every 90m divides 1440 and sets 0:00, 1:30 … 22:30, 16 times a day. Under an
      // hour, e.g. 15m, minutes and hours are set too. @every 7m does not divide the day and keeps
      // only every_minutes.
      if (kMinutesPerDay % *n == 0) {
        // Divides the day: runs on the local clock at 0:00 and every n minutes after.
        for (int64_t m = 0; m < kMinutesPerDay; m += *n) c.times.set(static_cast<size_t>(m));
        if (*n < 60) {
          for (int64_t m = 0; m < 60; m += *n) c.minutes.set(static_cast<size_t>(m));
          c.hours.set();
        }
      } else {
        c.every_minutes = *n;
      }
      return c;
    }
    fail(error, "must be five fields or one of @hourly, @daily, @every <n>m",
         "必须是五个字段，或 @hourly、@daily、@every <n>m 之一");
    return std::nullopt;
  }
  auto w = words(text);
  if (w.size() != 5) {
    fail(error,
         "must have five fields (minute hour day month weekday), or be @hourly, @daily or "
         "@every <n>m",
         "必须有五个字段（分 时 日 月 周），或是 @hourly、@daily、@every <n>m");
    return std::nullopt;
  }
  // A placeholder for the fields whose star flag is not kept.
  bool star = false;
  // Parsed into eight bits so that 7 is in range, then copied into the seven-day set with 7 folded
  // onto Sunday: "0 9 * * 7" means Sundays.
  std::bitset<8> weekdays;
  if (!parse_field(w[0], kFields[0], c.minutes, &star, error) ||
      !parse_field(w[1], kFields[1], c.hours, &star, error) ||
      !parse_field(w[2], kFields[2], c.days, &c.any_day, error) ||
      !parse_field(w[3], kFields[3], c.months, &star, error) ||
      !parse_field(w[4], kFields[4], weekdays, &c.any_weekday, error)) {
    return std::nullopt;
  }
  for (int d = 0; d < 7; ++d) c.weekdays.set(d, weekdays.test(d));
  if (weekdays.test(7)) c.weekdays.set(0);
  fill_times(c);
  return c;
}

namespace {

// Hour 0 becomes 12 AM and 13 becomes 1 PM, and minutes are padded, so (9, 5) gives "9:05 AM";
// clock_zh uses the 24-hour clock.
std::string clock_en(int h, int m) {
  int h12 = h % 12 == 0 ? 12 : h % 12;
  std::string mm = (m < 10 ? "0" : "") + std::to_string(m);
  return std::to_string(h12) + ":" + mm + (h < 12 ? " AM" : " PM");
}

std::string clock_zh(int h, int m) {
  return std::to_string(h) + ":" + (m < 10 ? "0" : "") + std::to_string(m);
}

// The index of the single set bit, or -1 when none or several are set.
int only(const auto& bits) {
  if (bits.count() != 1) return -1;
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits.test(i)) return static_cast<int>(i);
  }
  return -1;
}

// The step of a set that holds exactly 0, n, 2n, … (n > 1), else 0.
template <size_t N>
int step_of(const std::bitset<N>& bits, int size) {
  for (int n = 2; n < size; ++n) {
    if (size % n != 0) continue;
    bool ok = true;
    for (int v = 0; v < size && ok; ++v) ok = bits.test(v) == (v % n == 0);
    if (ok) return n;
  }
  return 0;
}

// Index 0 is Sunday, matching the weekday bits.
constexpr const char* kDayEn[7] = {"Sundays",   "Mondays", "Tuesdays", "Wednesdays",
                                   "Thursdays", "Fridays", "Saturdays"};
constexpr const char* kDayZh[7] = {"日", "一", "二", "三", "四", "五", "六"};

}  // namespace

Label describe(const Cron& c) {
  // For @every, the interval is every_minutes, or else the first set minute of the day after 0:00:
  // @every 30m gives 30. With only 0:00 set (@every 1440m) the label says 1440.
  if (c.every_minutes > 0 || (c.text.rfind("@every", 0) == 0)) {
    int64_t n = c.every_minutes > 0 ? c.every_minutes : 0;
    if (n == 0) {
      for (size_t i = 1; i < c.times.size(); ++i) {
        if (c.times.test(i)) {
          n = static_cast<int64_t>(i);
          break;
        }
      }
      if (n == 0) n = kMinutesPerDay;
    }
    return {"Every " + std::to_string(n) + " min", "每 " + std::to_string(n) + " 分钟"};
  }
  bool every_day = c.any_day && c.months.count() == 12;
  bool all_week = c.weekdays.count() == 7;
  int minute = only(c.minutes), hour = only(c.hours);
  // Every hour of every day: a single minute gives "Hourly" or "Hourly at :MM", and an even step
  // gives "Every n min". Any other minute set falls to the generic label because minute is -1.
  if (every_day && all_week && c.hours.count() == 24) {
    if (minute == 0) return {"Hourly", "每小时"};
    if (minute > 0) {
      return {"Hourly at :" + std::string(minute < 10 ? "0" : "") + std::to_string(minute),
              "每小时第 " + std::to_string(minute) + " 分"};
    }
    if (int n = step_of(c.minutes, 60)) {
      return {"Every " + std::to_string(n) + " min", "每 " + std::to_string(n) + " 分钟"};
    }
  }
  if (minute >= 0 && hour >= 0 && c.months.count() == 12) {
    std::string en = clock_en(hour, minute), zh = clock_zh(hour, minute);
    if (c.any_day) {
      if (all_week) return {"Daily " + en, "每天 " + zh};
      auto wd = c.weekdays;
      // A bitset string lists the highest bit first, so "0111110" is Monday to Friday and
      // "1000001" is Saturday and Sunday.
      if (wd == std::bitset<7>("0111110")) return {"Weekdays " + en, "工作日 " + zh};
      if (wd == std::bitset<7>("1000001")) return {"Weekends " + en, "周末 " + zh};
      std::string days_en, days_zh;
      // Monday first, Sunday last: "0 9 * * 0,3" gives "Wednesdays, Sundays 9:00 AM".
      for (int i = 1; i <= 7; ++i) {
        int d = i % 7;  // Monday first
        if (!wd.test(d)) continue;
        days_en += (days_en.empty() ? "" : ", ") + std::string(kDayEn[d]);
        days_zh += (days_zh.empty() ? "" : "、") + std::string(kDayZh[d]);
      }
      return {days_en + " " + en, "每周" + days_zh + " " + zh};
    }
    if (c.any_weekday) {
      // A single day of the month with any weekday, e.g. "0 8 15 * *", gives "Monthly on day 15 at
      // 8:00 AM".
      if (int d = only(c.days); d > 0) {
        return {"Monthly on day " + std::to_string(d) + " at " + en,
                "每月 " + std::to_string(d) + " 日 " + zh};
      }
    }
  }
  // Anything else, such as several hours or only some months, shows the expression itself.
  return {"Cron " + c.text, "定时 " + c.text};
}

}  // namespace morvex::service::schedule
