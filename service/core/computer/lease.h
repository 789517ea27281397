// The control lease of a computer: one signed-in device drives it at a time, the others
// watch. A lease lasts kLeaseMs past its last claim or heartbeat (the page beats every
// 20 s), so a device that went away frees the computer by itself.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/repo/computers.h"

namespace morvex::service::computer {

inline constexpr int64_t kLeaseMs = 45 * 1000;

// Who asks: the session (its token hash) and the device it runs on.
struct Driver {
  std::string holder;  // "<token hash>|<device id>"
  std::string user_id, device_name, platform;
  bool guest = false;
};

// The live lease (an expired one counts as none).
std::optional<repo::computers::Lease> live_lease(const std::optional<repo::computers::Lease>& l,
                                                 int64_t now);

enum class ClaimAnswer { Granted, Held, Refused };
// Nobody or an expired lease: granted. The asker's own lease: renewed. Another device's
// live lease: held, unless `takeover`, which replaces it at once. Guests are refused.
ClaimAnswer decide_claim(const std::optional<repo::computers::Lease>& current,
                         const Driver& who, bool takeover, int64_t now);

// The lease as the asker sees it: { isYou, deviceName, platform }.
nlohmann::json control_json(const repo::computers::Lease& l, const std::string& holder);

// "macos", "windows", "ios", "android", "linux", else "other".
std::string platform_name(const std::string& sent);

}  // namespace morvex::service::computer
