/*
 * Stores the mail area: domains with a verification token, addresses used as mailboxes, received
 * messages, per-mailbox usage counters, drafts, notes and sender rules. It turns rows into the
 * JSON shapes callers return. Every message gets a seq that is unique across all mailboxes and
 * serves as the paging cursor. Each message insert or delete adjusts mail_usage through add_usage,
 * so the counters follow the rows. default_domain reports only a domain that is both primary and
 * verified, set_primary leaves at most one primary, and unverifying a domain clears its primary
 * flag.
 */
#include "core/repo/mail.h"

#include <limits>

#include "core/ids.h"
#include "core/migrations.h"

namespace morvex::service::repo::mail {

namespace {

// Each domain reports a single TXT record, named after the domain and carrying its stored token.
json domain_from_row(const Row& r) {
  return {{"domain", r[0].s},
          {"verified", r[1].i != 0},
          {"primary", r[2].i != 0},
          {"records",
           json::array({{{"type", "TXT"},
                         {"name", "_morvex-verify." + r[0].s},
                         {"value", "morvex-verify=" + r[3].s}}})}};
}

// message_from_row reads these columns by position. seq (index 12) is the paging cursor, and text
// (index 13) is read only when a body is requested.
constexpr const char* kMessageColumns =
    "id, mailbox_id, from_addr, from_name, subject, received_at, is_read, starred, folder, code, "
    "reason, text_bytes, seq, text";

json message_from_row(const Row& r, bool body) {
  // quarantined is true while reason is non-null, so clearing reason in move() is what releases a
  // message.
  json m = {{"id", r[0].s},
            {"mailboxId", r[1].s},
            {"from", r[2].s},
            {"subject", r[4].s},
            {"receivedAt", iso_time(r[5].i)},
            {"read", r[6].i != 0},
            {"starred", r[7].i != 0},
            {"folder", r[8].s},
            {"quarantined", !r[10].null},
            {"textBytes", r[11].i}};
  if (!r[3].s.empty()) m["fromName"] = r[3].s;
  // code and reason are left out when they are NULL or empty.
  if (!r[9].null && !r[9].s.empty()) m["code"] = r[9].s;
  if (!r[10].null && !r[10].s.empty()) m["reason"] = r[10].s;
  if (body) m["text"] = r[13].s;
  return m;
}

json parse_array(const std::string& s) {
  // Parses without exceptions: malformed text or a value that is not an array yields an empty
  // array instead of throwing.
  auto v = json::parse(s, nullptr, false);
  return v.is_array() ? v : json::array();
}

// Adds the deltas to the mailbox's counters and creates the row on first use. Negative deltas
// subtract, as remove_message passes them.
void add_usage(Conn& c, const std::string& mailbox, int64_t count, int64_t stored, int64_t raw) {
  c.exec(
      "INSERT INTO mail_usage (mailbox_id, message_count, stored_bytes, raw_bytes) "
      "VALUES (?, ?, ?, ?) ON CONFLICT (mailbox_id) DO UPDATE SET "
      "message_count = mail_usage.message_count + excluded.message_count, "
      "stored_bytes = mail_usage.stored_bytes + excluded.stored_bytes, "
      "raw_bytes = mail_usage.raw_bytes + excluded.raw_bytes",
      {mailbox, count, stored, raw});
}

}  // namespace

std::vector<json> domains(Conn& c) {
  std::vector<json> out;
  for (auto& r : c.exec("SELECT domain, verified, is_primary, token FROM mail_domains "
                        "ORDER BY created_at, domain")) {
    out.push_back(domain_from_row(r));
  }
  return out;
}

std::optional<json> domain(Conn& c, const std::string& name) {
  auto r = c.one("SELECT domain, verified, is_primary, token FROM mail_domains WHERE domain = ?",
                 {name});
  if (!r) return std::nullopt;
  return domain_from_row(*r);
}

bool add_domain(Conn& c, const std::string& name) {
  // A repeated domain leaves the existing row and its token untouched. changes() then reports 0,
  // so the caller gets false.
  c.exec(
      "INSERT INTO mail_domains (domain, verified, is_primary, token, created_at) "
      "VALUES (?, 0, 0, ?, ?) ON CONFLICT (domain) DO NOTHING",
      {name, random_hex(12), now_ms()});
  return c.changes() > 0;
}

bool set_verified(Conn& c, const std::string& name, bool verified) {
  c.exec("UPDATE mail_domains SET verified = ? WHERE domain = ?",
         {int64_t(verified ? 1 : 0), name});
  if (c.changes() == 0) return false;
  // A domain that loses verification also loses primary, so default_domain cannot return it
  // through a stale flag.
  if (!verified) c.exec("UPDATE mail_domains SET is_primary = 0 WHERE domain = ?", {name});
  return true;
}

void promote_first_verified(Conn& c) {
  // Does nothing while a verified primary exists. Otherwise the oldest verified domain, with ties
  // broken by name, becomes primary.
  if (!default_domain(c).empty()) return;
  auto r = c.one(
      "SELECT domain FROM mail_domains WHERE verified = 1 ORDER BY created_at, domain LIMIT 1");
  if (r) set_primary(c, r->at(0).s);
}

bool set_primary(Conn& c, const std::string& name) {
  if (!c.one("SELECT domain FROM mail_domains WHERE domain = ?", {name})) return false;
  // One statement sets the flag on the named domain and clears it on all others. Verification is
  // not checked here, and a primary that is not verified makes default_domain return empty.
  c.exec("UPDATE mail_domains SET is_primary = CASE WHEN domain = ? THEN 1 ELSE 0 END", {name});
  return true;
}

std::string default_domain(Conn& c) {
  auto r = c.one(
      "SELECT domain FROM mail_domains WHERE is_primary = 1 AND verified = 1 LIMIT 1");
  return r ? r->at(0).s : "";
}

int64_t addresses_on(Conn& c, const std::string& name) {
  auto r = c.one("SELECT COUNT(*) FROM mail_addresses WHERE domain = ?", {name});
  return r ? r->at(0).i : 0;
}

bool remove_domain(Conn& c, const std::string& name) {
  c.exec("DELETE FROM mail_domains WHERE domain = ?", {name});
  return c.changes() > 0;
}

std::vector<json> addresses(Conn& c) {
  std::vector<json> out;
  for (auto& r :
       c.exec("SELECT id, address, domain FROM mail_addresses ORDER BY created_at, address")) {
    out.push_back({{"id", r[0].s}, {"address", r[1].s}, {"domain", r[2].s}});
  }
  return out;
}

bool address_exists(Conn& c, const std::string& address) {
  return c.one("SELECT id FROM mail_addresses WHERE address = ?", {address}).has_value();
}

std::optional<json> address_by_id(Conn& c, const std::string& id) {
  auto r = c.one("SELECT id, address, domain FROM mail_addresses WHERE id = ?", {id});
  if (!r) return std::nullopt;
  return json{{"id", (*r)[0].s}, {"address", (*r)[1].s}, {"domain", (*r)[2].s}};
}

std::optional<json> address_by_name(Conn& c, const std::string& address) {
  auto r = c.one("SELECT id, address, domain FROM mail_addresses WHERE address = ?", {address});
  if (!r) return std::nullopt;
  return json{{"id", (*r)[0].s}, {"address", (*r)[1].s}, {"domain", (*r)[2].s}};
}

json add_address(Conn& c, const std::string& address, const std::string& domain) {
  json a = {{"id", new_id("mb_")}, {"address", address}, {"domain", domain}};
  c.exec("INSERT INTO mail_addresses (id, address, domain, created_at) VALUES (?, ?, ?, ?)",
         {a["id"].get<std::string>(), address, domain, now_ms()});
  return a;
}

bool remove_address(Conn& c, const std::string& id) {
  c.exec("DELETE FROM mail_addresses WHERE id = ?", {id});
  if (c.changes() == 0) return false;
  // The mailbox's messages, drafts and usage row are removed too, but only when the address
  // existed.
  c.exec("DELETE FROM mail_messages WHERE mailbox_id = ?", {id});
  c.exec("DELETE FROM mail_drafts WHERE mailbox_id = ?", {id});
  c.exec("DELETE FROM mail_usage WHERE mailbox_id = ?", {id});
  return true;
}

json add_message(Conn& c, const NewMessage& m) {
  auto last = c.one("SELECT MAX(seq) FROM mail_messages");
  // seq is global across mailboxes: if messages reach seq 41, the next one gets 42, whatever its
  // mailbox.
  int64_t seq = (last && !last->at(0).null ? last->at(0).i : 0) + 1;
  std::string id = new_id("mm_");
  // The stored size counts text plus headers. For example, 1200 bytes of text and 300 of headers
  // store 1500, while textBytes reports 1200.
  int64_t stored = static_cast<int64_t>(m.text.size() + m.headers.size());
  // reason is kept only for messages filed to junk, and an empty code is stored as NULL.
  c.exec(
      "INSERT INTO mail_messages (id, mailbox_id, seq, from_addr, from_name, subject, "
      "received_at, is_read, starred, folder, code, reason, text, text_bytes, headers, "
      "attachments, message_id, raw_bytes, stored_bytes) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, 0, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {id, m.mailbox_id, seq, m.from, m.from_name, m.subject, now_ms(), m.folder,
       m.code.empty() ? Param(nullptr) : Param(m.code),
       m.folder == "junk" ? Param(m.reason) : Param(nullptr), m.text,
       static_cast<int64_t>(m.text.size()), m.headers, m.attachments.dump(), m.message_id,
       m.raw_bytes, stored});
  add_usage(c, m.mailbox_id, 1, stored, m.raw_bytes);
  // The row is re-read so the result has the same shape as messages in a listing.
  return *message(c, id);
}

Page messages(Conn& c, const MessageQuery& q, const PageRequest& page) {
  // The cursor is the seq of the previous page's last message. With no cursor, the page starts at
  // the newest message.
  int64_t after = page.after.empty() ? std::numeric_limits<int64_t>::max() : page.after[0];
  // The starred view ignores folder and spans every folder of the mailbox, so its parameter list
  // has one fewer value.
  std::string sql = std::string("SELECT ") + kMessageColumns + " FROM mail_messages WHERE " +
                    (q.starred ? "mailbox_id = ? AND starred = 1 AND seq < ? "
                               : "mailbox_id = ? AND folder = ? AND seq < ? ") +
                    "ORDER BY seq DESC LIMIT ?";
  std::vector<Param> params = {q.mailbox_id};
  if (!q.starred) params.push_back(q.folder);
  params.push_back(after);
  params.push_back(int64_t(page.limit) + 1);
  auto rows = c.exec(sql, params);
  Page out;
  // One extra row shows there is more. With limit 25 and 26 rows, 25 are kept and next is the seq
  // of the 25th.
  if (rows.size() > static_cast<size_t>(page.limit)) {
    rows.resize(page.limit);
    out.next = {rows.back()[12].i};
  }
  for (auto& r : rows) out.items.push_back(message_from_row(r, q.body));
  return out;
}

std::optional<json> message(Conn& c, const std::string& id, bool body) {
  auto r = c.one(std::string("SELECT ") + kMessageColumns + " FROM mail_messages WHERE id = ?",
                 {id});
  if (!r) return std::nullopt;
  return message_from_row(*r, body);
}

json message_attachments(Conn& c, const std::string& id) {
  auto r = c.one("SELECT attachments FROM mail_messages WHERE id = ?", {id});
  return r ? parse_array(r->at(0).s) : json::array();
}

bool set_read(Conn& c, const std::string& id, bool read) {
  c.exec("UPDATE mail_messages SET is_read = ? WHERE id = ?", {int64_t(read ? 1 : 0), id});
  return c.changes() > 0;
}

bool set_starred(Conn& c, const std::string& id, bool starred) {
  c.exec("UPDATE mail_messages SET starred = ? WHERE id = ?", {int64_t(starred ? 1 : 0), id});
  return c.changes() > 0;
}

bool move(Conn& c, const std::string& id, const std::string& folder) {
  // Leaving quarantine for the inbox releases it; a held message keeps its reason
  // anywhere else, so it can still be explained.
  c.exec(
      "UPDATE mail_messages SET folder = ?, "
      "reason = CASE WHEN ? = 'inbox' THEN NULL ELSE reason END WHERE id = ?",
      {folder, folder, id});
  return c.changes() > 0;
}

bool remove_message(Conn& c, const std::string& id) {
  auto r = c.one("SELECT mailbox_id, stored_bytes, raw_bytes FROM mail_messages WHERE id = ?",
                 {id});
  if (!r) return false;
  c.exec("DELETE FROM mail_messages WHERE id = ?", {id});
  // The counters drop by one message and by the sizes recorded at insert, so usage matches the
  // remaining rows.
  add_usage(c, (*r)[0].s, -1, -(*r)[1].i, -(*r)[2].i);
  return true;
}

json usage(Conn& c, const std::string& mailbox_id) {
  auto r = c.one(
      "SELECT message_count, stored_bytes, raw_bytes FROM mail_usage WHERE mailbox_id = ?",
      {mailbox_id});
  // A mailbox with no usage row reports zeros.
  if (!r) return {{"count", 0}, {"storedBytes", 0}, {"rawBytes", 0}};
  return {{"count", (*r)[0].i}, {"storedBytes", (*r)[1].i}, {"rawBytes", (*r)[2].i}};
}

namespace {
json draft_from_row(const Row& r) {
  json d = {{"id", r[0].s},           {"mailboxId", r[1].s}, {"to", r[2].s},
            {"subject", r[3].s},      {"text", r[4].s},      {"updatedAt", iso_time(r[5].i)},
            {"attachments", parse_array(r[6].s)}};
  return d;
}
constexpr const char* kDraftColumns =
    "id, mailbox_id, to_addr, subject, text, updated_at, attachments";
}  // namespace

std::vector<json> drafts(Conn& c) {
  std::vector<json> out;
  for (auto& r : c.exec(std::string("SELECT ") + kDraftColumns +
                        " FROM mail_drafts ORDER BY updated_at DESC, id")) {
    out.push_back(draft_from_row(r));
  }
  return out;
}

std::optional<json> draft(Conn& c, const std::string& id) {
  auto r = c.one(std::string("SELECT ") + kDraftColumns + " FROM mail_drafts WHERE id = ?", {id});
  if (!r) return std::nullopt;
  return draft_from_row(*r);
}

json save_draft(Conn& c, const std::optional<std::string>& id, const std::string& mailbox_id,
                const std::string& to, const std::string& subject, const std::string& text,
                const json& attachments) {
  // Without an id, a new one is minted. With one, that draft is overwritten, or created under that
  // id if it does not exist.
  std::string key = id.value_or(new_id("md_"));
  c.exec(
      "INSERT INTO mail_drafts (id, mailbox_id, to_addr, subject, text, attachments, "
      "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET "
      "mailbox_id = excluded.mailbox_id, to_addr = excluded.to_addr, subject = "
      "excluded.subject, text = excluded.text, updated_at = excluded.updated_at",
      {key, mailbox_id, to, subject, text, attachments.dump(), now_ms()});
  return *draft(c, key);
}

bool remove_draft(Conn& c, const std::string& id) {
  c.exec("DELETE FROM mail_drafts WHERE id = ?", {id});
  return c.changes() > 0;
}

std::vector<json> notes(Conn& c) {
  std::vector<json> out;
  for (auto& r :
       c.exec("SELECT id, title, text, updated_at FROM mail_notes ORDER BY updated_at DESC, id")) {
    out.push_back(
        {{"id", r[0].s}, {"title", r[1].s}, {"text", r[2].s}, {"updatedAt", iso_time(r[3].i)}});
  }
  return out;
}

std::optional<json> save_note(Conn& c, const std::optional<std::string>& id,
                              const std::string& title, const std::string& text) {
  std::string key = id.value_or(new_id("mn_"));
  int64_t now = now_ms();
  // Unlike drafts, a given id must already exist: an update that matches nothing returns nullopt
  // instead of inserting.
  if (id) {
    c.exec("UPDATE mail_notes SET title = ?, text = ?, updated_at = ? WHERE id = ?",
           {title, text, now, key});
    if (c.changes() == 0) return std::nullopt;
  } else {
    c.exec("INSERT INTO mail_notes (id, title, text, updated_at) VALUES (?, ?, ?, ?)",
           {key, title, text, now});
  }
  // Built from the inputs and the same timestamp used in the write, without re-reading the row.
  return json{{"id", key}, {"title", title}, {"text", text}, {"updatedAt", iso_time(now)}};
}

bool remove_note(Conn& c, const std::string& id) {
  c.exec("DELETE FROM mail_notes WHERE id = ?", {id});
  return c.changes() > 0;
}

std::vector<json> rules_json(Conn& c) {
  std::vector<json> out;
  for (auto& r :
       c.exec("SELECT id, pattern, effect FROM mail_rules ORDER BY created_at, pattern")) {
    out.push_back({{"id", r[0].s}, {"pattern", r[1].s}, {"effect", r[2].s}});
  }
  return out;
}

// Same order as rules_json, returned as pattern and effect pairs.
std::vector<service::mail::Rule> rules(Conn& c) {
  std::vector<service::mail::Rule> out;
  for (auto& r : c.exec("SELECT pattern, effect FROM mail_rules ORDER BY created_at, pattern")) {
    out.push_back({r[0].s, r[1].s});
  }
  return out;
}

json add_rule(Conn& c, const std::string& pattern, const std::string& effect) {
  // A pattern already present keeps its id and created_at and takes the new effect. The freshly
  // minted id is then unused, so the row is re-read by pattern to return the stored id.
  c.exec(
      "INSERT INTO mail_rules (id, pattern, effect, created_at) VALUES (?, ?, ?, ?) "
      "ON CONFLICT (pattern) DO UPDATE SET effect = excluded.effect",
      {new_id("mr_"), pattern, effect, now_ms()});
  auto r = c.one("SELECT id, pattern, effect FROM mail_rules WHERE pattern = ?", {pattern});
  return {{"id", (*r)[0].s}, {"pattern", (*r)[1].s}, {"effect", (*r)[2].s}};
}

bool remove_rule(Conn& c, const std::string& id) {
  c.exec("DELETE FROM mail_rules WHERE id = ?", {id});
  return c.changes() > 0;
}

namespace {

const std::vector<std::string>& mail_migrations() {
  // One entry per schema step. These tables declare no foreign keys, so remove_address clears the
  // related rows itself.
  static const std::vector<std::string> list = {
      // 1: domains, addresses, messages (paged by seq within a mailbox and folder, or
      // among the starred), per-mailbox usage, drafts, notes and sender rules.
      R"sql(
CREATE TABLE mail_domains (
  domain TEXT PRIMARY KEY,
  verified INTEGER NOT NULL DEFAULT 0,
  is_primary INTEGER NOT NULL DEFAULT 0,
  token TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE mail_addresses (
  id TEXT PRIMARY KEY,
  address TEXT NOT NULL UNIQUE,
  domain TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX mail_addresses_domain ON mail_addresses(domain);
CREATE TABLE mail_messages (
  id TEXT PRIMARY KEY,
  mailbox_id TEXT NOT NULL,
  seq INTEGER NOT NULL UNIQUE,
  from_addr TEXT NOT NULL,
  from_name TEXT NOT NULL,
  subject TEXT NOT NULL,
  received_at INTEGER NOT NULL,
  is_read INTEGER NOT NULL,
  starred INTEGER NOT NULL,
  folder TEXT NOT NULL,
  code TEXT,
  reason TEXT,
  text TEXT NOT NULL,
  text_bytes INTEGER NOT NULL,
  headers TEXT NOT NULL,
  attachments TEXT NOT NULL,
  message_id TEXT NOT NULL,
  raw_bytes INTEGER NOT NULL,
  stored_bytes INTEGER NOT NULL
);
CREATE INDEX mail_messages_folder ON mail_messages(mailbox_id, folder, seq);
CREATE INDEX mail_messages_starred ON mail_messages(mailbox_id, starred, seq);
CREATE TABLE mail_usage (
  mailbox_id TEXT PRIMARY KEY,
  message_count INTEGER NOT NULL,
  stored_bytes INTEGER NOT NULL,
  raw_bytes INTEGER NOT NULL
);
CREATE TABLE mail_drafts (
  id TEXT PRIMARY KEY,
  mailbox_id TEXT NOT NULL,
  to_addr TEXT NOT NULL,
  subject TEXT NOT NULL,
  text TEXT NOT NULL,
  attachments TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE mail_notes (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  text TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE mail_rules (
  id TEXT PRIMARY KEY,
  pattern TEXT NOT NULL UNIQUE,
  effect TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
)sql",
  };
  return list;
}

}  // namespace

MORVEX_AREA_MIGRATIONS("mail", mail_migrations);

}  // namespace morvex::service::repo::mail
