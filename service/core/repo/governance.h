// Standing grants ("always allow" rules), the append-only audit log, rule proposals and
// the workspace's approval settings.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"

namespace morvex::service::repo::governance {

using json = nlohmann::json;

// A rule: id (the approval or proposal that created it), botId, title, titleZh, detail,
// detailZh, resolvedAt. `match_key` says which requests it answers.
void insert_rule(Conn& c, const json& rule, const std::string& match_key);
// Active rules (of one bot when bot_id is not empty), newest first.
std::vector<json> rules(Conn& c, const std::string& bot_id);
// The active rule of this bot for this request, if any.
std::optional<json> rule_for(Conn& c, const std::string& bot_id, const std::string& match_key);
// Ends a rule; the rule as it was, or nothing when there is no active one.
std::optional<json> revoke_rule(Conn& c, const std::string& id, int64_t at);

// The audit log only grows: there is no update and no delete.
struct AuditEntry {
  std::string event, summary, bot_id, actor, approval_id;
};
void append_audit(Conn& c, const AuditEntry& e);
// Who acted, as the log names a user: their display name.
std::string actor_name(Conn& c, const std::string& user_id);
// Newest first.
std::vector<json> audit(Conn& c, int limit, const std::string& bot_id,
                        const std::string& approval_id);

// The bot an approval belongs to (empty when there is no such approval).
std::string approval_bot(Conn& c, const std::string& approval_id);

void save_proposal(Conn& c, const json& proposal);
std::optional<json> proposal(Conn& c, const std::string& id);
std::vector<json> proposals(Conn& c, const std::string& bot_id);

}  // namespace morvex::service::repo::governance
