// The approvals table: what a bot asked to do and what the user decided. Pending ones
// past their `expiresAt` lapse to "expired" (on the record, on the card of the message
// that raised it and on its notification); nothing they asked for runs after that.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"

namespace morvex::service::repo::approvals {

using json = nlohmann::json;

struct Stored {
  std::string id;
  std::string bot_id;
  std::string status;
  json data;  // every other field of the approval
};

std::optional<Stored> find(Conn& c, const std::string& id);

// The approvals with `status` ("all" for every one), newest first.
std::vector<json> list(Conn& c, const std::string& status);

// Stores a new approval (`id`, `botId`, `status` and its other fields).
void insert(Conn& c, const json& approval);

// Writes a changed status and fields back, with the card of the message that raised it.
void save(Conn& c, const Stored& a);

// The approval's notification shows `status` from now on; `mark_read` also takes it
// off the unread count.
void set_notification_status(Conn& c, const std::string& id, const std::string& status,
                             bool mark_read);

// Whether any pending approval is due now (a read).
bool any_due(Conn& c, int64_t now);

// Marks the due pending approvals expired (one, when `only_id` is given); returns how many.
int sweep(Conn& c, int64_t now, const std::string& only_id = "");

// Fills the expiry and notification columns of rows written before they existed.
void fill_missing(Conn& c);

}  // namespace morvex::service::repo::approvals
