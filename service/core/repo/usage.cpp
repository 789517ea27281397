/*
 * Records one usage_turns row per finished bot turn and folds the rows into per-day, per-model and
 * total figures. Each row stores its UTC day as text so summary can group on it. The runner-facing
 * record overload turns a loose usage JSON into a Turn stamped with the current time, and the Turn
 * overload inserts it, ignoring a repeat of the same id.
 */
#include "core/repo/usage.h"

#include <algorithm>
#include <ctime>
#include <map>

#include "core/ids.h"
#include "core/migrations.h"

namespace morvex::service::repo::usage {

namespace {

constexpr int64_t kDayMs = 24LL * 60 * 60 * 1000;

const std::vector<std::string>& usage_migrations() {
  static const std::vector<std::string> list = {
      // 1: one row per finished turn.
      R"sql(
CREATE TABLE usage_turns (
  id TEXT PRIMARY KEY,               -- the reply message
  bot_id TEXT NOT NULL,
  model TEXT NOT NULL,
  prompt_tokens INTEGER NOT NULL,
  completion_tokens INTEGER NOT NULL,
  estimated INTEGER NOT NULL,        -- 1: counted from text length
  failed INTEGER NOT NULL,
  day TEXT NOT NULL,                 -- UTC date of `at`
  at INTEGER NOT NULL
);
CREATE INDEX usage_turns_at ON usage_turns(at);
)sql",
  };
  return list;
}

}  // namespace

// Seconds are truncated and converted to UTC. Example: 86400000 gives "1970-01-02".
std::string utc_day(int64_t ms) {
  std::time_t s = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// A second record for the same reply message keeps the first row.
void record(Conn& c, const Turn& t) {
  c.exec(
      "INSERT INTO usage_turns (id, bot_id, model, prompt_tokens, completion_tokens, estimated, "
      "failed, day, at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO NOTHING",
      {t.id, t.bot_id, t.model, t.prompt_tokens, t.completion_tokens,
       int64_t(t.estimated ? 1 : 0), int64_t(t.failed ? 1 : 0), utc_day(t.at), t.at});
}

void record(Conn& c, const std::string& id, const std::string& bot_id, const std::string& model,
            const json& usage, bool failed) {
  Turn t{id, bot_id, model};
  if (usage.is_object()) {
    // Counts that are missing or not integers become 0, and negative counts are clamped to 0.
    // Example: -5 gives 0, and 12.5 gives 0.
    auto count = [&](const char* key) {
      auto v = usage.find(key);
      return v != usage.end() && v->is_number_integer() ? std::max<int64_t>(0, v->get<int64_t>())
                                                        : int64_t(0);
    };
    t.prompt_tokens = count("promptTokens");
    t.completion_tokens = count("completionTokens");
    t.estimated = usage.value("estimated", false);
  }
  // failed and the time are set even when `usage` is not an object, so such a turn still counts as
  // a call with zero tokens.
  t.failed = failed;
  t.at = now_ms();
  record(c, t);
}

json summary(Conn& c, int days, int64_t now) {
  // Floors `now` to midnight UTC; the double modulo keeps the remainder non-negative for times
  // before the epoch. Example: now = 129600000 leaves a remainder of 43200000, so today =
  // 86400000.
  int64_t today = now - ((now % kDayMs) + kDayMs) % kDayMs;  // 00:00 UTC
  // `since` is the start of the oldest day. Example: days = 7 starts six days before today.
  int64_t since = today - (days - 1) * kDayMs;

  struct Sum {
    int64_t calls = 0, prompt = 0, completion = 0, errors = 0;
  };
  std::map<std::string, Sum> by_day, by_model;
  Sum total;
  bool estimated = false;
  for (const auto& r : c.exec(
           "SELECT day, model, COUNT(*), SUM(prompt_tokens), SUM(completion_tokens), "
           "SUM(failed), MAX(estimated) FROM usage_turns WHERE at >= ? GROUP BY day, model",
           {since})) {
    Sum s{r[2].i, r[3].i, r[4].i, r[5].i};
    // Each grouped row is added to its day, its model and the total; operator[] creates a zeroed
    // entry on first use.
    for (Sum* into : {&by_day[r[0].s], &by_model[r[1].s], &total}) {
      into->calls += s.calls;
      into->prompt += s.prompt;
      into->completion += s.completion;
      into->errors += s.errors;
    }
    // A nonzero MAX(estimated) means at least one row in the range was estimated.
    if (r[6].i != 0) estimated = true;
  }

  json daily = json::array();
  // by_day[day] gives zeros for days without rows, so every day of the range is listed.
  for (int i = 0; i < days; ++i) {
    std::string day = utc_day(since + i * kDayMs);
    const Sum& s = by_day[day];
    daily.push_back({{"day", day}, {"calls", s.calls}, {"tokens", s.prompt + s.completion}});
  }
  json models = json::array();
  // std::map iterates models in name order.
  for (const auto& [model, s] : by_model) {
    models.push_back({{"model", model},
                      {"calls", s.calls},
                      {"promptTokens", s.prompt},
                      {"completionTokens", s.completion},
                      {"errors", s.errors}});
  }
  return {{"totals",
           {{"calls", total.calls},
            {"promptTokens", total.prompt},
            {"completionTokens", total.completion},
            {"errors", total.errors}}},
          {"daily", daily},
          {"byModel", models},
          {"estimated", estimated}};
}

int64_t active_workers(Conn& c) {
  auto r = c.one(
      "SELECT COUNT(*) FROM records WHERE kind = 'worker' AND status IN ('running', 'queued')");
  return r ? (*r)[0].i : 0;
}

MORVEX_AREA_MIGRATIONS("usage", usage_migrations);

}  // namespace morvex::service::repo::usage
