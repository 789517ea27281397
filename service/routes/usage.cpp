// The usage summary: turns, tokens and errors by day and by model, as this workspace
// recorded them, and the plan this local service runs on.
#include <algorithm>

#include "core/ids.h"
#include "core/repo/usage.h"
#include "routes/area.h"

namespace morvex::service {

namespace {

constexpr int kMaxDays = 366;

// `days`: a whole number from 1 to kMaxDays, 14 when absent.
std::optional<int> days_query(Ctx& c) {
  if (!c.has_query("days") || c.query("days").empty()) return 14;
  const std::string& text = c.query("days");
  bool digits = text.size() <= 4 && std::all_of(text.begin(), text.end(),
                                                [](char ch) { return ch >= '0' && ch <= '9'; });
  int v = digits ? std::stoi(text) : 0;
  if (v < 1 || v > kMaxDays) {
    c.bad_field("days", "must be a whole number from 1 to 366", "必须是 1 到 366 之间的整数");
    return std::nullopt;
  }
  return v;
}

void usage_summary(Ctx& c) {
  auto days = days_query(c);
  if (!days) return;
  json out;
  if (!read_or_500(c, [&](Conn& conn) {
        out = repo::usage::summary(conn, *days, now_ms());
        std::string plan = "local";
        if (auto u = store::user(conn, c.session->user_id)) plan = u->value("planId", plan);
        // A local service draws on no shared quota and sets no limits of its own:
        // only what is running now is reported.
        out["plan"] = {{"id", plan},
                       {"tier", plan == "guest" ? "guest" : "local"},
                       {"quotaShared", false},
                       {"live", {{"activeJobs", repo::usage::active_workers(conn)},
                                 {"activeBrowsers", 0}}}};
      })) {
    return;
  }
  c.reply(out);
}

void register_usage(RouteTable& t) {
  t.add("usageSummary", "GET", "/v1/usage/summary", Access::Session, usage_summary);
}

}  // namespace

MORVEX_ROUTE_AREA("usage", register_usage);

}  // namespace morvex::service
