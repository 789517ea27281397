/*
 * Decides whether an approval request can be answered by a standing rule instead of by the user,
 * and writes the audit entry for each path. Rules are stored and looked up by a match key, so
 * admit and honour search under the same key that decided stores when the user picks "always".
 * High-risk requests are never looked up in admit and never leave a rule in decided. Each audit
 * record carries the event, a summary, the bot, the actor and the approval id.
 */
#include "core/approval_rules.h"

#include "core/ids.h"
#include "core/repo/governance.h"
#include "core/store.h"

namespace morvex::service::approval_rules {

namespace repo = ::morvex::service::repo::governance;

namespace {

constexpr const char* kRuleActor = "Always-allow rule";

// Falls back to the kind when there is no title, and to "" when neither is present.
std::string title_of(const json& a) { return a.value("title", a.value("kind", std::string())); }

}  // namespace

bool high_risk(const json& a) {
  std::string risk = a.value("risk", "");
  // An empty or "standard" risk falls through to the kind check; any other risk value is enough by
  // itself.
  if (!risk.empty() && risk != "standard") return true;
  static const char* kinds[] = {"browser_submit", "merge", "deploy", "rollback", "delete",
                                "meeting_invite"};
  std::string kind = a.value("kind", "");
  for (const char* k : kinds) {
    if (kind == k) return true;
  }
  return false;
}

// For example, allowKey "x" gives "key:x". Without one, kind "email" with detail "To: team" gives
// "kind:email\nTo: team", so a request whose detail differs needs a rule of its own.
std::string match_key(const json& a) {
  std::string key = a.value("allowKey", "");
  if (!key.empty()) return "key:" + key;
  return "kind:" + a.value("kind", std::string()) + "\n" + a.value("detail", std::string());
}

void admit(Conn& c, json& a) {
  std::string bot = a.value("botId", "");
  std::string id = a.value("id", "");
  std::optional<json> rule;
  // A high-risk request skips the lookup, so it always reaches the user and is audited as created.
  if (!high_risk(a)) rule = repo::rule_for(c, bot, match_key(a));
  if (!rule) {
    repo::append_audit(c, {"approval_created", "Asked: " + title_of(a), bot, bot, id});
    return;
  }
  a["status"] = "approved";
  a["decidedBy"] = kRuleActor;
  a["decidedAt"] = iso_time(now_ms());
  a["ruleId"] = (*rule)["id"];
  a["executed"] = {{"ok", true}, {"detail", "Done (demo)"}};
  repo::append_audit(c, {"approval_approved",
                         "Approved by the always-allow rule: " + title_of(a), bot,
                         std::string(kRuleActor) + " " + (*rule)["id"].get<std::string>(), id});
  // The card on the reply shows the decision rather than asking.
  if (a.contains("messageId") && a["messageId"].is_string()) {
    // Copies the rule's decision onto the approval card of the request's message and saves the
    // message with its own status. A message that is missing or has no card is left as it is.
    auto m = store::message(c, a["messageId"].get<std::string>());
    if (m && m->contains("approval")) {
      for (const char* k : {"status", "decidedBy", "decidedAt", "ruleId", "executed"}) {
        (*m)["approval"][k] = a[k];
      }
      store::update_message(c, *m, (*m)["status"]);
    }
  }
}

bool honour(Conn& c, const std::string& bot_id, const std::string& allow_key,
            const std::string& title) {
  if (allow_key.empty()) return false;
  // Looks up "key:" plus the allow key, the same form match_key gives a request that carries that
  // allowKey. The audit entry has an empty approval id because no stored approval is involved.
  auto rule = repo::rule_for(c, bot_id, "key:" + allow_key);
  if (!rule) return false;
  repo::append_audit(c, {"approval_approved", "Approved by the always-allow rule: " + title,
                         bot_id, std::string(kRuleActor) + " " + (*rule)["id"].get<std::string>(),
                         ""});
  return true;
}

void decided(Conn& c, const std::string& id, const json& a, const std::string& decision,
             const std::string& scope, const std::string& actor) {
  std::string bot = a.value("botId", "");
  // Approval data without a botId takes the bot recorded for the stored approval.
  if (bot.empty()) bot = repo::approval_bot(c, id);
  // Any decision other than "approved" is audited as a denial, with the reason appended when one
  // was given.
  if (decision != "approved") {
    std::string reason = a.value("reason", "");
    repo::append_audit(c, {"approval_denied",
                           "Denied: " + title_of(a) + (reason.empty() ? "" : " (" + reason + ")"),
                           bot, actor, id});
    return;
  }
  if (scope != "always" || high_risk(a)) {
    repo::append_audit(c, {"approval_approved", "Approved: " + title_of(a), bot, actor, id});
    return;
  }
  // The rule reuses the approval's id. Only non-empty string values of the translated title and
  // the details are copied onto it.
  json rule = {{"id", id}, {"botId", bot}, {"title", title_of(a)}, {"kind", a.value("kind", "")}};
  for (const char* k : {"titleZh", "detail", "detailZh"}) {
    if (a.contains(k) && a[k].is_string() && !a[k].get<std::string>().empty()) rule[k] = a[k];
  }
  repo::insert_rule(c, rule, match_key(a));
  repo::append_audit(c, {"approval_always_allowed", "Always allowed: " + title_of(a), bot, actor, id});
}

}  // namespace morvex::service::approval_rules
