/*
 * Stores routines and their runs in SQL rows. The fields the scheduler filters on (status, next
 * due time, sealed hook secret) are kept in columns, and the rest of each record is kept as JSON
 * in `data`. On write, the helpers split a record into columns and data; on read, they merge them
 * back, so callers always see one JSON object. A scheduler finds work with due and earliest_due,
 * claims a due time with insert_run and a due key, moves next_run_at on with advance, and records
 * progress with save_run. Instances heartbeat into their own table, and mark_interrupted closes
 * queued or running runs whose owner is no longer listed there.
 */
#include "core/repo/routines.h"

#include "core/ids.h"
#include "core/migrations.h"
#include "core/store.h"

namespace morvex::service::repo::routines {

namespace {

// Columns: id, bot_id, status, next_run_at, data.
json routine_of(const Row& r) {
  // The column values are written after the JSON is parsed, so they override any keys of the same
  // name left in `data`.
  json out = store::parse_object(r[4].s);
  out["id"] = r[0].s;
  out["botId"] = r[1].s;
  out["status"] = r[2].s;
  // nextRunAt is erased first and only put back for active routines that have a due time, so a
  // paused routine never shows a next run, even when next_run_at is still set.
  out.erase("nextRunAt");
  if (!r[3].null && r[2].s == "active") out["nextRunAt"] = iso_time(r[3].i);
  return out;
}

// Strips the keys that have their own columns so they are not stored twice; routine_of adds them
// back on read.
json stored_data(const json& routine) {
  json data = routine;
  for (const char* k : {"id", "botId", "status", "nextRunAt"}) data.erase(k);
  return data;
}

// An absent due time becomes SQL NULL. That marks an event routine for active_event_routines and
// keeps it out of due and earliest_due.
Param next_param(const std::optional<int64_t>& v) {
  return v ? Param(*v) : Param(nullptr);
}

// Returns `fallback` when the key is missing or not an integer, so a float or a string also falls
// back.
int64_t ms_or_zero(const json& run, const char* key, int64_t fallback) {
  return run.contains(key) && run[key].is_number_integer() ? run[key].get<int64_t>() : fallback;
}

// Runs keep their times as numbers in the row and as ISO text in the record.
json run_of(const Row& r) {
  // startedMs, finishedMs and owner are not added here; find_run adds them, while runs returns
  // only this form.
  json out = store::parse_object(r[4].s);
  out["id"] = r[0].s;
  out["routineId"] = r[1].s;
  out["status"] = r[2].s;
  out["startedAt"] = iso_time(r[3].i);
  if (!r[5].null) out["finishedAt"] = iso_time(r[5].i);
  return out;
}

// The result is ordered status, started_at, finished_at, data, owner, which insert_run and
// save_run read as p[0] to p[4]. The erased keys either live in columns or are derived from them,
// so they are kept out of `data`.
std::vector<Param> run_params(const json& run) {
  json data = run;
  for (const char* k : {"id", "routineId", "status", "startedAt", "finishedAt", "startedMs",
                        "finishedMs", "owner"}) {
    data.erase(k);
  }
  // A finishedMs that is absent or 0 is stored as NULL, which reads back as an unfinished run with
  // no finishedAt.
  int64_t finished = ms_or_zero(run, "finishedMs", 0);
  // A missing startedMs is replaced by the current time. `run` must carry a string status.
  return {run["status"].get<std::string>(), ms_or_zero(run, "startedMs", now_ms()),
          finished ? Param(finished) : Param(nullptr), data.dump(), run.value("owner", "")};
}

// This order matches the indexes used by run_of and find_run: 0 id, 1 routine_id, 2 status, 3
// started_at, 4 data, 5 finished_at, 6 owner.
const char* kRunColumns = "id, routine_id, status, started_at, data, finished_at, owner";

}  // namespace

void insert(Conn& c, const json& routine, const std::optional<int64_t>& next_run_at,
            const std::string& sealed_secret) {
  // seq is one above the current maximum, so the first routine gets 1. list and page order by seq
  // to give creation order.
  auto seq = c.one("SELECT COALESCE(MAX(seq), 0) + 1 FROM routines");
  // status defaults to "active", and an empty sealed secret is stored as NULL.
  c.exec(
      "INSERT INTO routines (id, bot_id, seq, status, next_run_at, hook_secret, data, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {routine["id"].get<std::string>(), routine["botId"].get<std::string>(), (*seq)[0].i,
       routine.value("status", "active"), next_param(next_run_at),
       sealed_secret.empty() ? Param(nullptr) : Param(sealed_secret),
       stored_data(routine).dump(), now_ms()});
}

// Leaves seq and hook_secret alone, so the secret survives updates; only set_secret changes it.
bool update(Conn& c, const json& routine, const std::optional<int64_t>& next_run_at) {
  c.exec("UPDATE routines SET status = ?, next_run_at = ?, data = ? WHERE id = ?",
         {routine.value("status", "active"), next_param(next_run_at),
          stored_data(routine).dump(), routine["id"].get<std::string>()});
  return c.changes() > 0;
}

bool set_secret(Conn& c, const std::string& id, const std::string& sealed_secret) {
  c.exec("UPDATE routines SET hook_secret = ? WHERE id = ?", {sealed_secret, id});
  return c.changes() > 0;
}

std::optional<Stored> find(Conn& c, const std::string& id) {
  auto r = c.one(
      "SELECT id, bot_id, status, next_run_at, data, hook_secret FROM routines WHERE id = ?",
      {id});
  if (!r) return std::nullopt;
  // next_run_at stays empty when the column is NULL. Stored keeps the raw ms even for a paused
  // routine, whose record omits nextRunAt.
  Stored s{routine_of(*r), (*r)[5].s, std::nullopt};
  if (!(*r)[3].null) s.next_run_at = (*r)[3].i;
  return s;
}

std::vector<json> list(Conn& c, const std::string& bot_id) {
  // `? = ''` lets one statement serve both cases. Rows are grouped by bot and ordered by seq
  // within each bot.
  auto rows = c.exec(
      "SELECT id, bot_id, status, next_run_at, data FROM routines "
      "WHERE (? = '' OR bot_id = ?) ORDER BY bot_id, seq",
      {bot_id, bot_id});
  std::vector<json> out;
  for (const auto& r : rows) out.push_back(routine_of(r));
  return out;
}

Page page(Conn& c, const std::string& bot_id, const PageRequest& page) {
  // The cursor is the seq of the last row on the previous page; 0 starts before seq 1.
  int64_t after = page.after.empty() ? 0 : page.after[0];
  // One extra row is fetched only to detect a further page. Example: with limit 2 and rows at seq
  // 3, 4 and 5, the page keeps 3 and 4 and sets next = {4}, and the next call asks for seq > 4.
  // Unlike list, this orders by seq alone.
  auto rows = c.exec(
      "SELECT id, bot_id, status, next_run_at, data, seq FROM routines "
      "WHERE (? = '' OR bot_id = ?) AND seq > ? ORDER BY seq LIMIT ?",
      {bot_id, bot_id, after, int64_t(page.limit) + 1});
  Page out;
  if (rows.size() > static_cast<size_t>(page.limit)) {
    rows.resize(page.limit);
    out.next = {rows.back()[5].i};
  }
  for (const auto& r : rows) out.items.push_back(routine_of(r));
  return out;
}

std::vector<json> active_event_routines(Conn& c) {
  std::vector<json> out;
  for (const auto& r : c.exec("SELECT id, bot_id, status, next_run_at, data FROM routines "
                              "WHERE status = 'active' AND next_run_at IS NULL ORDER BY seq")) {
    out.push_back(routine_of(r));
  }
  return out;
}

bool remove(Conn& c, const std::string& id) {
  // Runs are deleted first, so changes() reflects the routines delete, which runs last. Reversing
  // the order would report on the runs delete instead.
  c.exec("DELETE FROM routine_runs WHERE routine_id = ?", {id});
  c.exec("DELETE FROM routines WHERE id = ?", {id});
  return c.changes() > 0;
}

std::vector<Due> due(Conn& c, int64_t now, int limit) {
  // Results are earliest due time first, and `limit` caps the batch.
  auto rows = c.exec(
      "SELECT id, next_run_at FROM routines WHERE status = 'active' "
      "AND next_run_at IS NOT NULL AND next_run_at <= ? ORDER BY next_run_at LIMIT ?",
      {now, int64_t(limit)});
  std::vector<Due> out;
  for (const auto& r : rows) out.push_back({r[0].s, r[1].i});
  return out;
}

std::optional<int64_t> earliest_due(Conn& c) {
  auto r = c.one(
      "SELECT next_run_at FROM routines WHERE status = 'active' AND next_run_at IS NOT NULL "
      "ORDER BY next_run_at LIMIT 1");
  if (!r) return std::nullopt;
  return (*r)[0].i;
}

// The `next_run_at = from` condition makes this a compare-and-set. Example: a scheduler reads a
// due time of 1000, then update sets 5000, then advance(id, 1000, 2000) matches no row and 5000
// stays. No result is returned.
void advance(Conn& c, const std::string& id, int64_t from, const std::optional<int64_t>& to) {
  c.exec("UPDATE routines SET next_run_at = ? WHERE id = ? AND next_run_at = ?",
         {next_param(to), id, from});
}

// The conflict target is the unique index routine_runs_due. A second insert with the same key
// changes 0 rows and returns false. A NULL key never conflicts, because a unique index allows many
// NULLs.
bool insert_run(Conn& c, const json& run, const std::optional<std::string>& due_key) {
  auto p = run_params(run);
  c.exec(
      "INSERT INTO routine_runs (id, routine_id, due_key, status, started_at, finished_at, "
      "data, owner) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (due_key) DO NOTHING",
      {run["id"].get<std::string>(), run["routineId"].get<std::string>(),
       due_key ? Param(*due_key) : Param(nullptr), p[0], p[1], p[2], p[3], p[4]});
  return c.changes() > 0;
}

void save_run(Conn& c, const json& run) {
  // Rewrites every column except id, routine_id and due_key, with the same defaults as run_params.
  auto p = run_params(run);
  c.exec("UPDATE routine_runs SET status = ?, started_at = ?, finished_at = ?, data = ?, "
         "owner = ? WHERE id = ?",
         {p[0], p[1], p[2], p[3], p[4], run["id"].get<std::string>()});
}

std::optional<json> find_run(Conn& c, const std::string& id) {
  // The added startedMs, finishedMs and owner keys make this result pass through save_run with its
  // stored values unchanged.
  auto r = c.one(std::string("SELECT ") + kRunColumns + " FROM routine_runs WHERE id = ?", {id});
  if (!r) return std::nullopt;
  json out = run_of(*r);
  out["startedMs"] = (*r)[3].i;
  if (!(*r)[5].null) out["finishedMs"] = (*r)[5].i;
  out["owner"] = (*r)[6].s;
  return out;
}

std::vector<json> runs(Conn& c, const std::string& routine_id, int limit) {
  // `id DESC` orders runs that started in the same millisecond.
  auto rows = c.exec(std::string("SELECT ") + kRunColumns +
                         " FROM routine_runs WHERE routine_id = ? "
                         "ORDER BY started_at DESC, id DESC LIMIT ?",
                     {routine_id, int64_t(limit)});
  std::vector<json> out;
  for (const auto& r : rows) out.push_back(run_of(r));
  return out;
}

bool has_active_run(Conn& c, const std::string& routine_id) {
  return c
      .one("SELECT 1 FROM routine_runs WHERE routine_id = ? AND status IN ('queued', 'running') "
           "LIMIT 1",
           {routine_id})
      .has_value();
}

// The first heartbeat inserts a row; later ones only refresh seen_at.
void heartbeat(Conn& c, const std::string& instance, int64_t now) {
  c.exec("INSERT INTO scheduler_instances (id, seen_at) VALUES (?, ?) "
         "ON CONFLICT (id) DO UPDATE SET seen_at = excluded.seen_at",
         {instance, now});
}

// Once the instance is removed, the next mark_interrupted treats its queued or running runs as
// orphaned.
void forget_instance(Conn& c, const std::string& instance) {
  c.exec("DELETE FROM scheduler_instances WHERE id = ?", {instance});
}

// Stale instances are deleted first so the NOT IN subquery sees only live ones. Example: instance
// A was last seen at 1000 and stale_before is 5000, so A is deleted and A's running runs get
// status "interrupted" and finished_at = now. The returned count comes from the UPDATE, which runs
// last.
int mark_interrupted(Conn& c, int64_t now, int64_t stale_before) {
  c.exec("DELETE FROM scheduler_instances WHERE seen_at < ?", {stale_before});
  c.exec("UPDATE routine_runs SET status = 'interrupted', finished_at = ? "
         "WHERE status IN ('queued', 'running') "
         "AND owner NOT IN (SELECT id FROM scheduler_instances)",
         {now});
  return static_cast<int>(c.changes());
}

namespace {

// Each string is one numbered step. The seq index in step 2 backs the seq ordering used by page.
const std::vector<std::string>& routine_migrations() {
  static const std::vector<std::string> list = {
      // 1: routines with their next due time, and their runs.
      R"sql(
CREATE TABLE routines (
  id TEXT PRIMARY KEY,
  bot_id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  status TEXT NOT NULL,              -- "active" or "paused"
  next_run_at INTEGER,               -- Unix ms; clock routines only
  hook_secret TEXT,                  -- sealed signing secret of a webhook routine
  data TEXT NOT NULL,                -- JSON record without the columns above
  created_at INTEGER NOT NULL
);
CREATE INDEX routines_due ON routines(status, next_run_at);
CREATE INDEX routines_bot ON routines(bot_id, seq);
CREATE TABLE routine_runs (
  id TEXT PRIMARY KEY,
  routine_id TEXT NOT NULL,
  due_key TEXT,                      -- "<routine id>@<due ms>" for clock runs
  status TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  finished_at INTEGER,
  owner TEXT NOT NULL,               -- the scheduler instance that runs it
  data TEXT NOT NULL
);
CREATE TABLE scheduler_instances (
  id TEXT PRIMARY KEY,
  seen_at INTEGER NOT NULL           -- Unix ms of its last heartbeat
);
CREATE UNIQUE INDEX routine_runs_due ON routine_runs(due_key);
CREATE INDEX routine_runs_routine ON routine_runs(routine_id, started_at);
CREATE INDEX routine_runs_status ON routine_runs(status);
)sql",
      // 2: every routine in order of creation, for the paged list.
      "CREATE INDEX routines_seq ON routines(seq)",
  };
  return list;
}

}  // namespace

MORVEX_AREA_MIGRATIONS("routines", routine_migrations);

}  // namespace morvex::service::repo::routines
