// Numbered schema migrations. Migration N is element N-1; never edit a shipped one,
// add the next number instead. PRAGMA user_version records the last one applied.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace morvex::service {

const std::vector<std::string>& migrations();

// The form of core step `number` that PostgreSQL runs where SQLite's text does not fit
// it (SQLite-only functions, rowid); null when the step runs as written (with its
// column types widened, see postgres_schema in db_postgres.h).
const std::string* postgres_core_step(int number);

// An area that owns its tables keeps its own numbered list beside its code and
// registers it with MORVEX_AREA_MIGRATIONS("mail", mail_migrations); the table
// area_versions records how far each area got. Areas run after the core list, in name
// order, so an area's tables may refer to the core tables (bots, threads, users).
using MigrationList = const std::vector<std::string>& (*)();

struct MigrationRegistrar {
  MigrationRegistrar(const char* area, MigrationList list);
};

// Every registered area and its list, sorted by area name.
std::vector<std::pair<std::string, MigrationList>> area_migrations();

#define MORVEX_AREA_MIGRATIONS(area, fn) \
  static ::morvex::service::MigrationRegistrar morvex_migrations_registrar_##fn(area, fn)

}  // namespace morvex::service
