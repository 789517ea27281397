// The real columns kept beside a record's JSON: what its lists filter, sort, search or
// page by. Every save fills them; `fill_missing` fills those of records written before
// the columns existed (run once at start, after the migrations).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/db.h"

namespace morvex::service::repo {

// Lower-cased text a bot is found by: its id, names and roles.
std::string bot_search_text(const nlohmann::json& bot);
void index_bot(Conn& c, const std::string& id, const nlohmann::json& bot);

// bot_id, parent_id, status, scope, tier and search of a record of the `records` table.
void index_record(Conn& c, const std::string& kind, const nlohmann::json& value);

// Lower-cases ASCII letters (other characters are kept as they are).
std::string lower(std::string s);

// Fills the columns of bots, records and threads that an older release wrote.
void fill_missing(Conn& c);

// Migrations of these columns (registered as the "columns" area).
const std::vector<std::string>& column_migrations();

}  // namespace morvex::service::repo
