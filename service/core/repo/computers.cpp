/*
 * Keeps the state of the bots' computers in SQL: one settings row per bot, a workspace-wide mode,
 * one control lease per computer key, and a per-bot queue of operations for a local box. The
 * setters first create the bot's row with defaults and then update it, and `find` returns the same
 * defaults when no row exists. Operations move from pending to claimed in `claim_ops` and to done
 * in `complete_op`, and a claim that goes stale is handed out again.
 */
#include "core/repo/computers.h"

#include "core/ids.h"
#include "core/migrations.h"
#include "core/repo/media.h"
#include "core/store.h"

namespace morvex::service::repo::computers {

using json = nlohmann::json;

namespace {

// Creates the bot's row when missing, so every update below is a plain UPDATE.
void ensure_row(Conn& c, const std::string& bot_id) {
  // ON CONFLICT DO NOTHING keeps an existing row's values; a new row starts as cloud, with no
  // handoff and no screenshot.
  c.exec(
      "INSERT INTO computers (bot_id, runtime, handoff, screenshot_media, updated_at) "
      "VALUES (?, 'cloud', '', '', ?) ON CONFLICT (bot_id) DO NOTHING",
      {bot_id, now_ms()});
}

}  // namespace

Stored find(Conn& c, const std::string& bot_id) {
  Stored s;
  auto r = c.one("SELECT runtime, handoff, screenshot_media FROM computers WHERE bot_id = ?",
                 {bot_id});
  if (!r) return s;
  // Any stored runtime other than local-docker reads as cloud.
  s.runtime = (*r)[0].s == "local-docker" ? "local-docker" : "cloud";
  // An empty handoff column means none and leaves `handoff` null.
  if (!(*r)[1].s.empty()) s.handoff = store::parse_object((*r)[1].s);
  s.screenshot_media = (*r)[2].s;
  return s;
}

void set_runtime(Conn& c, const std::string& bot_id, const std::string& runtime) {
  ensure_row(c, bot_id);
  c.exec("UPDATE computers SET runtime = ?, updated_at = ? WHERE bot_id = ?",
         {runtime, now_ms(), bot_id});
}

void set_handoff(Conn& c, const std::string& bot_id, const json& handoff) {
  ensure_row(c, bot_id);
  c.exec("UPDATE computers SET handoff = ?, updated_at = ? WHERE bot_id = ?",
         {handoff.is_null() ? std::string() : handoff.dump(), now_ms(), bot_id});
}

std::string set_screenshot(Conn& c, const std::string& bot_id, const std::string& media_id,
                           const std::string& user_id, int64_t size) {
  ensure_row(c, bot_id);
  std::string old_file;
  auto r = c.one("SELECT screenshot_media FROM computers WHERE bot_id = ?", {bot_id});
  // The previous attachment row is deleted here, but its file name is only returned, and it stays
  // empty when `media::find` does not find that attachment.
  if (r && !(*r)[0].s.empty()) {
    if (auto old = media::find(c, (*r)[0].s)) old_file = old->file;
    c.exec("DELETE FROM attachments WHERE id = ?", {(*r)[0].s});
  }
  // The new attachment's file name is the media id plus ".png".
  media::add(c, {media_id, bot_id, user_id, "screen.png", "image/png", media_id + ".png", size});
  c.exec("UPDATE computers SET screenshot_media = ?, updated_at = ? WHERE bot_id = ?",
         {media_id, now_ms(), bot_id});
  return old_file;
}

std::string mode(Conn& c) {
  auto r = c.one("SELECT value FROM computer_settings WHERE name = 'mode'");
  // A missing row or any value other than shared reads as per_bot.
  return r && (*r)[0].s == "shared" ? "shared" : "per_bot";
}

void set_mode(Conn& c, const std::string& mode) {
  c.exec(
      "INSERT INTO computer_settings (name, value) VALUES ('mode', ?) "
      "ON CONFLICT (name) DO UPDATE SET value = excluded.value",
      {mode});
}

std::optional<Lease> lease(Conn& c, const std::string& key) {
  auto r = c.one(
      "SELECT holder, user_id, device_name, platform, expires_at FROM computer_leases "
      "WHERE computer_key = ?",
      {key});
  if (!r) return std::nullopt;
  // An existing lease is returned whether or not `expires_at` has passed.
  return Lease{(*r)[0].s, (*r)[1].s, (*r)[2].s, (*r)[3].s, (*r)[4].i};
}

void put_lease(Conn& c, const std::string& key, const Lease& l) {
  // The upsert replaces every field of an existing lease, whoever held it.
  c.exec(
      "INSERT INTO computer_leases (computer_key, holder, user_id, device_name, platform, "
      "expires_at) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (computer_key) DO UPDATE SET "
      "holder = excluded.holder, user_id = excluded.user_id, device_name = "
      "excluded.device_name, platform = excluded.platform, expires_at = excluded.expires_at",
      {key, l.holder, l.user_id, l.device_name, l.platform, l.expires_at});
}

void drop_lease(Conn& c, const std::string& key, const std::string& holder) {
  // Matching the holder keeps a session whose lease was taken over from removing the new holder's
  // lease.
  c.exec("DELETE FROM computer_leases WHERE computer_key = ? AND holder = ?", {key, holder});
}

void enqueue_op(Conn& c, const std::string& bot_id, const std::string& type, const json& payload) {
  auto r = c.one("SELECT COALESCE(MAX(seq), 0) FROM computer_ops WHERE bot_id = ?", {bot_id});
  // Sequence numbers are per bot and start at 1: a bot whose highest seq is 7 gets 8.
  int64_t seq = (r ? (*r)[0].i : 0) + 1;
  c.exec(
      "INSERT INTO computer_ops (id, bot_id, seq, type, payload, status, claimed_at, ok, result, "
      "error, created_at) VALUES (?, ?, ?, ?, ?, 'pending', 0, 0, '', '', ?)",
      {new_id("op_"), bot_id, seq, type, payload.dump(), now_ms()});
}

std::vector<json> claim_ops(Conn& c, const std::string& bot_id, int64_t stale_ms) {
  int64_t now = now_ms();
  // A claim older than `stale_ms` is handed out again: with `stale_ms` = 30000, an op claimed
  // 40000 ms ago matches and one claimed 20000 ms ago does not; at most 50 are returned, lowest
  // seq first.
  auto rows = c.exec(
      "SELECT id, type, payload FROM computer_ops WHERE bot_id = ? AND (status = 'pending' OR "
      "(status = 'claimed' AND claimed_at < ?)) ORDER BY seq LIMIT 50",
      {bot_id, now - stale_ms});
  std::vector<json> out;
  for (auto& r : rows) {
    // Every op in the batch gets the same claim time.
    c.exec("UPDATE computer_ops SET status = 'claimed', claimed_at = ? WHERE id = ?", {now, r[0].s});
    json payload = json::parse(r[2].s, nullptr, false);
    // A payload that is not valid JSON is answered as null.
    out.push_back({{"id", r[0].s}, {"type", r[1].s}, {"payload", payload.is_discarded() ? json() : payload}});
  }
  return out;
}

Completed complete_op(Conn& c, const std::string& bot_id, const std::string& op_id, bool ok,
                      const json& result, const std::string& error) {
  auto r = c.one("SELECT status FROM computer_ops WHERE id = ? AND bot_id = ?", {op_id, bot_id});
  // Missing also covers an op that belongs to another bot.
  if (!r) return Completed::Missing;
  // A second completion is reported as Already and does not overwrite the first result.
  if ((*r)[0].s == "done") return Completed::Already;
  // An op that was never claimed can be completed too.
  c.exec("UPDATE computer_ops SET status = 'done', ok = ?, result = ?, error = ? WHERE id = ?",
         {int64_t(ok ? 1 : 0), result.dump(), error, op_id});
  return Completed::Done;
}

std::optional<json> op(Conn& c, const std::string& bot_id, const std::string& op_id) {
  auto r = c.one(
      "SELECT id, type, payload, status, ok, result, error FROM computer_ops WHERE id = ? AND "
      "bot_id = ?",
      {op_id, bot_id});
  if (!r) return std::nullopt;
  // A stored payload or result that is not valid JSON comes back as null.
  auto parse = [](const std::string& s) {
    json v = json::parse(s, nullptr, false);
    return v.is_discarded() ? json() : v;
  };
  return json{{"id", (*r)[0].s},     {"type", (*r)[1].s},   {"payload", parse((*r)[2].s)},
              {"status", (*r)[3].s}, {"ok", (*r)[4].i != 0}, {"result", parse((*r)[5].s)},
              {"error", (*r)[6].s}};
}

bool session_exists(Conn& c, const std::string& token_hash) {
  // Only checks that a token row with this hash exists.
  return c.one("SELECT 1 FROM tokens WHERE hash = ?", {token_hash}).has_value();
}

namespace {

const std::vector<std::string>& computer_migrations() {
  static const std::vector<std::string> list = {
      // 1: per-bot computer settings, the workspace mode, control leases, local-box ops.
      R"sql(
CREATE TABLE computers (
  bot_id TEXT PRIMARY KEY,
  runtime TEXT NOT NULL,
  handoff TEXT NOT NULL,
  screenshot_media TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE computer_settings (
  name TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE computer_leases (
  computer_key TEXT PRIMARY KEY,
  holder TEXT NOT NULL,
  user_id TEXT NOT NULL,
  device_name TEXT NOT NULL,
  platform TEXT NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE TABLE computer_ops (
  id TEXT PRIMARY KEY,
  bot_id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  type TEXT NOT NULL,
  payload TEXT NOT NULL,
  status TEXT NOT NULL,
  claimed_at INTEGER NOT NULL,
  ok INTEGER NOT NULL,
  result TEXT NOT NULL,
  error TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX computer_ops_queue ON computer_ops(bot_id, status, seq);
)sql",
  };
  return list;
}

}  // namespace

// Registers these migrations under the "computers" area.
MORVEX_AREA_MIGRATIONS("computers", computer_migrations);

}  // namespace morvex::service::repo::computers
