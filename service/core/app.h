// What every handler shares: the options, the database and the running turns.
#pragma once

#include <memory>
#include <string>

#include "core/db.h"
#include "core/options.h"

namespace morvex::service {

class TurnManager;
class WorkerPool;
namespace routines {
class Scheduler;
}
namespace computer {
class Manager;
class ViewerProxy;
}  // namespace computer

struct App {
  Options options;
  std::shared_ptr<Db> db;
  std::string media_dir;  // <data-dir>/media
  std::shared_ptr<TurnManager> turns;
  std::shared_ptr<WorkerPool> workers;
  std::shared_ptr<routines::Scheduler> scheduler;  // routines on the clock and on hooks
  std::shared_ptr<computer::Manager> computers;    // the bots' desktops
  std::shared_ptr<computer::ViewerProxy> viewer;   // their viewer pages and WebSockets
  int64_t started_ms = 0;
};

}  // namespace morvex::service
