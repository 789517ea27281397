// SQLite in WAL mode: one writing connection, used under a mutex, and a small pool of
// read connections, so a read never waits for a write in progress. Every change runs
// inside `write`, one transaction that commits whole or not at all; every read runs on a
// pooled connection that refuses writes and sees the last committed state.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/result.h"

namespace morvex::service {

using Param = std::variant<std::nullptr_t, int64_t, std::string>;

struct Cell {
  bool null = true;
  int64_t i = 0;
  std::string s;
};
using Row = std::vector<Cell>;

// Raised by Conn::exec on an SQLite failure; `Db::write` turns it into a rollback.
struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An exception that carries a deliberate answer to the caller (a refusal such as a
// 400 naming a field). `Db::write` rolls back and lets it through unchanged; every
// other exception is rolled back and turned into a failed Result.
struct PassThrough : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Access to the connection while the mutex is held.
class Conn {
 public:
  explicit Conn(sqlite3* db, std::unordered_map<std::string, sqlite3_stmt*>* cache)
      : db_(db), cache_(cache) {}
  std::vector<Row> exec(const std::string& sql, const std::vector<Param>& params = {});
  std::optional<Row> one(const std::string& sql, const std::vector<Param>& params = {});
  int64_t changes() const { return sqlite3_changes(db_); }

 private:
  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*>* cache_;
};

class Db {
 public:
  // Opens (creating when missing) the database file, sets WAL mode and applies the
  // numbered migrations that the file has not seen yet.
  static Result<std::shared_ptr<Db>> open(const std::string& path);
  ~Db();

  // Runs fn inside BEGIN IMMEDIATE … COMMIT. Whatever happens in fn (a false return,
  // a DbError, any other exception) the transaction is closed before write returns:
  // committed only when fn returned true. A PassThrough is rethrown after the rollback;
  // every other exception becomes a failed Result.
  Result<bool> write(const std::function<bool(Conn&)>& fn);
  // Runs fn on a pooled read connection (waiting only when every one is busy); any
  // exception becomes a failed Result. A write in fn fails (the connection is read-only).
  Result<bool> read(const std::function<void(Conn&)>& fn);

  // How many read connections the pool holds.
  static constexpr int kReaders = 4;

  int schema_version();
  // Counts committed writes; a cached answer made at an older count is stale.
  uint64_t generation() const { return generation_.load(); }

 private:
  struct Reader {
    sqlite3* db = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> cache;
  };
  Db() = default;
  Reader* take_reader();
  void give_back(Reader* r);

  sqlite3* db_ = nullptr;
  std::mutex mu_;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
  std::atomic<uint64_t> generation_{0};

  std::vector<std::unique_ptr<Reader>> readers_;
  std::vector<Reader*> idle_;
  std::mutex pool_mu_;
  std::condition_variable pool_cv_;
};

}  // namespace morvex::service
