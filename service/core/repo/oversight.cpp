#include "core/repo/oversight.h"

#include "core/ids.h"
#include "core/migrations.h"

namespace morvex::service::repo::oversight {

namespace {

json parse_object(const std::string& text) {
  auto j = json::parse(text, nullptr, false);
  return j.is_object() ? j : json::object();
}

// Columns: id, title, notes, status, pinned, updated_at, done_at.
const char* kTaskColumns = "id, title, notes, status, pinned, updated_at, done_at";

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
  std::string status = t["status"];
  int64_t now = now_ms();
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
  for (const auto& r : c.exec("SELECT id, worker_id, data FROM coding_jobs "
                              "ORDER BY created_at DESC, id LIMIT 200")) {
    json j = parse_object(r[2].s);
    j["id"] = r[0].s;
    out.push_back({j, r[1].s});
  }
  return out;
}

std::optional<CodingJob> coding_job(Conn& c, const std::string& id) {
  auto r = c.one("SELECT id, worker_id, data FROM coding_jobs WHERE id = ?", {id});
  if (!r) return std::nullopt;
  json j = parse_object((*r)[2].s);
  j["id"] = (*r)[0].s;
  return CodingJob{j, (*r)[1].s};
}

void save_coding_job(Conn& c, const json& job, const std::string& worker_id) {
  json data = job;
  data.erase("id");
  c.exec(
      "INSERT INTO coding_jobs (id, bot_id, worker_id, data, created_at) VALUES (?, ?, ?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET data = excluded.data, worker_id = excluded.worker_id",
      {job["id"].get<std::string>(), job.value("botId", ""), worker_id, data.dump(), now_ms()});
}

std::vector<Reply> replies_between(Conn& c, int64_t from, int64_t to) {
  std::vector<Reply> out;
  for (const auto& r :
       c.exec("SELECT id, bot_id, status, data, created_at FROM messages "
              "WHERE role = 'assistant' AND created_at >= ? AND created_at < ? "
              "AND status <> 'running' ORDER BY created_at LIMIT 2000",
              {from, to})) {
    out.push_back({r[0].s, r[1].s, r[2].s, parse_object(r[3].s), r[4].i});
  }
  return out;
}

namespace {

const std::vector<std::string>& oversight_migrations() {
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
  };
  return list;
}

}  // namespace

MORVEX_AREA_MIGRATIONS("oversight", oversight_migrations);

}  // namespace morvex::service::repo::oversight
