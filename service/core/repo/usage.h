// What every bot turn cost: one row per finished turn (its model, the tokens the model
// reported or that were estimated, whether it failed), and the summary the usage panel
// reads over a range of UTC days.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "core/db.h"

namespace morvex::service::repo::usage {

using json = nlohmann::json;

struct Turn {
  std::string id;  // the reply message's id: a turn is recorded once
  std::string bot_id;
  std::string model;  // "demo" for the built-in engine
  int64_t prompt_tokens = 0;
  int64_t completion_tokens = 0;
  bool estimated = false;  // the counts come from text length, not from the model
  bool failed = false;
  int64_t at = 0;  // ms since the epoch
};

void record(Conn& c, const Turn& t);
// A turn as the runner knows it: `usage` is {promptTokens, completionTokens, estimated}
// as the model loop counted it, or null when no model was asked (zero tokens).
void record(Conn& c, const std::string& id, const std::string& bot_id, const std::string& model,
            const json& usage, bool failed);

// {totals, daily, byModel, estimated} over the `days` UTC days that end with today
// (`now`): `daily` lists every day of the range, oldest first, days without turns too.
json summary(Conn& c, int days, int64_t now);

// Background workers that are queued or running right now.
int64_t active_workers(Conn& c);

// "YYYY-MM-DD" of a moment, in UTC.
std::string utc_day(int64_t ms);

}  // namespace morvex::service::repo::usage
