// Standing grants and the audit of approvals. "Always allow" on a request that is not
// high-risk leaves a rule; the next identical request of that bot is approved by the
// rule (and audited as such) instead of asking; revoking the rule makes it ask again.
// Every decision and rule change is written to the append-only audit log with its actor.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/db.h"

namespace morvex::service::approval_rules {

using json = nlohmann::json;

// High-risk: a `risk` other than "standard", or an action that cannot be taken back.
bool high_risk(const json& approval);
// What makes two requests identical: the runtime's allow key when the request has one,
// else its kind and detail.
std::string match_key(const json& approval);

// As an approval is recorded: a matching rule answers it at once (status "approved",
// decided by the rule, and the card on its message too). Audits what happened.
void admit(Conn& c, json& approval);
// For a bot's tool loop: whether a rule grants this allow key; audits the use.
bool honour(Conn& c, const std::string& bot_id, const std::string& allow_key,
            const std::string& title);
// After the user decided: audits it, and "always" on a request that is not high-risk
// leaves a rule.
void decided(Conn& c, const std::string& approval_id, const json& approval,
             const std::string& decision, const std::string& scope, const std::string& actor);

}  // namespace morvex::service::approval_rules
