/*
 * Reads users through store::user, merges profile changes into their stored JSON, and looks up or
 * deletes login tokens by their hash.
 */
#include "core/repo/users.h"

#include "core/store.h"

namespace morvex::service::repo::users {

std::optional<json> find(Conn& c, const std::string& id) { return store::user(c, id); }

std::optional<json> update_profile(Conn& c, const std::string& id, const json& changes) {
  auto user = store::user(c, id);
  if (!user) return std::nullopt;
  // This is a shallow merge: each top-level key replaces the whole value, and nested objects are
  // not merged.
  for (auto it = changes.begin(); it != changes.end(); ++it) (*user)[it.key()] = it.value();
  if (changes.contains("locale")) (*user)["localeSaved"] = true;
  json data = *user;
  // id and role are not written into `data`.
  data.erase("id");
  data.erase("role");
  c.exec("UPDATE users SET data = ? WHERE id = ?", {data.dump(), id});
  return user;
}

std::optional<TokenOwner> token_owner(Conn& c, const std::string& token_hash) {
  auto r = c.one("SELECT user_id, source FROM tokens WHERE hash = ?", {token_hash});
  if (!r) return std::nullopt;
  return TokenOwner{(*r)[0].s, (*r)[1].s};
}

void revoke_token(Conn& c, const std::string& token_hash) {
  c.exec("DELETE FROM tokens WHERE hash = ?", {token_hash});
}

}  // namespace morvex::service::repo::users
