// What the service keeps about the bots' computers: each bot's runtime, hand-over and
// last screenshot, the workspace's computer mode, the control leases and the queue of
// operations for a local box.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"

namespace morvex::service::repo::computers {

struct Stored {
  std::string runtime = "cloud";                   // "cloud" or "local-docker"
  nlohmann::json handoff;                          // null when nobody handed over
  std::string screenshot_media;                    // "" before the first screenshot
};

Stored find(Conn& c, const std::string& bot_id);
void set_runtime(Conn& c, const std::string& bot_id, const std::string& runtime);
void set_handoff(Conn& c, const std::string& bot_id, const nlohmann::json& handoff);
// Records a new screenshot (an attachment of the bot) and forgets the previous one;
// returns the previous one's file name ("" when none) for the caller to delete.
std::string set_screenshot(Conn& c, const std::string& bot_id, const std::string& media_id,
                           const std::string& user_id, int64_t size);

// "per_bot" (default) or "shared".
std::string mode(Conn& c);
void set_mode(Conn& c, const std::string& mode);

// The control lease of one computer.
struct Lease {
  std::string holder;  // the signed-in session and device that drives
  std::string user_id, device_name, platform;
  int64_t expires_at = 0;
};
std::optional<Lease> lease(Conn& c, const std::string& key);
void put_lease(Conn& c, const std::string& key, const Lease& l);
// Removes the lease only when `holder` holds it.
void drop_lease(Conn& c, const std::string& key, const std::string& holder);

// Operations waiting for the bot's local box.
void enqueue_op(Conn& c, const std::string& bot_id, const std::string& type,
                const nlohmann::json& payload);
// The pending operations in order (and those claimed longer than `stale_ms` ago and
// never completed), now marked claimed.
std::vector<nlohmann::json> claim_ops(Conn& c, const std::string& bot_id, int64_t stale_ms);
enum class Completed { Done, Missing, Already };
Completed complete_op(Conn& c, const std::string& bot_id, const std::string& op_id, bool ok,
                      const nlohmann::json& result, const std::string& error);
std::optional<nlohmann::json> op(Conn& c, const std::string& bot_id, const std::string& op_id);

// True while a sign-in token (by its hash) is still valid.
bool session_exists(Conn& c, const std::string& token_hash);

}  // namespace morvex::service::repo::computers
