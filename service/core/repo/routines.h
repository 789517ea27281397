// Routines and their runs. A routine's record lives in `data` (JSON); what the
// scheduler filters on has real columns: status and the next due time. Each clock run
// carries a due key (routine id and due time) that is unique, so one due time is
// claimed once however many schedulers look at it.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/repo/page.h"

namespace morvex::service::repo::routines {

using json = nlohmann::json;

struct Stored {
  json routine;         // the record as the API shows it
  std::string secret;   // the sealed signing secret of a webhook routine, else empty
  std::optional<int64_t> next_run_at;
};

// `routine` carries id and botId; status and nextRunAt go to their columns.
void insert(Conn& c, const json& routine, const std::optional<int64_t>& next_run_at,
            const std::string& sealed_secret);
// Writes the record and its next due time; false when it does not exist.
bool update(Conn& c, const json& routine, const std::optional<int64_t>& next_run_at);
bool set_secret(Conn& c, const std::string& id, const std::string& sealed_secret);
std::optional<Stored> find(Conn& c, const std::string& id);
// A bot's routines (every routine when bot_id is empty), oldest first.
std::vector<json> list(Conn& c, const std::string& bot_id);
// The same list a page at a time, by the routines' order of creation.
Page page(Conn& c, const std::string& bot_id, const PageRequest& page);
// Active routines started by outside events rather than the clock (no due time).
std::vector<json> active_event_routines(Conn& c);
// Removes the routine and its runs; false when it does not exist.
bool remove(Conn& c, const std::string& id);

// Active routines due at or before `now`, earliest first.
struct Due {
  std::string id;
  int64_t due_at;
};
std::vector<Due> due(Conn& c, int64_t now, int limit);
// The earliest due time of any active routine.
std::optional<int64_t> earliest_due(Conn& c);
// Moves the due time on, unless someone changed it meanwhile.
void advance(Conn& c, const std::string& id, int64_t from, const std::optional<int64_t>& to);

// Records a run; with a due key, false when that due time was already claimed.
bool insert_run(Conn& c, const json& run, const std::optional<std::string>& due_key);
void save_run(Conn& c, const json& run);
std::optional<json> find_run(Conn& c, const std::string& id);
// Newest first.
std::vector<json> runs(Conn& c, const std::string& routine_id, int limit);
bool has_active_run(Conn& c, const std::string& routine_id);
// Each scheduler records that it is alive; a run belongs to the scheduler that
// started it (its `owner`). Runs whose owner stopped being seen before `stale_before`
// (killed, or stopped) were cut short: they are marked "interrupted"; returns how many.
void heartbeat(Conn& c, const std::string& instance, int64_t now);
void forget_instance(Conn& c, const std::string& instance);
int mark_interrupted(Conn& c, int64_t now, int64_t stale_before);

}  // namespace morvex::service::repo::routines
