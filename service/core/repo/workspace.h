// Workspace-wide lists: search over every conversation, goals, plugins, activity.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/repo/page.h"

namespace morvex::service::repo::workspace {

using json = nlohmann::json;

struct Found {
  Page messages;             // newest first. Cursor: (seq)
  std::vector<json> threads;  // side chats by title, on the first page only
};
// Messages whose text contains `q` (ASCII letters in any case).
Found search(Conn& c, const std::string& q, const PageRequest& page);

}  // namespace morvex::service::repo::workspace
