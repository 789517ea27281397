// The workspace's notifications.
#pragma once

#include "core/db.h"
#include "core/repo/page.h"

namespace morvex::service::repo::notifications {

// Newest first; only the unread ones when `unread_only`. Cursor: (created_at, seq).
Page list(Conn& c, bool unread_only, const PageRequest& page);

}  // namespace morvex::service::repo::notifications
