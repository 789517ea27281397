/*
 * Serves oversight views from the conversation_tasks and coding_jobs tables created here, and from
 * the assistant rows of the shared messages table, read as runs and replies. Every task call is
 * scoped by bot and thread, so an id from another thread is never found, changed or deleted.
 * Coding job and message data are JSON objects parsed with store::parse_object. A job's id is
 * written into the object on read and stripped on write. bot_runs pages a bot's replies by seq and
 * run reads one reply with its steps, both through kRunSelect and run_of.
 */
#include "core/repo/oversight.h"

#include <limits>

#include "core/ids.h"
#include "core/migrations.h"
#include "core/store.h"

namespace morvex::service::repo::oversight {

namespace {

// Columns: id, title, notes, status, pinned, updated_at, done_at.
const char* kTaskColumns = "id, title, notes, status, pinned, updated_at, done_at";

// notes is left out when empty and doneAt when NULL; created_at is not read.
json task_of(const Row& r) {
  json t = {{"id", r[0].s},
            {"title", r[1].s},
            {"status", r[3].s},
            {"pinned", r[4].i != 0},
            {"updatedAt", iso_time(r[5].i)}};
  if (!r[2].s.empty()) t["notes"] = r[2].s;
  if (!r[6].null) t["doneAt"] = iso_time(r[6].i);
  return t;
}

}  // namespace

std::vector<json> tasks(Conn& c, const std::string& bot_id, const std::string& thread_id,
                        const std::string& status) {
  // Pinned tasks come first, then open before done or dismissed, then the most recently updated,
  // with id breaking ties. An empty status lists every status.
  auto rows = c.exec(std::string("SELECT ") + kTaskColumns +
                         " FROM conversation_tasks WHERE bot_id = ? AND thread_id = ? "
                         "AND (? = '' OR status = ?) "
                         "ORDER BY pinned DESC, CASE WHEN status = 'open' THEN 0 ELSE 1 END, "
                         "updated_at DESC, id",
                     {bot_id, thread_id, status, status});
  std::vector<json> out;
  for (const auto& r : rows) out.push_back(task_of(r));
  return out;
}

json create_task(Conn& c, const std::string& bot_id, const std::string& thread_id,
                 const std::string& title, const std::string& notes, bool pinned) {
  std::string id = new_id("task_");
  int64_t now = now_ms();
  c.exec(
      "INSERT INTO conversation_tasks (id, bot_id, thread_id, title, notes, status, pinned, "
      "created_at, updated_at) VALUES (?, ?, ?, ?, ?, 'open', ?, ?, ?)",
      {id, bot_id, thread_id, title, notes, int64_t(pinned ? 1 : 0), now, now});
  // Reads the new row back through task so the caller gets the same shape as a listing. The row
  // was just inserted with this id, bot and thread.
  return *task(c, bot_id, thread_id, id);
}

std::optional<json> task(Conn& c, const std::string& bot_id, const std::string& thread_id,
                         const std::string& id) {
  auto r = c.one(std::string("SELECT ") + kTaskColumns +
                     " FROM conversation_tasks WHERE id = ? AND bot_id = ? AND thread_id = ?",
                 {id, bot_id, thread_id});
  if (!r) return std::nullopt;
  return task_of(*r);
}

void save_task(Conn& c, const std::string& bot_id, const std::string& thread_id,
               const json& t) {
  // Only status and pinned are written from t; its title and notes are ignored.
  std::string status = t["status"];
  int64_t now = now_ms();
  // done_at is set the first time a task becomes done and kept on later saves while it stays done.
  // Any other status clears it, so done at 1000 and saved done again at 2000 keeps 1000, while
  // reopening and finishing at 3000 gives 3000.
  c.exec(
      "UPDATE conversation_tasks SET status = ?, pinned = ?, updated_at = ?, "
      "done_at = CASE WHEN ? = 'done' THEN COALESCE(done_at, ?) ELSE NULL END "
      "WHERE id = ? AND bot_id = ? AND thread_id = ?",
      {status, int64_t(t.value("pinned", false) ? 1 : 0), now, status, now,
       t["id"].get<std::string>(), bot_id, thread_id});
}

bool delete_task(Conn& c, const std::string& bot_id, const std::string& thread_id,
                 const std::string& id) {
  c.exec("DELETE FROM conversation_tasks WHERE id = ? AND bot_id = ? AND thread_id = ?",
         {id, bot_id, thread_id});
  return c.changes() > 0;
}

std::vector<CodingJob> coding_jobs(Conn& c) {
  std::vector<CodingJob> out;
  // At most 200 jobs, newest first, with id breaking ties.
  for (const auto& r : c.exec("SELECT id, worker_id, data FROM coding_jobs "
                              "ORDER BY created_at DESC, id LIMIT 200")) {
    json j = store::parse_object(r[2].s);
    j["id"] = r[0].s;
    out.push_back({j, r[1].s});
  }
  return out;
}

std::optional<CodingJob> coding_job(Conn& c, const std::string& id) {
  auto r = c.one("SELECT id, worker_id, data FROM coding_jobs WHERE id = ?", {id});
  if (!r) return std::nullopt;
  json j = store::parse_object((*r)[2].s);
  j["id"] = (*r)[0].s;
  return CodingJob{j, (*r)[1].s};
}

void save_coding_job(Conn& c, const json& job, const std::string& worker_id) {
  json data = job;
  // The id has its own column, so it is removed from the stored data, and coding_job and
  // coding_jobs put it back on read.
  data.erase("id");
  // Upsert on id: a later save replaces data and worker_id but keeps bot_id and created_at from
  // the first insert.
  c.exec(
      "INSERT INTO coding_jobs (id, bot_id, worker_id, data, created_at) VALUES (?, ?, ?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET data = excluded.data, worker_id = excluded.worker_id",
      {job["id"].get<std::string>(), job.value("botId", ""), worker_id, data.dump(), now_ms()});
}

// Returns assistant replies with created_at in [from, to), leaving out any still running, oldest
// first and capped at 2000 rows.
std::vector<Reply> replies_between(Conn& c, int64_t from, int64_t to) {
  std::vector<Reply> out;
  for (const auto& r :
       c.exec("SELECT id, bot_id, status, data, created_at, text FROM messages "
              "WHERE role = 'assistant' AND created_at >= ? AND created_at < ? "
              "AND status <> 'running' ORDER BY created_at LIMIT 2000",
              {from, to})) {
    // The text column (5) is passed before the parsed data (3) to follow Reply's field order.
    out.push_back({r[0].s, r[1].s, r[2].s, r[5].s, store::parse_object(r[3].s), r[4].i});
  }
  return out;
}

namespace {

// Columns: id, thread_id, status, data, updated_at, seq, the request's text, bot_id and
// the reply's text.
const char* const kRunSelect =
    "SELECT m.id, m.thread_id, m.status, m.data, m.updated_at, m.seq, "
    "(SELECT u.text FROM messages u WHERE u.bot_id = m.bot_id AND u.thread_id = m.thread_id "
    "AND u.role = 'user' AND u.seq < m.seq ORDER BY u.seq DESC LIMIT 1), m.bot_id, m.text "
    "FROM messages m ";

// stepCount is the length of data.steps when that is an array, else 0. mode defaults to "chat",
// and a missing request text (no earlier user message in the thread) becomes "".
json run_of(const Row& r, bool with_steps) {
  json data = store::parse_object(r[3].s);
  json steps = data.contains("steps") && data["steps"].is_array() ? data["steps"] : json::array();
  json run = {{"id", r[0].s},
              {"status", r[2].s},
              {"userText", r[6].null ? "" : r[6].s},
              {"stepCount", steps.size()},
              {"updatedAt", iso_time(r[4].i)},
              {"mode", data.value("mode", "chat")},
              {"botId", r[7].s},
              {"threadId", r[1].s}};
  // The reply's own text stands for its outcome; a reply cut short keeps what it had.
  if (!r[8].s.empty()) run["summary"] = store::clip(r[8].s, 300);
  // round and replayOf are copied only when they have the expected JSON type.
  if (data.contains("round") && data["round"].is_number()) run["round"] = data["round"];
  if (data.contains("replayOf") && data["replayOf"].is_string()) run["replayOf"] = data["replayOf"];
  if (with_steps) run["steps"] = steps;
  return run;
}

}  // namespace

// Pages a bot's replies by seq, newest first. The cursor is the seq (column 5) of the last reply
// kept, and one extra row shows whether older ones remain. Migration 2's messages_bot_role_seq
// index matches this filter and order.
Page bot_runs(Conn& c, const std::string& bot_id, const PageRequest& page) {
  int64_t before = page.after.empty() ? std::numeric_limits<int64_t>::max() : page.after[0];
  auto rows = c.exec(std::string(kRunSelect) +
                         "WHERE m.bot_id = ? AND m.role = 'assistant' AND m.seq < ? "
                         "ORDER BY m.seq DESC LIMIT ?",
                     {bot_id, before, int64_t(page.limit) + 1});
  Page out;
  if (rows.size() > static_cast<size_t>(page.limit)) {
    rows.resize(page.limit);
    out.next = {rows.back()[5].i};
  }
  for (auto& r : rows) out.items.push_back(run_of(r, false));
  return out;
}

std::optional<json> run(Conn& c, const std::string& id) {
  // Only an assistant row counts as a run, and its steps are included.
  auto r = c.one(std::string(kRunSelect) + "WHERE m.id = ? AND m.role = 'assistant'", {id});
  if (!r) return std::nullopt;
  return run_of(*r, true);
}

// Read, change, write: data is parsed, replayOf is set, and the whole object is written back. An
// unknown id does nothing.
void mark_replay(Conn& c, const std::string& id, const std::string& replay_of) {
  auto r = c.one("SELECT data FROM messages WHERE id = ?", {id});
  if (!r) return;
  json data = store::parse_object((*r)[0].s);
  data["replayOf"] = replay_of;
  c.exec("UPDATE messages SET data = ? WHERE id = ?", {data.dump(), id});
}

namespace {

const std::vector<std::string>& oversight_migrations() {
  // Migration 1 creates the tasks and jobs tables plus an index on messages(role, created_at)
  // matching replies_between's filter, so the messages table must already exist. Migration 2 adds
  // the index matching bot_runs.
  static const std::vector<std::string> list = {
      // 1: tasks of a conversation, coding jobs, and replies by time for the journal.
      R"sql(
CREATE TABLE conversation_tasks (
  id TEXT PRIMARY KEY,
  bot_id TEXT NOT NULL,
  thread_id TEXT NOT NULL,
  title TEXT NOT NULL,
  notes TEXT NOT NULL,
  status TEXT NOT NULL,              -- "open", "done", "dismissed"
  pinned INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  done_at INTEGER
);
CREATE INDEX conversation_tasks_thread ON conversation_tasks(bot_id, thread_id, updated_at);
CREATE TABLE coding_jobs (
  id TEXT PRIMARY KEY,
  bot_id TEXT NOT NULL,
  worker_id TEXT NOT NULL,
  data TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX coding_jobs_created ON coding_jobs(created_at);
CREATE INDEX messages_role_created ON messages(role, created_at);
)sql",
      // 2: a bot's replies in order, for its run history.
      "CREATE INDEX messages_bot_role_seq ON messages(bot_id, role, seq)",
  };
  return list;
}

}  // namespace

// Registers oversight_migrations as the migration list of the "oversight" area.
MORVEX_AREA_MIGRATIONS("oversight", oversight_migrations);

}  // namespace morvex::service::repo::oversight
