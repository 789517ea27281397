// Background workers' records (kind "worker"); the running ones live in core/workers.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/db.h"
#include "core/repo/page.h"

namespace morvex::service::repo::workers {

using json = nlohmann::json;

// Whether a worker is still queued or running.
bool active(const json& worker);

// Newest first; `status` "active" means queued or running. Cursor: (position).
Page list(Conn& c, const std::string& bot_id, const std::string& status, const PageRequest& page);
std::optional<json> find(Conn& c, const std::string& id);

enum class Steered { Done, Missing, Finished };
// Adds a steering note to an active worker's milestones; `worker` is its record after.
Steered steer(Conn& c, const std::string& id, const std::string& text, json& worker);

}  // namespace morvex::service::repo::workers
