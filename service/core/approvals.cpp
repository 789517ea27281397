/*
 * Applies the user's decision, or an edit to the draft, to a stored approval. Both start from
 * load_pending, which reports the approval as missing, lapsed or already decided and lets the work
 * go on only while it is still pending. refusal_of turns those outcomes into the HTTP status, code
 * and two-language message for the client. resolve saves the decision first, then hands it to
 * approval_rules for the audit and any standing rule, and then marks the approval's notification.
 */
#include "core/approvals.h"

#include "core/approval_rules.h"
#include "core/ids.h"
#include "core/repo/approvals.h"
#include "core/repo/governance.h"

namespace morvex::service::approvals {

using json = nlohmann::json;

namespace {

// Loads a pending approval, lapsing it first when its time ran out.
Outcome load_pending(Conn& c, const std::string& id, int64_t now,
                     std::optional<repo::approvals::Stored>& out) {
  out = repo::approvals::find(c, id);
  if (!out) return Outcome::NotFound;
  // An approval already stored as "expired" counts as Expired, and so does a sweep of this id at
  // `now` that lapses something. In the second case the loaded copy can still read "pending", so
  // the sweep's count decides and the loaded status does not.
  if (out->status == "expired" || repo::approvals::sweep(c, now, id) > 0) return Outcome::Expired;
  if (out->status != "pending") return Outcome::Decided;
  return Outcome::Done;
}

}  // namespace

// NotFound gets no refusal here, just as Done does; the caller answers it in its own way.
std::optional<Refusal> refusal_of(Outcome outcome) {
  switch (outcome) {
    case Outcome::Expired:
      return Refusal{409, "approval_expired", "Expired — nothing ran", "已过期 — 未执行"};
    case Outcome::Decided:
      return Refusal{409, "conflict", "This approval was already decided.", "这个审批已经决定了。"};
    case Outcome::NoDraft:
      return Refusal{409, "conflict", "This approval has no draft.", "这个审批没有草稿。"};
    case Outcome::Done:
    case Outcome::NotFound:
      break;
  }
  return std::nullopt;
}

Outcome resolve(Conn& c, const std::string& id, const Decision& d, int64_t now) {
  std::optional<repo::approvals::Stored> a;
  if (auto o = load_pending(c, id, now, a); o != Outcome::Done) return o;
  // The decision string is stored as the status exactly as given.
  a->status = d.decision;
  a->data["decidedBy"] = d.actor;
  a->data["decidedAt"] = iso_time(now);
  if (d.reason) a->data["reason"] = *d.reason;
  if (d.scope) a->data["scope"] = *d.scope;
  if (d.decision == "approved") a->data["executed"] = {{"ok", true}, {"detail", "Done (demo)"}};
  repo::approvals::save(c, *a);
  // The scope falls back to "once", so only an explicit "always" can leave a standing rule.
  approval_rules::decided(c, id, a->data, d.decision, a->data.value("scope", "once"), d.actor);
  // Its notification shows the decision and is no longer waiting on anyone.
  repo::approvals::set_notification_status(c, id, d.decision, true);
  return Outcome::Done;
}

Outcome edit_draft(Conn& c, const std::string& id, const DraftChange& change, int64_t now) {
  std::optional<repo::approvals::Stored> a;
  auto o = load_pending(c, id, now, a);
  // Missing and lapsed approvals are reported first. The draft check comes next, so a decided
  // approval that has no draft reports NoDraft rather than Decided.
  if (o == Outcome::NotFound || o == Outcome::Expired) return o;
  json& data = a->data;
  if (!data.contains("draft") || !data["draft"].is_object()) return Outcome::NoDraft;
  if (o != Outcome::Done) return o;
  json& draft = data["draft"];
  std::string channel = draft.value("channel", "");
  if (change.body) draft["body"] = *change.body;
  // A subject is kept only on email drafts and a recipient is ignored on "x" drafts; the body
  // changes on any channel.
  if (change.subject && channel == "email") draft["subject"] = *change.subject;
  if (change.to && channel != "x") draft["to"] = *change.to;
  // The summary line shows what will be sent now, not what was first proposed.
  std::string to = draft.value("to", std::string());
  // For example, an email draft to "sales" with subject "Hi" gets the detail "To: sales\nSubject:
  // Hi". A draft on another channel without a "to" keeps its old detail.
  if (channel == "email") {
    std::string subject = draft.value("subject", std::string());
    data["detail"] = "To: " + to + "\nSubject: " + subject;
    data["detailZh"] = "收件人：" + to + "\n主题：" + subject;
  } else if (draft.contains("to")) {
    data["detail"] = "To: " + to;
    data["detailZh"] = "发给：" + to;
  }
  repo::approvals::save(c, *a);
  repo::governance::append_audit(c, {"draft_edited", "Draft edited: " + data.value("title", std::string()),
                                     a->bot_id, change.actor, id});
  return Outcome::Done;
}

}  // namespace morvex::service::approvals
