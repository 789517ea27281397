// The SQLite engine: WAL mode, one writing connection used under a mutex, and a small
// pool of read connections, so a read never waits for a write in progress.
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <unordered_map>

#include "core/db.h"
#include "core/db_postgres.h"
#include "core/migrations.h"

namespace morvex::service {

namespace {

void bind_all(sqlite3* db, sqlite3_stmt* st, const std::vector<Param>& params) {
  for (size_t i = 0; i < params.size(); ++i) {
    int idx = static_cast<int>(i + 1);
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(params[i])) {
      rc = sqlite3_bind_null(st, idx);
    } else if (auto* n = std::get_if<int64_t>(&params[i])) {
      rc = sqlite3_bind_int64(st, idx, *n);
    } else {
      const auto& s = std::get<std::string>(params[i]);
      rc = sqlite3_bind_text(st, idx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) throw DbError(sqlite3_errmsg(db));
  }
}

// The writer's wait for the database lock (held by another process, such as the token
// command, or a backup tool): retries for up to five seconds, and says once in the log
// that it is waiting so a stuck write can be told from a slow one.
int wait_for_lock(void*, int count) {
  constexpr int kStepMs = 5;
  constexpr int kMaxMs = 5000;
  if (count == 0) {
    std::cerr << "morvex-bot-service: a write waits for the database lock\n" << std::flush;
  }
  if (count * kStepMs >= kMaxMs) return 0;
  sqlite3_sleep(kStepMs);
  return 1;
}

using StatementCache = std::unordered_map<std::string, sqlite3_stmt*>;

class SqliteConn : public Conn {
 public:
  SqliteConn(sqlite3* db, StatementCache* cache) : db_(db), cache_(cache) {}
  std::vector<Row> exec(const std::string& sql, const std::vector<Param>& params) override;
  int64_t changes() const override { return sqlite3_changes(db_); }

 private:
  sqlite3* db_;
  StatementCache* cache_;
};

class SqliteDb : public Db {
 public:
  static Result<std::shared_ptr<Db>> open(const std::string& path);
  ~SqliteDb() override;
  Result<bool> write(const std::function<bool(Conn&)>& fn) override;
  Result<bool> read(const std::function<void(Conn&)>& fn) override;
  int schema_version() override;
  uint64_t generation() const override { return generation_.load(); }

 private:
  struct Reader {
    sqlite3* db = nullptr;
    StatementCache cache;
  };
  SqliteDb() = default;
  Reader* take_reader();
  void give_back(Reader* r);

  sqlite3* db_ = nullptr;
  std::mutex mu_;
  StatementCache cache_;
  std::atomic<uint64_t> generation_{0};

  std::vector<std::unique_ptr<Reader>> readers_;
  std::vector<Reader*> idle_;
  std::mutex pool_mu_;
  std::condition_variable pool_cv_;
};

std::vector<Row> SqliteConn::exec(const std::string& sql, const std::vector<Param>& params) {
  sqlite3_stmt* st = nullptr;
  auto it = cache_->find(sql);
  if (it != cache_->end()) {
    st = it->second;
  } else {
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      throw DbError(std::string("prepare: ") + sqlite3_errmsg(db_));
    }
    cache_->emplace(sql, st);
  }
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  bind_all(db_, st, params);
  std::vector<Row> rows;
  for (;;) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      std::string msg = sqlite3_errmsg(db_);
      sqlite3_reset(st);
      throw DbError(msg);
    }
    int n = sqlite3_column_count(st);
    Row row(n);
    for (int c = 0; c < n; ++c) {
      int type = sqlite3_column_type(st, c);
      if (type == SQLITE_NULL) continue;
      row[c].null = false;
      if (type == SQLITE_INTEGER) {
        row[c].i = sqlite3_column_int64(st, c);
        row[c].s = std::to_string(row[c].i);
      } else {
        const unsigned char* t = sqlite3_column_text(st, c);
        int len = sqlite3_column_bytes(st, c);
        row[c].s.assign(reinterpret_cast<const char*>(t), len);
        row[c].i = sqlite3_column_int64(st, c);
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_reset(st);
  return rows;
}

Result<std::shared_ptr<Db>> SqliteDb::open(const std::string& path) {
  std::shared_ptr<SqliteDb> db(new SqliteDb());
  int rc =
      sqlite3_open_v2(path.c_str(), &db->db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    return fail("cannot open database " + path + ": " +
                (db->db_ ? sqlite3_errmsg(db->db_) : "out of memory"));
  }
  sqlite3_busy_handler(db->db_, wait_for_lock, nullptr);
  char* err = nullptr;
  const char* pragmas =
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;";
  if (sqlite3_exec(db->db_, pragmas, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "pragma failed";
    sqlite3_free(err);
    return fail(msg);
  }
  // Numbered migrations: each runs once, in order, in its own transaction.
  int have = db->schema_version();
  const auto& list = migrations();
  for (size_t i = 0; i < list.size(); ++i) {
    int number = static_cast<int>(i + 1);
    if (number <= have) continue;
    std::string sql = "BEGIN IMMEDIATE;" + list[i] +
                      ";PRAGMA user_version=" + std::to_string(number) + ";COMMIT;";
    if (sqlite3_exec(db->db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "migration failed";
      sqlite3_free(err);
      sqlite3_exec(db->db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return fail("migration " + std::to_string(number) + ": " + msg);
    }
  }
  // Then each area's own list, recorded per area in area_versions.
  const char* versions =
      "CREATE TABLE IF NOT EXISTS area_versions (area TEXT PRIMARY KEY, version INTEGER NOT NULL)";
  if (sqlite3_exec(db->db_, versions, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "area_versions failed";
    sqlite3_free(err);
    return fail(msg);
  }
  for (const auto& [area, list_fn] : area_migrations()) {
    int done = 0;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db->db_, "SELECT version FROM area_versions WHERE area = ?", -1, &st,
                           nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, area.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(st) == SQLITE_ROW) done = sqlite3_column_int(st, 0);
    }
    sqlite3_finalize(st);
    const auto& steps = list_fn();
    for (size_t i = static_cast<size_t>(done); i < steps.size(); ++i) {
      // Area names are identifiers chosen in code, never outside input.
      std::string sql = "BEGIN IMMEDIATE;" + steps[i] +
                        ";INSERT INTO area_versions (area, version) VALUES ('" + area + "', " +
                        std::to_string(i + 1) +
                        ") ON CONFLICT(area) DO UPDATE SET version = excluded.version;COMMIT;";
      if (sqlite3_exec(db->db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "migration failed";
        sqlite3_free(err);
        sqlite3_exec(db->db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return fail("migration " + area + " " + std::to_string(i + 1) + ": " + msg);
      }
    }
  }
  // The read pool, opened once the schema is current. Each connection belongs to one
  // request at a time (no SQLite mutex) and refuses writes.
  for (int i = 0; i < kReaders; ++i) {
    auto r = std::make_unique<Reader>();
    rc = sqlite3_open_v2(path.c_str(), &r->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                         nullptr);
    if (rc != SQLITE_OK) {
      std::string msg = r->db ? sqlite3_errmsg(r->db) : "out of memory";
      if (r->db) sqlite3_close(r->db);
      return fail("cannot open a read connection to " + path + ": " + msg);
    }
    sqlite3_busy_timeout(r->db, 5000);
    sqlite3_exec(r->db, "PRAGMA query_only=ON; PRAGMA foreign_keys=ON;", nullptr, nullptr,
                 nullptr);
    db->idle_.push_back(r.get());
    db->readers_.push_back(std::move(r));
  }
  return std::shared_ptr<Db>(db);
}

SqliteDb::~SqliteDb() {
  for (auto& r : readers_) {
    for (auto& [sql, st] : r->cache) sqlite3_finalize(st);
    if (r->db) sqlite3_close(r->db);
  }
  for (auto& [sql, st] : cache_) sqlite3_finalize(st);
  if (db_) sqlite3_close(db_);
}

SqliteDb::Reader* SqliteDb::take_reader() {
  std::unique_lock lock(pool_mu_);
  pool_cv_.wait(lock, [&] { return !idle_.empty(); });
  Reader* r = idle_.back();
  idle_.pop_back();
  return r;
}

void SqliteDb::give_back(Reader* r) {
  {
    std::lock_guard lock(pool_mu_);
    idle_.push_back(r);
  }
  pool_cv_.notify_one();
}

int SqliteDb::schema_version() {
  std::lock_guard lock(mu_);
  sqlite3_stmt* st = nullptr;
  int v = 0;
  if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    v = sqlite3_column_int(st, 0);
  }
  sqlite3_finalize(st);
  return v;
}

namespace {

// Closes the transaction of one write scope: rolls back unless committed, on every path
// out of the scope (return or exception).
class WriteScope {
 public:
  explicit WriteScope(sqlite3* db) : db_(db) {}
  ~WriteScope() {
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  WriteScope(const WriteScope&) = delete;
  WriteScope& operator=(const WriteScope&) = delete;
  // COMMIT; on failure the destructor rolls back. Returns the SQLite error text or "".
  std::string commit() {
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return sqlite3_errmsg(db_);
    }
    done_ = true;
    return "";
  }

 private:
  sqlite3* db_;
  bool done_ = false;
};

}  // namespace

Result<bool> SqliteDb::write(const std::function<bool(Conn&)>& fn) {
  std::lock_guard lock(mu_);
  // A transaction left open by anything (it should never be) is closed first, so one
  // fault can never stop every later write.
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  SqliteConn c(db_, &cache_);
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(std::string("begin: ") + sqlite3_errmsg(db_));
  }
  WriteScope scope(db_);
  bool keep = false;
  try {
    keep = fn(c);
  } catch (const PassThrough&) {
    throw;  // the scope rolls back on the way out
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("unknown exception in a write");
  }
  if (!keep) return false;
  std::string err = scope.commit();
  if (!err.empty()) return fail("commit: " + err);
  generation_.fetch_add(1);
  return true;
}

Result<bool> SqliteDb::read(const std::function<void(Conn&)>& fn) {
  Reader* r = take_reader();
  // One snapshot for the whole read: what fn sees is one committed state, even across
  // several statements while writes commit meanwhile.
  struct Lease {
    SqliteDb* db;
    Reader* r;
    ~Lease() {
      if (!sqlite3_get_autocommit(r->db)) sqlite3_exec(r->db, "ROLLBACK", nullptr, nullptr, nullptr);
      db->give_back(r);
    }
  } lease{this, r};
  if (sqlite3_exec(r->db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(std::string("begin read: ") + sqlite3_errmsg(r->db));
  }
  SqliteConn c(r->db, &r->cache);
  try {
    fn(c);
  } catch (const PassThrough&) {
    throw;
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("unknown exception in a read");
  }
  return true;
}

}  // namespace

bool Db::is_postgres_url(const std::string& target) {
  return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0;
}

Result<std::shared_ptr<Db>> Db::open(const std::string& target) {
  if (is_postgres_url(target)) return open_postgres(target);
  return SqliteDb::open(target);
}

}  // namespace morvex::service
