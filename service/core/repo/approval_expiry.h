// Approvals whose time ran out. A pending approval past its `expiresAt` is marked
// "expired" on its record, on the card of the message that raised it and on its
// notification; nothing it asked for runs after that.
#pragma once

#include <cstdint>
#include <string>

#include "core/db.h"

namespace morvex::service::repo::approval_expiry {

// Whether any pending approval is due now (a read).
bool any_due(Conn& c, int64_t now);

// Marks the due pending approvals expired (one, when `only_id` is given); returns how many.
int sweep(Conn& c, int64_t now, const std::string& only_id = "");

}  // namespace morvex::service::repo::approval_expiry
