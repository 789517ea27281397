/*
 * Maps the workspace tables (users, tokens, bots, threads, messages, notifications, activity and
 * records) to JSON objects and back, always on a connection the caller passes in. Most rows keep a
 * few fixed columns beside a data column of JSON text. Readers parse that column with parse_object
 * and then set the fixed keys from their columns, so the column values win on any clash. The bot
 * and message writers strip those keys before dumping the rest. seed fills a fresh database once,
 * and save_bot and save_record keep a position for ordering and call the repo indexers after each
 * write. preview and clip shape message text for list views.
 */
#include "core/store.h"

#include "core/approval_rules.h"
#include "core/ids.h"
#include "core/repo/approvals.h"
#include "core/repo/columns.h"
#include "core/repo/owners.h"

namespace morvex::service::store {

namespace {

// Reduces the elapsed time to the largest whole unit, truncating: 90 s gives "1m", 7200 s gives
// "2h" and 90000 s gives "1d". Anything under a minute gives "now", and so does a timestamp in the
// future, because its difference is negative.
std::string age_text(int64_t then_ms) {
  int64_t s = (now_ms() - then_ms) / 1000;
  if (s < 60) return "now";
  if (s < 3600) return std::to_string(s / 60) + "m";
  if (s < 86400) return std::to_string(s / 3600) + "h";
  return std::to_string(s / 86400) + "d";
}

// Builds a bot object in the shape that save_bot stores. Every seeded bot starts not pinned, not
// hidden and with no unread mark.
json seed_bot(const char* id, const char* name, const char* zh, const char* ja, const char* ko,
              const char* role, const char* role_zh, const char* badge, const char* kind,
              const char* color, const char* icon, const char* shape, json tools,
              const char* prompt, const char* preview, const char* preview_zh) {
  return json{
      {"id", id},        {"name", name},           {"nameZh", zh},       {"nameJa", ja},
      {"nameKo", ko},    {"role", role},           {"roleZh", role_zh},  {"badge", badge},
      {"kind", kind},    {"color", color},         {"icon", icon},       {"shape", shape},
      {"tools", tools},  {"systemPrompt", prompt}, {"preview", preview}, {"previewZh", preview_zh},
      {"pinned", false}, {"hidden", false},        {"unread", false}};
}

}  // namespace

// message_from_row reads columns by index in exactly this order, from 0 for id to 7 for
// created_at. A query that selects another order would mix up the fields.
const char* const kMessageColumns = "id, bot_id, thread_id, role, text, status, data, created_at";

void seed(Conn& c) {
  // The owner row is the only check, so a second call on a seeded database inserts nothing.
  if (c.one("SELECT id FROM users WHERE id = 'owner'")) return;
  int64_t now = now_ms();
  json owner = {{"displayName", "Owner"}, {"email", "owner@localhost"}, {"locale", "en"},
                {"localeSaved", false},   {"timezone", "UTC"},          {"theme", "system"},
                {"planId", "local"}};
  c.exec("INSERT INTO users (id, role, data, created_at) VALUES ('owner', 'owner', ?, ?)",
         {owner.dump(), now});
  c.exec("INSERT INTO users (id, role, data, created_at) VALUES ('guest', 'guest', ?, ?)",
         {json{{"displayName", "Guest"},
               {"locale", "en"},
               {"timezone", "UTC"},
               {"theme", "system"},
               {"planId", "guest"}}
              .dump(),
          now});
  std::vector<json> seeded = {
      seed_bot("chief-of-staff", "Chief of Staff", "小助理", "チーフ", "비서실장",
               "Priorities · updates · handoffs", "优先级 · 进度 · 交接", "Lead", "coordinator",
               "#7C3AED", "staff", "squircle", json::array({"browser", "email", "calendar", "files"}),
               "You are the user's chief of staff. Understand the goal, plan the work and hand "
               "parts of it to the specialists.",
               "Say what you need — I will route it.", "说一句，我来安排。"),
      seed_bot("research-analyst", "Research Analyst", "调研分析师", "リサーチャー",
               "리서치 분석가", "Sources · summaries · briefs", "资料 · 摘要 · 简报", "Research",
               "specialist", "#0EA5E9", "growth", "blob", json::array({"browser", "files"}),
               "You research questions on the web and write short, sourced briefs.",
               "Ready to dig into a question.", "随时可以开始调研。"),
      seed_bot("ops-engineer", "Ops Engineer", "运维工程师", "運用エンジニア", "운영 엔지니어",
               "Servers · scripts · deploys", "服务器 · 脚本 · 发布", "Ops", "specialist",
               "#14B8A6", "support", "hex", json::array({"code", "files"}),
               "You keep the workspace's machines and scripts running.", "Watching the machines.",
               "正在看着机器。"),
  };
  // Each bot goes through save_bot so it gets a position and its index entry, and then gets the
  // "main" thread.
  for (const auto& b : seeded) {
    save_bot(c, b);
    add_default_thread(c, b["id"]);
  }
  // pos is shared across all kinds, so positions within one kind rise but are not contiguous. The
  // goal gets 0, the memory 1, the skill 2 and the five plugins 3 to 7.
  int pos = 0;
  auto rec = [&](const char* kind, json v) {
    v["createdAt"] = iso_time(now);
    c.exec(
        "INSERT INTO records (kind, id, position, data, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {std::string(kind), v["id"].get<std::string>(), int64_t(pos++), v.dump(), now, now});
  };
  rec("goal", {{"id", "goal-weekly-update"},
               {"title", "Send the weekly status update"},
               {"titleZh", "发送每周进度"},
               {"status", "active"},
               {"nextAction", "Collect this week's highlights"},
               {"lastProgress", "Drafted the outline"},
               {"botId", "chief-of-staff"}});
  rec("memory", {{"id", "mem-tone"},
                 {"text", "Keep updates short: three bullets, then the ask."},
                 {"hits", 0},
                 {"scope", "user"},
                 {"tier", "profile"},
                 {"botId", "chief-of-staff"}});
  rec("skill", {{"id", "skill-weekly-standup"},
                {"name", "Weekly standup"},
                {"description", "Collect progress and blockers into a short standup note"},
                {"instructions", "Ask each specialist for progress, then summarise in 5 lines."},
                {"tags", json::array({"team", "weekly"})},
                {"builtIn", true},
                {"version", 1}});
  for (auto [id, name, zh] :
       std::initializer_list<std::tuple<const char*, const char*, const char*>>{
           {"gmail", "Gmail", "Gmail"},
           {"calendar", "Google Calendar", "谷歌日历"},
           {"slack", "Slack", "Slack"},
           {"notion", "Notion", "Notion"},
           {"github", "GitHub", "GitHub"}}) {
    rec("plugin", {{"id", id},
                   {"name", name},
                   {"nameZh", zh},
                   {"connected", false},
                   {"status", "available"}});
  }
  add_activity(c, "chief-of-staff", "Workspace created", "工作区已创建");
}

// Returns the count that repo::owners::stop_orphaned_replies reports.
int64_t recover_interrupted(Conn& c, const std::optional<std::vector<std::string>>& live) {
  return repo::owners::stop_orphaned_replies(c, live);
}

std::optional<json> user(Conn& c, const std::string& id) {
  auto r = c.one("SELECT id, role, data FROM users WHERE id = ?", {id});
  if (!r) return std::nullopt;
  json u = parse_object((*r)[2].s);
  u["id"] = (*r)[0].s;
  u["role"] = (*r)[1].s;
  // A user whose data has no notificationSettings gets these defaults in the returned object only;
  // nothing is written back.
  if (!u.contains("notificationSettings")) {
    u["notificationSettings"] = {
        {"kinds", {{"worker", true}, {"routine", true}, {"handoff", true}, {"approval", true}}},
        {"desktop", true},
        {"browser", false},
        {"sound", false},
        {"email", false}};
  }
  return u;
}

// Only the SHA-256 hex of the token is stored, so the raw token returned here is the only copy and
// cannot be read back from the table.
std::string issue_token(Conn& c, const std::string& user_id, const std::string& source) {
  std::string token = new_token();
  c.exec("INSERT INTO tokens (hash, user_id, source, created_at) VALUES (?, ?, ?, ?)",
         {sha256_hex(token), user_id, source, now_ms()});
  return token;
}

std::optional<json> bot(Conn& c, const std::string& id) {
  auto r = c.one("SELECT id, data, updated_at FROM bots WHERE id = ?", {id});
  if (!r) return std::nullopt;
  json b = parse_object((*r)[1].s);
  b["id"] = (*r)[0].s;
  // lastActive is derived on every read from updated_at, which touch_thread and save_bot refresh.
  b["lastActive"] = age_text((*r)[2].i);
  return b;
}

std::vector<json> bots(Conn& c) {
  std::vector<json> out;
  for (auto& r : c.exec("SELECT id, data, updated_at FROM bots ORDER BY position, created_at")) {
    json b = parse_object(r[1].s);
    b["id"] = r[0].s;
    b["lastActive"] = age_text(r[2].i);
    out.push_back(std::move(b));
  }
  return out;
}

// On an empty table COALESCE gives -1, so the result is 0; with positions 0, 1 and 2 it gives 3.
int64_t next_bot_position(Conn& c) {
  auto r = c.one("SELECT COALESCE(MAX(position), -1) + 1 FROM bots");
  return r ? (*r)[0].i : 0;
}

void save_bot(Conn& c, const json& b) {
  // id lives in its own column and lastActive is recomputed on read, so neither is kept in data.
  json data = b;
  std::string id = data["id"];
  data.erase("id");
  data.erase("lastActive");
  int64_t now = now_ms();
  // On conflict only data and updated_at change. The position computed here therefore applies to a
  // new bot only, and an existing bot keeps its place.
  c.exec(
      "INSERT INTO bots (id, position, data, created_at, updated_at) VALUES (?, ?, ?, ?, ?) "
      "ON CONFLICT(id) DO UPDATE SET data = excluded.data, updated_at = excluded.updated_at",
      {id, next_bot_position(c), data.dump(), now, now});
  repo::index_bot(c, id, data);
}

bool delete_bot(Conn& c, const std::string& id) {
  c.exec("DELETE FROM bots WHERE id = ?", {id});
  // The notifications and approvals of the bot are removed only when a bot row was actually
  // deleted. An unknown id returns false and deletes nothing.
  bool gone = c.changes() > 0;
  if (gone) {
    c.exec("DELETE FROM notifications WHERE bot_id = ?", {id});
    c.exec("DELETE FROM approvals WHERE bot_id = ?", {id});
  }
  return gone;
}

void add_default_thread(Conn& c, const std::string& bot_id) {
  int64_t now = now_ms();
  // ON CONFLICT DO NOTHING leaves an existing "main" thread untouched, so calling this again for
  // the same bot is allowed.
  c.exec(
      "INSERT INTO threads (bot_id, id, title, archived, created_at, updated_at) "
      "VALUES (?, 'main', 'Main', 0, ?, ?) ON CONFLICT DO NOTHING",
      {bot_id, now, now});
}

namespace {
// Expects the row in the order bot_id, id, title, archived, created_at, updated_at, as thread()
// and threads() select it.
json thread_json(Conn& c, const Row& r) {
  const std::string& bot_id = r[0].s;
  const std::string& id = r[1].s;
  json t = {{"id", id},
            {"botId", bot_id},
            {"title", r[2].s},
            {"archived", r[3].i != 0},
            {"isDefault", id == "main"},
            {"createdAt", iso_time(r[4].i)},
            {"updatedAt", iso_time(r[5].i)}};
  // The newest message that has text: a reply made only of steps (or a stopped
  // one with nothing said yet) would otherwise leave the preview empty.
  auto last = c.one(
      "SELECT text FROM messages WHERE bot_id = ? AND thread_id = ? AND text <> '' "
      "ORDER BY seq DESC LIMIT 1",
      {bot_id, id});
  t["preview"] = last ? preview(last->at(0).s, 120) : "";
  auto n = c.one("SELECT COUNT(*) FROM messages WHERE bot_id = ? AND thread_id = ?", {bot_id, id});
  // The count covers every message of the thread, including those with empty text that the preview
  // skips.
  t["messageCount"] = n ? n->at(0).i : 0;
  return t;
}
}  // namespace

std::optional<json> thread(Conn& c, const std::string& bot_id, const std::string& id) {
  auto r = c.one(
      "SELECT bot_id, id, title, archived, created_at, updated_at FROM threads "
      "WHERE bot_id = ? AND id = ?",
      {bot_id, id});
  if (!r) return std::nullopt;
  return thread_json(c, *r);
}

std::vector<json> threads(Conn& c, const std::string& bot_id, bool with_archived) {
  std::vector<json> out;
  // (archived = 0 OR ? = 1) lets one query serve both cases. (id = 'main') is 1 for the default
  // thread, so it sorts first, and the rest follow by latest update.
  auto rows = c.exec(
      "SELECT bot_id, id, title, archived, created_at, updated_at FROM threads "
      "WHERE bot_id = ? AND (archived = 0 OR ? = 1) "
      "ORDER BY (id = 'main') DESC, updated_at DESC",
      {bot_id, int64_t(with_archived ? 1 : 0)});
  for (auto& r : rows) out.push_back(thread_json(c, r));
  return out;
}

void touch_thread(Conn& c, const std::string& bot_id, const std::string& thread_id) {
  int64_t now = now_ms();
  c.exec("UPDATE threads SET updated_at = ? WHERE bot_id = ? AND id = ?", {now, bot_id, thread_id});
  // The bot's updated_at is bumped too, so its lastActive follows activity in any of its threads.
  c.exec("UPDATE bots SET updated_at = ? WHERE id = ?", {now, bot_id});
}

json message_from_row(const Row& r) {
  json m = parse_object(r[6].s);
  m["id"] = r[0].s;
  m["botId"] = r[1].s;
  m["threadId"] = r[2].s;
  m["role"] = r[3].s;
  m["text"] = r[4].s;
  m["status"] = r[5].s;
  m["createdAt"] = iso_time(r[7].i);
  std::string iso = m["createdAt"];
  // Takes characters 11 to 15 of the ISO text, which are the hours and minutes after the
  // 10-character date and its separator.
  m["time"] = iso.substr(11, 5);
  // Only an assistant message in the stopped status gets the stopped flag; a stopped user message
  // does not.
  if (r[5].s == "stopped" && r[3].s == "assistant") m["stopped"] = true;
  return m;
}

std::vector<json> messages(Conn& c, const std::string& bot_id, const std::string& thread_id,
                           int limit) {
  // The inner query takes the newest `limit` rows by seq, and the outer query puts them back
  // oldest first. With limit 200 and 500 stored messages, it returns messages 301 to 500 in
  // ascending order.
  auto rows = c.exec(std::string("SELECT ") + kMessageColumns +
                         " FROM (SELECT * FROM messages WHERE bot_id = ? AND thread_id = ? "
                         "ORDER BY seq DESC LIMIT ?) AS recent ORDER BY seq",
                     {bot_id, thread_id, int64_t(limit)});
  std::vector<json> out;
  for (auto& r : rows) out.push_back(message_from_row(r));
  return out;
}

std::optional<json> message(Conn& c, const std::string& id) {
  auto r = c.one(std::string("SELECT ") + kMessageColumns + " FROM messages WHERE id = ?", {id});
  if (!r) return std::nullopt;
  return message_from_row(*r);
}

namespace {
// Drops every key that has its own column or that message_from_row derives on read, so data holds
// only the remaining fields and is not duplicated on the next read.
json extra_fields(const json& m) {
  json data = m;
  for (const char* k :
       {"id", "botId", "threadId", "role", "text", "status", "createdAt", "time", "stopped"}) {
    data.erase(k);
  }
  return data;
}
}  // namespace

void insert_message(Conn& c, const std::string& bot_id, const std::string& thread_id, const json& m,
                    const std::string& status) {
  int64_t now = now_ms();
  c.exec(
      "INSERT INTO messages (id, bot_id, thread_id, role, text, status, data, created_at, "
      "updated_at, owner) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {m["id"].get<std::string>(), bot_id, thread_id, m["role"].get<std::string>(),
       m.value("text", std::string()), status, extra_fields(m).dump(), now, now,
       status == "running" ? Param(instance_id()) : Param(nullptr)});
}

void update_message(Conn& c, const json& m, const std::string& status) {
  // Only an existing row is changed. The owner column and created_at are left as inserted, and an
  // unknown id updates nothing.
  c.exec("UPDATE messages SET text = ?, status = ?, data = ?, updated_at = ? WHERE id = ?",
         {m.value("text", std::string()), status, extra_fields(m).dump(), now_ms(),
          m["id"].get<std::string>()});
}

json notification_counts(Conn& c) {
  json counts = {{"total", 0},
                 {"byBot", json::object()},
                 {"byThread", json::object()},
                 {"byRoom", json::object()}};
  // A NULL thread counts under "main". One bot and thread pair can appear in several groups with
  // different room_id values, which is why the counts below are added rather than assigned.
  auto rows = c.exec(
      "SELECT bot_id, COALESCE(thread_id, 'main'), room_id, COUNT(*) FROM notifications "
      "WHERE read_at IS NULL GROUP BY bot_id, COALESCE(thread_id, 'main'), room_id");
  int64_t total = 0;
  // A row with a bot adds to byBot[bot] and byThread["bot:thread"], and a row with a room adds to
  // byRoom. total counts every unread row. For example, 2 unread for bot b with no thread plus 1
  // for room r give total 3, byBot b 2, byThread "b:main" 2 and byRoom r 1.
  for (auto& r : rows) {
    int64_t n = r[3].i;
    total += n;
    if (!r[0].null) {
      counts["byBot"][r[0].s] = counts["byBot"].value(r[0].s, 0) + n;
      std::string key = r[0].s + ":" + r[1].s;
      counts["byThread"][key] = counts["byThread"].value(key, 0) + n;
    }
    if (!r[2].null) counts["byRoom"][r[2].s] = counts["byRoom"].value(r[2].s, 0) + n;
  }
  counts["total"] = total;
  return counts;
}

void add_notification(Conn& c, const std::string& kind, const std::string& bot_id,
                      const std::string& thread_id, const json& fields) {
  // approvalId is copied into its own column only when it is a string; otherwise that column is
  // NULL.
  Param approval = nullptr;
  if (fields.contains("approvalId") && fields["approvalId"].is_string()) {
    approval = fields["approvalId"].get<std::string>();
  }
  // Empty bot or thread ids become NULL, and room_id is always NULL here, so these rows count only
  // under byBot and byThread.
  c.exec(
      "INSERT INTO notifications (id, kind, bot_id, thread_id, room_id, data, created_at, "
      "approval_id, indexed) VALUES (?, ?, ?, ?, NULL, ?, ?, ?, 1)",
      {new_id("n_"), kind, bot_id.empty() ? Param(nullptr) : Param(bot_id),
       thread_id.empty() ? Param(nullptr) : Param(thread_id), fields.dump(), now_ms(), approval});
}

void add_activity(Conn& c, const std::string& bot_id, const std::string& text,
                  const std::string& text_zh) {
  c.exec("INSERT INTO activity (bot_id, data, created_at) VALUES (?, ?, ?)",
         {bot_id, json{{"text", text}, {"textZh", text_zh}}.dump(), now_ms()});
}

std::vector<json> activity(Conn& c, int limit) {
  std::vector<json> out;
  for (auto& r :
       c.exec("SELECT seq, bot_id, data, created_at FROM activity ORDER BY seq DESC LIMIT ?",
              {int64_t(limit)})) {
    json a = parse_object(r[2].s);
    // The id is "act-" followed by the row's seq, and the list comes back newest first.
    a["id"] = "act-" + r[0].s;
    if (!r[1].null) a["botId"] = r[1].s;
    a["at"] = iso_time(r[3].i);
    out.push_back(std::move(a));
  }
  return out;
}

std::vector<json> approvals(Conn& c, const std::string& status) {
  return repo::approvals::list(c, status);
}

void insert_approval(Conn& c, const json& given) {
  // A standing "always allow" rule may answer it at once; either way it is audited.
  json a = given;
  approval_rules::admit(c, a);
  repo::approvals::insert(c, a);
}

std::vector<json> records(Conn& c, const std::string& kind) {
  std::vector<json> out;
  for (auto& r :
       c.exec("SELECT data FROM records WHERE kind = ? ORDER BY position, created_at", {kind})) {
    out.push_back(parse_object(r[0].s));
  }
  return out;
}

std::optional<json> record(Conn& c, const std::string& kind, const std::string& id) {
  auto r = c.one("SELECT data FROM records WHERE kind = ? AND id = ?", {kind, id});
  if (!r) return std::nullopt;
  return parse_object((*r)[0].s);
}

void save_record(Conn& c, const std::string& kind, const json& value) {
  int64_t now = now_ms();
  // The next position within this kind is used only when inserting. An update keeps the old
  // position, and value must carry a string "id".
  auto pos = c.one("SELECT COALESCE(MAX(position), -1) + 1 FROM records WHERE kind = ?", {kind});
  c.exec(
      "INSERT INTO records (kind, id, position, data, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(kind, id) DO UPDATE SET data = excluded.data, "
      "updated_at = excluded.updated_at",
      {kind, value["id"].get<std::string>(), pos ? (*pos)[0].i : 0, value.dump(), now, now});
  repo::index_record(c, kind, value);
}

bool delete_record(Conn& c, const std::string& kind, const std::string& id) {
  c.exec("DELETE FROM records WHERE kind = ? AND id = ?", {kind, id});
  // Returns false when no row matched the kind and id.
  return c.changes() > 0;
}

std::string preview(const std::string& text, size_t n) {
  // A request for this computer is shown as its card, never as the raw block.
  static const std::string open = "[[LOCAL_REQUEST]]", close = "[[/LOCAL_REQUEST]]";
  std::string out;
  size_t at = 0;
  // Each complete opening and closing pair is cut out. An opening marker with no closing marker
  // ends the scan, and the rest of the text is kept with the marker. For example,
  // "a[[LOCAL_REQUEST]]x[[/LOCAL_REQUEST]]b" becomes "ab".
  while (true) {
    size_t start = text.find(open, at);
    size_t end = start == std::string::npos ? start : text.find(close, start + open.size());
    if (end == std::string::npos) {
      out += text.substr(at);
      break;
    }
    out += text.substr(at, start - at);
    at = end + close.size();
  }
  // One line, without the blanks a removed block leaves behind.
  std::string line;
  // Runs of spaces, tabs and line breaks become one space, leading ones are dropped and a trailing
  // one is trimmed after the loop. For example, "  a\n\n b " becomes "a b".
  for (char ch : out) {
    bool blank = ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t';
    if (blank && (line.empty() || line.back() == ' ')) continue;
    line += blank ? ' ' : ch;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return clip(line, n);
}

json parse_object(const std::string& text) {
  // The parse does not throw; malformed text yields a discarded value, which is not an object and
  // so becomes {}.
  json v = json::parse(text, nullptr, false);
  return v.is_object() ? v : json::object();
}

std::string clip(const std::string& text, size_t n) {
  // Count code points, not bytes, so a Chinese text is not cut inside a character.
  size_t count = 0, i = 0;
  while (i < text.size()) {
    unsigned char ch = static_cast<unsigned char>(text[i]);
    // The byte length comes from the lead byte: below 0x80 it is 1, 110xxxxx is 2, 1110xxxx is 3
    // and anything else is 4.
    size_t len = ch < 0x80 ? 1 : (ch >> 5) == 6 ? 2 : (ch >> 4) == 14 ? 3 : 4;
    // The check runs before each character is counted. A text of exactly n characters therefore
    // comes back whole, and a longer one keeps n characters plus "…": with n = 2, "abc" gives
    // "ab…".
    if (count == n) return text.substr(0, i) + "…";
    i += len;
    ++count;
  }
  return text;
}

}  // namespace morvex::service::store
