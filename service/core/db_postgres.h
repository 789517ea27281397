// The PostgreSQL engine behind Db (see db.h): for a team whose workspace outgrows one
// machine, several service processes share one database.
#pragma once

#include <memory>
#include <string>

#include "core/db.h"

namespace morvex::service {

Result<std::shared_ptr<Db>> open_postgres(const std::string& url);

// The statement with each `?` placeholder outside quotes and comments numbered as
// PostgreSQL expects ($1, $2, …).
std::string numbered_placeholders(const std::string& sql);

// A schema step written for SQLite as PostgreSQL runs it: INTEGER columns are 64-bit
// (times are milliseconds) and an AUTOINCREMENT key is an identity column.
std::string postgres_schema(const std::string& sql);

}  // namespace morvex::service
