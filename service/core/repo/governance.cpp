/*
 * Persists standing approval rules, the audit log and rule proposals. JSON fields that have their
 * own columns (id, botId, resolvedAt or status) are stored in those columns, and the remaining
 * fields go into data as JSON text. Readers parse data and put the column values back, so callers
 * see the shape they saved. Rules are never deleted: revoking sets revoked_at, and every read of
 * active rules requires it to be NULL.
 */
#include "core/repo/governance.h"

#include "core/ids.h"
#include "core/migrations.h"
#include "core/store.h"

namespace morvex::service::repo::governance {

namespace {

// Column values are written after parsing, so they override any same-named key left in data.
json rule_of(const Row& r) {
  json out = store::parse_object(r[2].s);
  out["id"] = r[0].s;
  out["botId"] = r[1].s;
  out["resolvedAt"] = iso_time(r[3].i);
  return out;
}

// Every rule query selects these columns in this order, which is the order rule_of reads by index.
const char* kRuleColumns = "id, bot_id, data, resolved_at";

}  // namespace

void insert_rule(Conn& c, const json& rule, const std::string& match_key) {
  json data = rule;
  // These keys are stored in their own columns, so they are removed from the stored data.
  for (const char* k : {"id", "botId", "resolvedAt"}) data.erase(k);
  // Re-inserting an existing id revives a revoked rule and moves resolved_at to now, but keeps its
  // first bot_id, match_key and data. resolved_at is always the time of writing, not the rule's
  // resolvedAt.
  c.exec(
      "INSERT INTO approval_rules (id, bot_id, match_key, data, resolved_at, revoked_at) "
      "VALUES (?, ?, ?, ?, ?, NULL) ON CONFLICT (id) DO UPDATE SET revoked_at = NULL, "
      "resolved_at = excluded.resolved_at",
      {rule["id"].get<std::string>(), rule["botId"].get<std::string>(), match_key, data.dump(),
       now_ms()});
}

std::vector<json> rules(Conn& c, const std::string& bot_id) {
  std::vector<json> out;
  // The '? = ''' test makes an empty bot_id match every bot, which is why bot_id is bound twice.
  for (const auto& r : c.exec(std::string("SELECT ") + kRuleColumns +
                                  " FROM approval_rules WHERE revoked_at IS NULL "
                                  "AND (? = '' OR bot_id = ?) ORDER BY resolved_at DESC, id",
                              {bot_id, bot_id})) {
    out.push_back(rule_of(r));
  }
  return out;
}

std::optional<json> rule_for(Conn& c, const std::string& bot_id, const std::string& match_key) {
  // If several active rules share this bot and key, the one resolved most recently answers.
  auto r = c.one(std::string("SELECT ") + kRuleColumns +
                     " FROM approval_rules WHERE bot_id = ? AND match_key = ? "
                     "AND revoked_at IS NULL ORDER BY resolved_at DESC LIMIT 1",
                 {bot_id, match_key});
  if (!r) return std::nullopt;
  return rule_of(*r);
}

std::optional<json> revoke_rule(Conn& c, const std::string& id, int64_t at) {
  // The rule is read before the update so the caller gets it as it was. An unknown or already
  // revoked id returns nothing and writes nothing.
  auto r = c.one(std::string("SELECT ") + kRuleColumns +
                     " FROM approval_rules WHERE id = ? AND revoked_at IS NULL",
                 {id});
  if (!r) return std::nullopt;
  c.exec("UPDATE approval_rules SET revoked_at = ? WHERE id = ?", {at, id});
  return rule_of(*r);
}

void append_audit(Conn& c, const AuditEntry& e) {
  // Each entry takes the seq after the largest one written, so seq order is write order, and
  // audit() reads newest first by it.
  auto seq = c.one("SELECT COALESCE(MAX(seq), 0) + 1 FROM audit_log");
  // Empty bot and approval ids are stored as NULL, and audit() then leaves botId and approvalId
  // out.
  c.exec(
      "INSERT INTO audit_log (seq, id, event, summary, bot_id, actor, approval_id, at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {(*seq)[0].i, new_id("au_"), e.event, e.summary,
       e.bot_id.empty() ? Param(nullptr) : Param(e.bot_id), e.actor,
       e.approval_id.empty() ? Param(nullptr) : Param(e.approval_id), now_ms()});
}

std::string actor_name(Conn& c, const std::string& user_id) {
  auto user = store::user(c, user_id);
  // Falls back to 'Owner' both when the user is missing and when the user has no displayName.
  return user ? user->value("displayName", "Owner") : "Owner";
}

std::vector<json> audit(Conn& c, int limit, const std::string& bot_id,
                        const std::string& approval_id) {
  std::vector<json> out;
  // An empty bot_id or approval_id turns that filter off, and setting both narrows the log to one
  // bot and one approval.
  for (const auto& r : c.exec(
           "SELECT id, event, summary, bot_id, actor, approval_id, at FROM audit_log "
           "WHERE (? = '' OR bot_id = ?) AND (? = '' OR approval_id = ?) "
           "ORDER BY seq DESC LIMIT ?",
           {bot_id, bot_id, approval_id, approval_id, int64_t(limit)})) {
    json e = {{"id", r[0].s}, {"event", r[1].s}, {"summary", r[2].s}, {"at", iso_time(r[6].i)}};
    if (!r[3].null) e["botId"] = r[3].s;
    // actor is NOT NULL, so an empty string is the only case left out.
    if (!r[4].s.empty()) e["actor"] = r[4].s;
    if (!r[5].null) e["approvalId"] = r[5].s;
    out.push_back(e);
  }
  return out;
}

std::string approval_bot(Conn& c, const std::string& approval_id) {
  auto r = c.one("SELECT bot_id FROM approvals WHERE id = ?", {approval_id});
  return r ? (*r)[0].s : "";
}

void save_proposal(Conn& c, const json& p) {
  json data = p;
  // On conflict, status and data are replaced and created_at keeps the first save's time, so
  // proposals() keeps its order.
  for (const char* k : {"id", "botId", "status"}) data.erase(k);
  c.exec(
      "INSERT INTO allow_rule_proposals (id, bot_id, status, data, created_at) "
      "VALUES (?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET status = excluded.status, "
      "data = excluded.data",
      {p["id"].get<std::string>(), p["botId"].get<std::string>(), p["status"].get<std::string>(),
       data.dump(), now_ms()});
}

std::optional<json> proposal(Conn& c, const std::string& id) {
  auto r = c.one("SELECT id, bot_id, status, data FROM allow_rule_proposals WHERE id = ?", {id});
  if (!r) return std::nullopt;
  json p = store::parse_object((*r)[3].s);
  p["id"] = (*r)[0].s;
  p["botId"] = (*r)[1].s;
  p["status"] = (*r)[2].s;
  return p;
}

std::vector<json> proposals(Conn& c, const std::string& bot_id) {
  std::vector<json> out;
  // Returns at most 200 proposals, newest first. Each one is loaded through proposal(), so list
  // items have the same shape as a single lookup.
  for (const auto& r : c.exec("SELECT id FROM allow_rule_proposals WHERE (? = '' OR bot_id = ?) "
                              "ORDER BY created_at DESC, id LIMIT 200",
                              {bot_id, bot_id})) {
    if (auto p = proposal(c, r[0].s)) out.push_back(*p);
  }
  return out;
}

namespace {

const std::vector<std::string>& governance_migrations() {
  static const std::vector<std::string> list = {
      // 1: always-allow rules, the audit log, and rule proposals.
      R"sql(
CREATE TABLE approval_rules (
  id TEXT PRIMARY KEY,               -- the approval (or proposal) that created it
  bot_id TEXT NOT NULL,
  match_key TEXT NOT NULL,           -- which requests it answers
  data TEXT NOT NULL,                -- title, titleZh, detail, detailZh, kind
  resolved_at INTEGER NOT NULL,
  revoked_at INTEGER
);
CREATE INDEX approval_rules_match ON approval_rules(bot_id, match_key, revoked_at);
CREATE INDEX approval_rules_active ON approval_rules(revoked_at, resolved_at);
CREATE TABLE audit_log (
  seq INTEGER PRIMARY KEY,           -- assigned in order of writing
  id TEXT NOT NULL UNIQUE,
  event TEXT NOT NULL,
  summary TEXT NOT NULL,
  bot_id TEXT,
  actor TEXT NOT NULL,
  approval_id TEXT,
  at INTEGER NOT NULL
);
CREATE INDEX audit_log_bot ON audit_log(bot_id, seq);
CREATE INDEX audit_log_approval ON audit_log(approval_id, seq);
CREATE TABLE allow_rule_proposals (
  id TEXT PRIMARY KEY,
  bot_id TEXT NOT NULL,
  status TEXT NOT NULL,              -- "pending", "confirmed", "rejected"
  data TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX allow_rule_proposals_bot ON allow_rule_proposals(bot_id, created_at);
)sql",
  };
  return list;
}

}  // namespace

MORVEX_AREA_MIGRATIONS("governance", governance_migrations);

}  // namespace morvex::service::repo::governance
