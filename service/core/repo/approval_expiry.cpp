/*
 * Finds and expires pending approvals by reading `expiresAt` out of each row's JSON data rather
 * than from a column. `sweep` checks the pending rows with `due` and hands each due one to `mark`,
 * which updates the approval row, the approval card on the message that raised it, and every
 * approval notification whose `approvalId` matches. `any_due` runs the same check but stops at the
 * first hit and writes nothing.
 */
#include "core/repo/approval_expiry.h"

#include <nlohmann/json.hpp>

#include "core/store.h"
#include "core/utc_time.h"

namespace morvex::service::repo::approval_expiry {

using json = nlohmann::json;

namespace {

// Data that is not JSON, a missing or non-string `expiresAt`, or a time `parse_utc` rejects all
// count as not due; a time equal to `now` is due.
bool due(const std::string& data, int64_t now) {
  json a = json::parse(data, nullptr, false);
  if (!a.is_object() || !a.contains("expiresAt") || !a["expiresAt"].is_string()) return false;
  auto at = parse_utc(a["expiresAt"].get<std::string>());
  return at && *at <= now;
}

void mark(Conn& c, const std::string& id, const std::string& data) {
  // Only a row that is still pending changes status.
  c.exec("UPDATE approvals SET status = 'expired' WHERE id = ? AND status = 'pending'", {id});
  json a = json::parse(data, nullptr, false);
  if (a.is_object() && a.contains("messageId") && a["messageId"].is_string()) {
    auto m = store::message(c, a["messageId"].get<std::string>());
    if (m && m->contains("approval") && (*m)["approval"].is_object()) {
      (*m)["approval"]["status"] = "expired";
      store::update_message(c, *m, m->value("status", ""));
    }
  }
  // Scans every approval notification and matches on the `approvalId` inside its JSON.
  for (auto& r : c.exec("SELECT id, data FROM notifications WHERE kind = 'approval'")) {
    json n = json::parse(r[1].s, nullptr, false);
    if (!n.is_object() || n.value("approvalId", "") != id) continue;
    n["status"] = "expired";
    c.exec("UPDATE notifications SET data = ? WHERE id = ?", {n.dump(), r[0].s});
  }
}

}  // namespace

bool any_due(Conn& c, int64_t now) {
  for (auto& r : c.exec("SELECT data FROM approvals WHERE status = 'pending'")) {
    if (due(r[0].s, now)) return true;
  }
  return false;
}

int sweep(Conn& c, int64_t now, const std::string& only_id) {
  auto rows = only_id.empty()
                  ? c.exec("SELECT id, data FROM approvals WHERE status = 'pending'")
                  : c.exec("SELECT id, data FROM approvals WHERE status = 'pending' AND id = ?",
                           {only_id});
  // Counts only the approvals that were due and handed to `mark`, not every pending row read.
  int n = 0;
  for (auto& r : rows) {
    if (!due(r[1].s, now)) continue;
    mark(c, r[0].s, r[1].s);
    ++n;
  }
  return n;
}

}  // namespace morvex::service::repo::approval_expiry
