// Starts the built service as a child process on free ports with its own temporary
// data folder, and talks to it over real sockets.
//
// The same suites run on PostgreSQL too: ctest registers them a second time (prefix
// "postgres/") with MORVEX_TEST_ON_POSTGRES=1, and scripts/with-postgres.sh gives the
// server in MORVEX_TEST_POSTGRES; each service process then gets a database of its own.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvex::service::testing {

using json = nlohmann::json;

inline bool on_postgres() {
  const char* v = std::getenv("MORVEX_TEST_ON_POSTGRES");
  return v && std::string(v) == "1";
}

// The URL of database `name` on the test server.
inline std::string postgres_url(const std::string& name) {
  const char* server = std::getenv("MORVEX_TEST_POSTGRES");
  std::string url = server ? server : "";
  auto slash = url.find('/', url.find("://") + 3);
  auto query = url.find('?');
  return url.substr(0, slash) + "/" + name + (query == std::string::npos ? "" : url.substr(query));
}

// Runs one statement on the test server's maintenance database.
inline void postgres_admin(const std::string& sql) {
  PGconn* pg = PQconnectdb(std::getenv("MORVEX_TEST_POSTGRES"));
  std::string err;
  if (PQstatus(pg) != CONNECTION_OK) {
    err = PQerrorMessage(pg);
  } else {
    PGresult* r = PQexec(pg, sql.c_str());
    if (PQresultStatus(r) != PGRES_COMMAND_OK) err = PQerrorMessage(pg);
    PQclear(r);
  }
  PQfinish(pg);
  if (!err.empty()) throw std::runtime_error("PostgreSQL: " + err);
}

// Without a server the PostgreSQL runs of the suites are skipped, with a word on how to
// get one.
class PostgresServer : public ::testing::Environment {
 public:
  void SetUp() override {
    if (on_postgres() && !std::getenv("MORVEX_TEST_POSTGRES")) {
      GTEST_SKIP() << "no PostgreSQL server: run through scripts/with-postgres.sh";
    }
  }
};
inline const bool kPostgresServerChecked =
    (::testing::AddGlobalTestEnvironment(new PostgresServer), true);

inline std::string make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "morvex-svc-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// The name of the test server's database for the workspace in folder `dir`.
inline std::string postgres_database_name(const std::string& dir) {
  std::string base = std::filesystem::path(dir).filename().string();
  for (auto& ch : base) ch = std::isalnum(static_cast<unsigned char>(ch)) ? std::tolower(ch) : '_';
  return "t_" + base;
}

// A fresh empty database on the test server, named after folder `dir`.
inline std::string fresh_postgres_database(const std::string& dir, std::string* name = nullptr) {
  std::string db = postgres_database_name(dir);
  postgres_admin("DROP DATABASE IF EXISTS " + db + " WITH (FORCE)");
  postgres_admin("CREATE DATABASE " + db);
  if (name) *name = db;
  return postgres_url(db);
}

// Whether the test server has a database called `name`.
inline bool postgres_database_exists(const std::string& name) {
  PGconn* pg = PQconnectdb(std::getenv("MORVEX_TEST_POSTGRES"));
  std::string err;
  bool found = false;
  if (PQstatus(pg) != CONNECTION_OK) {
    err = PQerrorMessage(pg);
  } else {
    const char* params[] = {name.c_str()};
    PGresult* r = PQexecParams(pg, "SELECT 1 FROM pg_database WHERE datname = $1", 1, nullptr,
                               params, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) err = PQerrorMessage(pg);
    found = PQntuples(r) > 0;
    PQclear(r);
  }
  PQfinish(pg);
  if (!err.empty()) throw std::runtime_error("PostgreSQL: " + err);
  return found;
}

// The database of folder `dir`: the one an earlier process in that folder used, or a
// fresh one when there is none yet (as a SQLite workspace.db left in the folder is reopened).
inline std::string folder_postgres_database(const std::string& dir, std::string* name) {
  std::string db = postgres_database_name(dir);
  if (!postgres_database_exists(db)) return fresh_postgres_database(dir, name);
  *name = db;
  return postgres_url(db);
}

// What Db::open takes for a workspace in folder `dir`: its SQLite file, or on the
// PostgreSQL run a fresh database.
inline std::string workspace_target(const std::string& dir) {
  return on_postgres() ? fresh_postgres_database(dir) : dir + "/workspace.db";
}

// For a test about the SQLite file itself.
#define MORVEX_SQLITE_ONLY() \
  if (::morvex::service::testing::on_postgres()) GTEST_SKIP() << "reads the SQLite file"

// Runs the service binary with args and returns its standard output.
inline std::string run_command(const std::vector<std::string>& args) {
  std::string cmd = MORVEX_SERVICE_BIN;
  for (const auto& a : args) cmd += a == "2>&1" ? " 2>&1" : " '" + a + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

class ServiceProcess {
 public:
  // extra: more flags ("--max-body", "1024" …). The data folder is kept across
  // restart() and removed by the destructor.
  // On PostgreSQL a process gets a database of its own unless extra names one
  // (--database), as a second process sharing the first one's does. Given the data
  // folder of an earlier process, it continues that process's workspace on both
  // databases: its workspace.db on SQLite, the folder's database on PostgreSQL.
  explicit ServiceProcess(std::vector<std::string> extra = {}, std::string data_dir = "")
      : extra_(std::move(extra)), data_dir_(data_dir.empty() ? make_temp_dir() : data_dir) {
    auto named = std::find(extra_.begin(), extra_.end(), "--database");
    if (named != extra_.end() && named + 1 != extra_.end()) {
      database_ = *(named + 1);
      extra_.erase(named, named + 2);
    } else if (on_postgres()) {
      database_ = data_dir.empty() ? fresh_postgres_database(data_dir_, &own_database_)
                                   : folder_postgres_database(data_dir_, &own_database_);
    }
    start();
  }
  ~ServiceProcess() {
    stop();
    if (!own_database_.empty()) {
      try {
        postgres_admin("DROP DATABASE IF EXISTS " + own_database_ + " WITH (FORCE)");
      } catch (const std::exception&) {
        // the cluster goes away with the run anyway
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(data_dir_, ec);
    std::filesystem::remove(log_path(), ec);
  }

  void start() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      // Standard error (the service's log) goes to a file beside the data folder.
      FILE* log = fopen(log_path().c_str(), "a");
      if (log) dup2(fileno(log), 2);
      std::vector<std::string> args = {MORVEX_SERVICE_BIN, "--data-dir",  data_dir_,
                                       "--http",           "127.0.0.1:0", "--quiet"};
      bool https_given = std::find(extra_.begin(), extra_.end(), "--https") != extra_.end();
      if (!https_given) {
        args.push_back("--https");
        args.push_back("off");
      }
      if (!database_.empty()) {
        args.push_back("--database");
        args.push_back(database_);
      }
      args.insert(args.end(), extra_.begin(), extra_.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    char line[1024] = {0};
    if (!fgets(line, sizeof line, out)) {
      fclose(out);
      throw std::runtime_error("service did not start");
    }
    fclose(out);
    std::string text = line;
    banner_ = text;
    auto at = text.find("http=");
    auto end = text.find(' ', at);
    url_ = text.substr(at + 5, end - at - 5);
    auto colon = url_.rfind(':');
    port_ = std::stoi(url_.substr(colon + 1));
    auto tls = text.find("https=https://");
    if (tls != std::string::npos) {
      auto tls_end = text.find(' ', tls);
      std::string tls_url = text.substr(tls + 6, tls_end - tls - 6);
      https_port_ = std::stoi(tls_url.substr(tls_url.rfind(':') + 1));
    }
  }

  void stop(int sig = SIGTERM) {
    if (pid_ <= 0) return;
    kill(pid_, sig);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  void kill9() { stop(SIGKILL); }
  // Sends SIGTERM and waits up to timeout_ms for the process to exit; the time it took
  // goes to took_ms. False (and SIGKILL) when it was still running then.
  bool terminate(int timeout_ms, int64_t* took_ms) {
    if (pid_ <= 0) return true;
    auto start = std::chrono::steady_clock::now();
    kill(pid_, SIGTERM);
    int status = 0;
    for (;;) {
      pid_t done = waitpid(pid_, &status, WNOHANG);
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count();
      if (done == pid_) {
        *took_ms = ms;
        pid_ = -1;
        return true;
      }
      if (ms > timeout_ms) {
        *took_ms = ms;
        stop(SIGKILL);
        return false;
      }
      usleep(5000);
    }
  }
  void restart() {
    stop();
    start();
  }

  const std::string& url() const { return url_; }
  // The service's first output line ("… listening http=… smtp=…").
  const std::string& banner() const { return banner_; }
  pid_t pid() const { return pid_; }
  // Where the service's standard error is written.
  std::string log_path() const { return data_dir_ + ".log"; }
  std::string log() const {
    FILE* f = fopen(log_path().c_str(), "r");
    if (!f) return "";
    std::string out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    fclose(f);
    return out;
  }
  const std::string& data_dir() const { return data_dir_; }
  // The PostgreSQL database this process made for itself ("" on SQLite).
  const std::string& database() const { return database_; }
  int port() const { return port_; }
  int https_port() const { return https_port_; }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_tcp_nodelay(true);
    c.set_read_timeout(30, 0);
    return c;
  }
  // A fresh owner token from the service's own command.
  std::string token() const {
    std::vector<std::string> args = {"token", "--data-dir", data_dir_};
    if (!database_.empty()) args.insert(args.end(), {"--database", database_});
    std::string out = run_command(args);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

 private:
  std::vector<std::string> extra_;
  std::string data_dir_;
  std::string database_;
  std::string own_database_;
  pid_t pid_ = -1;
  std::string url_, banner_;
  int port_ = 0;
  int https_port_ = 0;
};

// What Db::open takes for the workspace of a running service (to set a scene directly).
inline std::string workspace_of(const ServiceProcess& svc) {
  return svc.database().empty() ? svc.data_dir() + "/workspace.db" : svc.database();
}

inline httplib::Headers bearer(const std::string& token) {
  return {{"Authorization", "Bearer " + token}};
}

inline json parse(const httplib::Result& r) {
  if (!r) return json();
  return json::parse(r->body, nullptr, false);
}

}  // namespace morvex::service::testing
