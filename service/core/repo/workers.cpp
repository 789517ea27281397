/*
 * Worker records live in the generic records table under kind "worker": list pages them newest
 * first by position, and steer appends a note to an active worker's milestones and saves the whole
 * record back.
 */
#include "core/repo/workers.h"

#include <limits>
#include <utility>

#include "core/ids.h"
#include "core/store.h"

namespace morvex::service::repo::workers {

bool active(const json& w) {
  std::string s = w.value("status", "");
  return s == "running" || s == "queued";
}

Page list(Conn& c, const std::string& bot_id, const std::string& status, const PageRequest& page) {
  // An empty cursor starts at the top, because the largest int64 lets every row pass the strict
  // "position < before" test.
  int64_t before = page.after.empty() ? std::numeric_limits<int64_t>::max() : page.after[0];
  bool any_active = status == "active";
  // An empty bot_id or status turns that filter off; status "active" passes 1, so both running and
  // queued rows match.
  auto rows = c.exec(
      "SELECT data, position FROM records WHERE kind = 'worker' AND position < ? "
      "AND (? = '' OR bot_id = ?) "
      "AND (? = '' OR status = ? OR (? = 1 AND status IN ('running', 'queued'))) "
      "ORDER BY position DESC LIMIT ?",
      {before, bot_id, bot_id, status, status, int64_t(any_active ? 1 : 0),
       int64_t(page.limit) + 1});
  return record_page(std::move(rows), page.limit);
}

std::optional<json> find(Conn& c, const std::string& id) { return store::record(c, "worker", id); }

Steered steer(Conn& c, const std::string& id, const std::string& text, json& worker) {
  auto w = store::record(c, "worker", id);
  if (!w) return Steered::Missing;
  worker = *w;
  if (!active(worker)) return Steered::Finished;
  worker["milestones"].push_back({{"at", iso_time(now_ms())}, {"text", "Steered: " + text}});
  store::save_record(c, "worker", worker);
  return Steered::Done;
}

}  // namespace morvex::service::repo::workers
