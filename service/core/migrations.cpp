/*
 * Holds the database schema as numbered SQL steps: the core SQLite steps, PostgreSQL replacements
 * for some of them, and a registry where other areas add their own step lists through
 * MigrationRegistrar objects. area_migrations hands those lists back sorted by area name.
 */
#include "core/migrations.h"

#include <algorithm>

namespace morvex::service {

const std::vector<std::string>& migrations() {
  // Each step's number is its position counted from 1. Step 3 maps each old tool key and groups by
  // the new key, ordered by the first json_each id, so ["docs","computer","web"] becomes
  // ["files","web"]. Step 5 numbers existing notifications by rowid; later the trigger gives a row
  // inserted with the default seq 0 the current maximum plus one.
  static const std::vector<std::string> list = {
      // 1: users, sessions, bots, threads, messages and the workspace lists.
      R"sql(
CREATE TABLE users (
  id TEXT PRIMARY KEY,
  role TEXT NOT NULL,                -- "owner" or "guest"
  data TEXT NOT NULL,                -- JSON profile (displayName, locale, theme …)
  created_at INTEGER NOT NULL
);
CREATE TABLE tokens (
  hash TEXT PRIMARY KEY,             -- hex SHA-256 of the bearer token
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  source TEXT NOT NULL,              -- "local" or "guest"
  created_at INTEGER NOT NULL
);
CREATE TABLE bots (
  id TEXT PRIMARY KEY,
  position INTEGER NOT NULL,
  data TEXT NOT NULL,                -- JSON bot record without its id
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE threads (
  bot_id TEXT NOT NULL REFERENCES bots(id) ON DELETE CASCADE,
  id TEXT NOT NULL,
  title TEXT NOT NULL,
  archived INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (bot_id, id)
);
CREATE TABLE messages (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  bot_id TEXT NOT NULL REFERENCES bots(id) ON DELETE CASCADE,
  thread_id TEXT NOT NULL,
  role TEXT NOT NULL,
  text TEXT NOT NULL,
  status TEXT NOT NULL,              -- "done", "running", "stopped", "error"
  data TEXT NOT NULL,                -- JSON: steps, toolCalls, plan, cards, attachments …
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX messages_thread ON messages(bot_id, thread_id, seq);
CREATE TABLE approvals (
  id TEXT PRIMARY KEY,
  bot_id TEXT NOT NULL,
  status TEXT NOT NULL,
  data TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE notifications (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  bot_id TEXT,
  thread_id TEXT,
  room_id TEXT,
  data TEXT NOT NULL,                -- title, titleZh, body, status
  created_at INTEGER NOT NULL,
  read_at INTEGER
);
CREATE TABLE activity (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  bot_id TEXT,
  data TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE records (               -- small workspace lists: skills, memories, goals, plugins
  kind TEXT NOT NULL,
  id TEXT NOT NULL,
  position INTEGER NOT NULL,
  data TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (kind, id)
);
CREATE TABLE attachments (
  id TEXT PRIMARY KEY,
  bot_id TEXT NOT NULL,
  owner_id TEXT NOT NULL,
  name TEXT NOT NULL,
  mime TEXT NOT NULL,
  size INTEGER NOT NULL,
  file TEXT NOT NULL,                -- file name inside the data folder's media/
  created_at INTEGER NOT NULL
);
CREATE TABLE shares (
  id TEXT PRIMARY KEY,
  bot_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
)sql",
      // 2: rooms (records of kind "room") keep their messages apart from the bots'.
      R"sql(
CREATE TABLE room_messages (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  room_id TEXT NOT NULL,
  role TEXT NOT NULL,
  text TEXT NOT NULL,
  data TEXT NOT NULL,                -- JSON: speakerBotId, speakerName, pass, reactions …
  created_at INTEGER NOT NULL
);
CREATE INDEX room_messages_room ON room_messages(room_id, seq);
)sql",
      // 3: tool kinds of bots use the editor's keys (older seeds had mail, docs, shell,
      // computer); unknown keys are kept, duplicates dropped.
      R"sql(
UPDATE bots SET data = json_set(data, '$.tools', (
  SELECT json_group_array(key) FROM (
    SELECT CASE value WHEN 'mail' THEN 'email' WHEN 'docs' THEN 'files'
                      WHEN 'shell' THEN 'code' WHEN 'computer' THEN 'files' ELSE value END AS key,
           MIN(id) AS first
    FROM json_each(bots.data, '$.tools') GROUP BY key ORDER BY first)))
WHERE json_type(data, '$.tools') = 'array';
)sql",
      // 4: an index for every column a list is filtered or sorted by (adds no data,
      // changes no record).
      R"sql(
CREATE INDEX IF NOT EXISTS threads_recent ON threads(bot_id, updated_at);
CREATE INDEX IF NOT EXISTS bots_order ON bots(position, created_at);
CREATE INDEX IF NOT EXISTS notifications_recent ON notifications(created_at);
CREATE INDEX IF NOT EXISTS notifications_unread ON notifications(read_at, created_at);
CREATE INDEX IF NOT EXISTS notifications_thread ON notifications(bot_id, thread_id);
CREATE INDEX IF NOT EXISTS approvals_status ON approvals(status, created_at);
CREATE INDEX IF NOT EXISTS approvals_bot ON approvals(bot_id);
CREATE INDEX IF NOT EXISTS activity_bot ON activity(bot_id, seq);
)sql",
      // 5: notifications get their own order number (newest first, ties by it), given
      // on insert in the order they are added.
      R"sql(
ALTER TABLE notifications ADD COLUMN seq INTEGER NOT NULL DEFAULT 0;
UPDATE notifications SET seq = rowid;
CREATE INDEX notifications_seq ON notifications(seq);
CREATE INDEX notifications_order ON notifications(created_at, seq);
CREATE TRIGGER notifications_number AFTER INSERT ON notifications WHEN NEW.seq = 0
BEGIN
  UPDATE notifications SET seq = (SELECT MAX(seq) FROM notifications) + 1 WHERE id = NEW.id;
END;
)sql",
  };
  return list;
}

// Returns a pointer to a static string, valid for the whole program, for steps 3 and 5, and
// nullptr for every other number.
const std::string* postgres_core_step(int number) {
  // A PostgreSQL database starts empty, so a step that only rewrites older SQLite data
  // has nothing to do there.
  static const std::string nothing;
  // BIGSERIAL gives every row, existing or new, the next number of a sequence, in place of
  // SQLite's rowid backfill and trigger.
  static const std::string notifications_seq = R"sql(
ALTER TABLE notifications ADD COLUMN seq BIGSERIAL;
CREATE INDEX notifications_seq ON notifications(seq);
CREATE INDEX notifications_order ON notifications(created_at, seq);
)sql";
  switch (number) {
    case 3:
      return &nothing;
    case 5:
      return &notifications_seq;
    default:
      return nullptr;
  }
}

namespace {
// A function-local static is built on first use, so it already exists whenever a
// MigrationRegistrar calls it during any file's static initialisation.
std::vector<std::pair<std::string, MigrationList>>& registry() {
  static std::vector<std::pair<std::string, MigrationList>> r;
  return r;
}
}  // namespace

MigrationRegistrar::MigrationRegistrar(const char* area, MigrationList list) {
  registry().emplace_back(area, list);
}

// Sorts a copy by area name, so the result does not follow the unspecified order in which
// different files' static objects were initialised.
std::vector<std::pair<std::string, MigrationList>> area_migrations() {
  auto r = registry();
  std::sort(r.begin(), r.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return r;
}

}  // namespace morvex::service
