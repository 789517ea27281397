// morvex-bot-service: the local workspace service. See --help.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>

#include "core/app.h"
#include "core/ids.h"
#include "core/routines.h"
#include "core/mail/smtp_server.h"
#include "core/repo/approvals.h"
#include "core/repo/columns.h"
#include "core/server.h"
#include "core/store.h"
#include "core/computer/manager.h"
#include "core/computer/operations.h"
#include "core/computer/sandbox.h"
#include "core/computer/viewer.h"
#include "core/turns.h"
#include "core/workers.h"

using namespace morvex::service;

namespace {

// `serving`: this process will run turns and tasks, so what was left running by
// processes that are gone ends now. The token command serves nothing and ends nothing.
morvex::Result<std::shared_ptr<Db>> open_workspace(const Options& o, bool serving) {
  std::error_code ec;
  std::filesystem::create_directories(o.data_dir, ec);
  if (ec) return morvex::fail("cannot create " + o.data_dir + ": " + ec.message());
  ::chmod(o.data_dir.c_str(), 0700);
  std::filesystem::create_directories(o.media_dir, ec);
  if (ec) return morvex::fail("cannot create " + o.media_dir + ": " + ec.message());
  auto db = Db::open(o.database.empty() ? o.data_dir + "/workspace.db" : o.database);
  if (!db) return db;
  // Work left running by a process that is gone ends now; that of live peers sharing
  // the database goes on.
  auto live = serving ? db.value()->live_instances() : std::nullopt;
  auto seeded = db.value()->write([&](Conn& c) {
    store::seed(c);
    repo::fill_missing(c);
    repo::approvals::fill_missing(c);
    if (!serving) return true;
    store::recover_interrupted(c, live);
    WorkerPool::recover(c, live);
    return true;
  });
  if (!seeded) return morvex::fail(seeded.error());
  return db;
}

int print_token(const std::vector<std::string>& args) {
  auto o = parse_options(args);
  if (!o) {
    std::cerr << "morvex-bot-service: " << o.error() << "\n";
    return 2;
  }
  auto db = open_workspace(o.value(), false);
  if (!db) {
    std::cerr << "morvex-bot-service: " << db.error() << "\n";
    return 1;
  }
  std::string token;
  auto r = db.value()->write([&](Conn& c) {
    token = store::issue_token(c, "owner", "local");
    return true;
  });
  if (!r) {
    std::cerr << "morvex-bot-service: " << r.error() << "\n";
    return 1;
  }
  std::cout << token << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      std::cout << usage_text();
      return 0;
    }
  }
  if (!args.empty() && args[0] == "routes") {
    // The route table, one JSON object per line (for tools and the contract check).
    RouteTable table = build_routes();
    for (const auto& r : table.routes()) {
      std::cout
          << nlohmann::json{{"name", r.name}, {"method", r.method}, {"path", r.pattern}}.dump()
          << "\n";
    }
    return 0;
  }
  if (!args.empty() && args[0] == "sandbox-shell") {
    // The shell of a terminal window on a bot's desktop, started by that window.
    return computer::exec_sandbox_shell(args.size() > 1 ? args[1] : "");
  }
  if (!args.empty() && args[0] == "token") {
    return print_token(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  auto o = parse_options(args);
  if (!o) {
    std::cerr << "morvex-bot-service: " << o.error() << "\n";
    return 2;
  }
  // Signals are taken by sigwait below, never by a handler in a server thread.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  App app;
  app.options = o.value();
  app.media_dir = o->media_dir;
  app.turns = std::make_shared<TurnManager>();
  app.workers = std::make_shared<WorkerPool>();
  app.started_ms = now_ms();
  auto db = open_workspace(o.value(), true);
  if (!db) {
    std::cerr << "morvex-bot-service: " << db.error() << "\n";
    return 1;
  }
  app.db = db.value();
  // A stop asked through another process that shares the database ends the turns
  // running here too.
  app.turns->tell_peers = [d = app.db](const std::string& m) { d->tell_peers(m); };
  app.db->on_peer_message([t = app.turns](const std::string& m) { t->on_peer_message(m); });
  app.scheduler = std::make_shared<routines::Scheduler>(app);
  computer::Manager::Config computers{std::filesystem::path(o->data_dir) / "computers",
                                      o->computer_idle_ms, static_cast<int>(o->computer_quota)};
  computers.on_idle_sleep = computer::end_terminals;
  app.computers = std::make_shared<computer::Manager>(std::move(computers));
  if (auto viewer = computer::ViewerProxy::start(app, *app.computers, "/usr/share/novnc")) {
    app.viewer = std::move(viewer.value());
  } else {
    std::cerr << "morvex-bot-service: no computer viewer: " << viewer.error() << "\n";
  }
  auto listeners = Listeners::start(app, build_routes());
  if (!listeners) {
    std::cerr << "morvex-bot-service: " << listeners.error() << "\n";
    return 1;
  }
  auto smtp = mail::SmtpServer::start(app);
  if (!smtp) {
    std::cerr << "morvex-bot-service: " << smtp.error() << "\n";
    return 1;
  }
  std::string smtp_url = smtp.value() ? smtp.value()->url() : "off";
  app.scheduler->start();
  std::cout << "morvex-bot-service listening http=" << listeners.value()->http_url()
            << " https=" << listeners.value()->https_url() << " data=" << o->data_dir
            << " smtp=" << smtp_url << std::endl;
  int sig = 0;
  sigwait(&set, &sig);
  // Exit promptly: running turns stop (their partial replies are kept as stopped and
  // their streams end), background workers stop, then the listeners close. Idle
  // keep-alive connections would hold the listeners for seconds, so the wait for them
  // is bounded; everything worth keeping is committed by then.
  auto began = std::chrono::steady_clock::now();
  app.scheduler->stop();
  app.turns->shut_down(1000);
  if (smtp.value()) smtp.value()->stop();
  app.workers->shutdown();
  if (app.viewer) app.viewer->stop();
  if (app.computers) app.computers->shutdown();
  auto* l = listeners.value().release();
  auto closed = std::async(std::launch::async, [l] { l->stop(); });
  closed.wait_for(std::chrono::milliseconds(500));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - began)
                .count();
  std::cerr << "morvex-bot-service: stopped after signal " << sig << " in " << ms << " ms"
            << std::endl;
  std::cout.flush();
  std::_Exit(0);
}
