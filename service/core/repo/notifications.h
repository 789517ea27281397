// The workspace's notifications.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/repo/page.h"

namespace morvex::service::repo::notifications {

// Newest first; only the unread ones when `unread_only`. Cursor: (created_at, seq).
Page list(Conn& c, bool unread_only, const PageRequest& page);

// Marks as read: every notification (`all`), those of `ids`, or those of one bot's
// thread (`bot_id`, `thread_id`). Returns the unread counts after.
struct ReadWhich {
  bool all = false;
  std::optional<std::vector<std::string>> ids;
  std::optional<std::string> bot_id;
  std::string thread_id = "main";
};
nlohmann::json mark_read(Conn& c, const ReadWhich& which);

}  // namespace morvex::service::repo::notifications
