/*
 * Derives the searchable and sortable columns kept beside the JSON of bots and records, and the
 * paging sequence of threads. `index_bot` and `index_record` compute the columns from a JSON value
 * and write them with `indexed` = 1. `fill_missing` runs both over rows still marked 0 and numbers
 * threads that have no sequence. `column_migrations` adds the columns these functions write.
 */
#include "core/repo/columns.h"

#include <algorithm>

#include "core/migrations.h"
#include "core/store.h"

namespace morvex::service::repo {

using json = nlohmann::json;

namespace {

std::string text_of(const json& v, const char* key) {
  return v.contains(key) && v[key].is_string() ? v[key].get<std::string>() : std::string();
}

Param text_or_null(const json& v, const char* key) {
  if (!v.contains(key) || !v[key].is_string()) return nullptr;
  return v[key].get<std::string>();
}

}  // namespace

// Each byte goes through `unsigned char` so `std::tolower` never receives a negative value.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return s;
}

std::string bot_search_text(const json& bot) {
  std::string hay;
  for (const char* k : {"id", "name", "nameZh", "nameJa", "nameKo", "role", "roleZh"}) {
    // Every field ends with a newline, so a query cannot match text that spans the end of one
    // field and the start of the next.
    hay += lower(text_of(bot, k)) + "\n";
  }
  return hay;
}

void index_bot(Conn& c, const std::string& id, const json& bot) {
  // The id comes from the argument, so it is searchable even when the JSON lacks it.
  json with_id = bot;
  with_id["id"] = id;
  c.exec("UPDATE bots SET search = ?, indexed = 1 WHERE id = ?", {bot_search_text(with_id), id});
}

void index_record(Conn& c, const std::string& kind, const json& v) {
  // Memories without a scope or tier are user-wide notes (as the lists always read them).
  Param scope = text_or_null(v, "scope"), tier = text_or_null(v, "tier");
  if (kind == "memory") {
    // Memory defaults only: a missing scope becomes user and a missing tier becomes note; other
    // kinds keep null.
    if (std::holds_alternative<std::nullptr_t>(scope)) scope = std::string("user");
    if (std::holds_alternative<std::nullptr_t>(tier)) tier = std::string("note");
  }
  // Memories are found by their text and other kinds by their name; `skillId` fills `parent_id`.
  std::string search = kind == "memory" ? lower(text_of(v, "text")) : lower(text_of(v, "name"));
  c.exec(
      "UPDATE records SET bot_id = ?, parent_id = ?, status = ?, scope = ?, tier = ?, "
      "search = ?, indexed = 1 WHERE kind = ? AND id = ?",
      {text_or_null(v, "botId"), text_or_null(v, "skillId"), text_or_null(v, "status"), scope,
       tier, search, kind, text_of(v, "id")});
}

void fill_missing(Conn& c) {
  for (auto& r : c.exec("SELECT id, data FROM bots WHERE indexed = 0")) {
    index_bot(c, r[0].s, store::parse_object(r[1].s));
  }
  for (auto& r : c.exec("SELECT kind, id, data FROM records WHERE indexed = 0")) {
    json v = store::parse_object(r[2].s);
    // The stored JSON may lack its id, and `index_record` picks the row by kind and id.
    v["id"] = r[1].s;
    index_record(c, r[0].s, v);
  }
  // Side chats get their place in the paged list in the order they were made.
  auto top = c.one("SELECT COALESCE(MAX(seq), 0) FROM threads");
  // Numbering continues after the highest existing seq: with a maximum of 4 and two unnumbered
  // threads, they get 5 and 6, oldest first, with bot and id breaking ties.
  int64_t seq = top ? (*top)[0].i : 0;
  for (auto& r : c.exec(
           "SELECT bot_id, id FROM threads WHERE seq IS NULL ORDER BY created_at, bot_id, id")) {
    c.exec("UPDATE threads SET seq = ? WHERE bot_id = ? AND id = ?", {++seq, r[0].s, r[1].s});
  }
}

const std::vector<std::string>& column_migrations() {
  static const std::vector<std::string> list = {
      // 1: the columns lists filter, sort, search and page by, with their indexes.
      R"sql(
ALTER TABLE records ADD COLUMN bot_id TEXT;
ALTER TABLE records ADD COLUMN parent_id TEXT;
ALTER TABLE records ADD COLUMN status TEXT;
ALTER TABLE records ADD COLUMN scope TEXT;
ALTER TABLE records ADD COLUMN tier TEXT;
ALTER TABLE records ADD COLUMN search TEXT;
ALTER TABLE records ADD COLUMN indexed INTEGER NOT NULL DEFAULT 0;
CREATE INDEX records_order ON records(kind, position);
CREATE INDEX records_bot ON records(kind, bot_id, position);
CREATE INDEX records_status ON records(kind, status, position);
CREATE INDEX records_scope ON records(kind, scope, position);
CREATE INDEX records_tier ON records(kind, tier, position);
CREATE INDEX records_parent ON records(kind, parent_id);
CREATE INDEX records_search ON records(kind, search);
CREATE INDEX records_unindexed ON records(indexed);
ALTER TABLE bots ADD COLUMN search TEXT;
ALTER TABLE bots ADD COLUMN indexed INTEGER NOT NULL DEFAULT 0;
CREATE INDEX bots_unindexed ON bots(indexed);
ALTER TABLE threads ADD COLUMN seq INTEGER;
CREATE INDEX threads_page ON threads(bot_id, updated_at, seq);
CREATE INDEX threads_unsequenced ON threads(seq);
)sql",
  };
  return list;
}

// Registers these migrations under the "columns" area.
MORVEX_AREA_MIGRATIONS("columns", column_migrations);

}  // namespace morvex::service::repo
