/*
 * Pure decisions about a computer's control lease: dropping an expired lease, choosing the answer
 * to a claim, the lease's JSON view for one asker, and normalizing a sent platform name. Callers
 * pass in the stored lease and the clock.
 */
#include "core/computer/lease.h"

#include <algorithm>

namespace morvex::service::computer {

std::optional<repo::computers::Lease> live_lease(const std::optional<repo::computers::Lease>& l,
                                                 int64_t now) {
  // A lease whose expires_at equals now already counts as expired.
  if (!l || l->expires_at <= now) return std::nullopt;
  return l;
}

ClaimAnswer decide_claim(const std::optional<repo::computers::Lease>& current, const Driver& who,
                         bool takeover, int64_t now) {
  // Checked before the lease, so takeover never helps a guest.
  if (who.guest) return ClaimAnswer::Refused;
  auto live = live_lease(current, now);
  if (!live || live->holder == who.holder || takeover) return ClaimAnswer::Granted;
  return ClaimAnswer::Held;
}

nlohmann::json control_json(const repo::computers::Lease& l, const std::string& holder) {
  return {{"isYou", l.holder == holder}, {"deviceName", l.device_name}, {"platform", l.platform}};
}

std::string platform_name(const std::string& sent) {
  std::string p = sent;
  // Lowercased first, so "MacOS" matches "macos"; anything unknown, the empty string included,
  // becomes "other".
  std::transform(p.begin(), p.end(), p.begin(), [](unsigned char ch) { return std::tolower(ch); });
  for (const char* known : {"macos", "windows", "ios", "android", "linux"}) {
    if (p == known) return p;
  }
  return "other";
}

}  // namespace morvex::service::computer
