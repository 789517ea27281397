// What the user does with an approval: decide it, or change the draft it would send
// before deciding. A pending approval past its time lapses first; a lapsed or decided
// one refuses both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/db.h"

namespace morvex::service::approvals {

enum class Outcome { Done, NotFound, Expired, Decided, NoDraft };

// The refusal a client gets for an outcome other than Done and NotFound.
struct Refusal {
  int status;
  const char* code;
  const char* message;
  const char* message_zh;
};
std::optional<Refusal> refusal_of(Outcome outcome);

struct Decision {
  std::string decision;  // "approved" or "rejected"
  std::optional<std::string> scope, reason;
  std::string actor;  // who decided, as shown and audited
};
Outcome resolve(Conn& c, const std::string& id, const Decision& d, int64_t now);

struct DraftChange {
  std::optional<std::string> body, to, subject;
  std::string actor;  // who changed it, as audited
};
Outcome edit_draft(Conn& c, const std::string& id, const DraftChange& change, int64_t now);

}  // namespace morvex::service::approvals
