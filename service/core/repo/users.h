// The workspace's people and their sign-in tokens.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/db.h"

namespace morvex::service::repo::users {

using json = nlohmann::json;

std::optional<json> find(Conn& c, const std::string& id);
// Sets the given profile fields (a changed locale counts as chosen); the user after,
// or nothing when there is no such user.
std::optional<json> update_profile(Conn& c, const std::string& id, const json& changes);

struct TokenOwner {
  std::string user_id, source;
};
std::optional<TokenOwner> token_owner(Conn& c, const std::string& token_hash);
void revoke_token(Conn& c, const std::string& token_hash);

}  // namespace morvex::service::repo::users
