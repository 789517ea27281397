// The signed-in devices: one record per sign-in token, kept from what the app says about
// itself on its calls (device id, name, platform, surface, version), with the device's
// execution policy for jobs on this machine. Revoking a device deletes its token.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/db.h"
#include "core/repo/page.h"

namespace morvex::service::repo::devices {

struct Seen {
  std::string token_hash, user_id;
  std::string device_id, name, platform, surface, app_version;
};

// Records or refreshes the device of a token at `now`.
void note_seen(Conn& c, const Seen& s, int64_t now);

struct Device {
  std::string id, token_hash, user_id, execution_policy;
};
std::optional<Device> find(Conn& c, const std::string& id);
std::optional<Device> by_token(Conn& c, const std::string& token_hash);

// A user's devices, newest sign-in first, as DeviceSession records (without `controls`
// and `isCurrent`, which the caller knows).
Page list(Conn& c, const std::string& user_id, const PageRequest& page);

// "ask" or "allow"; false when the device is not the user's.
bool set_policy(Conn& c, const std::string& user_id, const std::string& id,
                const std::string& policy);
// Signs the device out: its token stops working at once. False when it is not the user's.
bool revoke(Conn& c, const std::string& user_id, const std::string& id);

// The computers (lease keys) a token's device drives now.
std::vector<std::string> controls(Conn& c, const std::string& token_hash, int64_t now);

}  // namespace morvex::service::repo::devices
