// The workspace database behind one interface: SQLite (the default, one file in the
// data folder) or PostgreSQL (a URL; several service processes may share it).
//
// Every change runs inside `write`, one transaction that commits whole or not at all,
// and writes are serialised (one at a time, across processes too on PostgreSQL). Every
// read runs on a pooled connection that refuses writes and sees one committed state.
// SQL is written once with `?` placeholders in the dialect both engines share.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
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

// Raised by Conn::exec on a database failure; `Db::write` turns it into a rollback.
struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An exception that carries a deliberate answer to the caller (a refusal such as a
// 400 naming a field). `Db::write` rolls back and lets it through unchanged; every
// other exception is rolled back and turned into a failed Result.
struct PassThrough : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One connection for the length of a `write` or `read`.
class Conn {
 public:
  virtual ~Conn() = default;
  virtual std::vector<Row> exec(const std::string& sql, const std::vector<Param>& params = {}) = 0;
  std::optional<Row> one(const std::string& sql, const std::vector<Param>& params = {}) {
    auto rows = exec(sql, params);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
  }
  // Rows changed by the last statement.
  virtual int64_t changes() const = 0;
};

class Db {
 public:
  // `target` is a file path (SQLite, created when missing, in WAL mode) or a
  // postgresql:// (or postgres://) URL. Applies the numbered migrations the database
  // has not seen yet.
  static Result<std::shared_ptr<Db>> open(const std::string& target);
  static bool is_postgres_url(const std::string& target);
  virtual ~Db() = default;

  // Runs fn inside one transaction. Whatever happens in fn (a false return, a DbError,
  // any other exception) the transaction is closed before write returns: committed only
  // when fn returned true. A PassThrough is rethrown after the rollback; every other
  // exception becomes a failed Result.
  virtual Result<bool> write(const std::function<bool(Conn&)>& fn) = 0;
  // Runs fn on a pooled read connection (waiting only when every one is busy); any
  // exception becomes a failed Result. A write in fn fails (the connection is read-only).
  virtual Result<bool> read(const std::function<void(Conn&)>& fn) = 0;

  // How many read connections the pool holds.
  static constexpr int kReaders = 4;

  virtual int schema_version() = 0;
  // Changes whenever a write commits (through any process sharing the database); an
  // answer cached at another value is stale.
  virtual uint64_t generation() const = 0;

  // Messages between the processes that share one database (PostgreSQL: NOTIFY). A
  // process never hears its own messages; with SQLite there are no peers and both are
  // no-ops.
  // The instance ids (see instance_id) of the processes connected to this database now,
  // this one included. Nothing with SQLite: no other process works on its file, so
  // whatever was running before this process started has ended.
  virtual std::optional<std::vector<std::string>> live_instances() { return std::nullopt; }

  virtual void tell_peers(const std::string& message) { (void)message; }
  virtual void on_peer_message(std::function<void(const std::string&)> handler) { (void)handler; }
};

}  // namespace morvex::service
