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

struct App {
  Options options;
  std::shared_ptr<Db> db;
  std::string media_dir;  // <data-dir>/media
  std::shared_ptr<TurnManager> turns;
  std::shared_ptr<WorkerPool> workers;
  std::shared_ptr<routines::Scheduler> scheduler;  // routines on the clock and on hooks
  int64_t started_ms = 0;
};

}  // namespace morvex::service
