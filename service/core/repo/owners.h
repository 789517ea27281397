// Which process runs a turn or a background task. Processes that share one PostgreSQL
// database each mark what they start with their instance id; a process that starts
// ends only the work of processes no longer connected, never that of a live peer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/db.h"

namespace morvex::service::repo::owners {

// Marks a background task as run by this process.
void claim_worker(Conn& c, const std::string& worker_id);

// Marks the running replies of processes not in `live` (all of them when `live` is
// empty: no process shares this database) stopped; returns how many.
int64_t stop_orphaned_replies(Conn& c, const std::optional<std::vector<std::string>>& live);

// The queued or running background tasks of processes not in `live` (every one when
// `live` is empty).
std::vector<std::string> orphaned_workers(Conn& c,
                                          const std::optional<std::vector<std::string>>& live);

}  // namespace morvex::service::repo::owners
