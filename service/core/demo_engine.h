// The deterministic demo engine: what a bot answers when no upstream model is set.
// Replies depend only on the work mode and on trigger words in the message:
//   #approval  an approval request      #draft   an outgoing e-mail draft to approve
//   #local     a local-computer request  #choices a choice card
//   #secret    a secret request          #error   the turn fails with an error event
//   #slow      events come six times slower (to try "Stop")
//   #risky     a high-risk approval     #expiring an approval that lapses in 4 s
//   #dropdown  a drop-down choice card  #deck    a two-step question deck
//   #handoff   a hand-off to a teammate #react   the bot reacts to its own reply
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace morvex::service {

using json = nlohmann::json;

struct DemoScript {
  std::vector<json> events;      // without "start" and "done"
  json extras = json::object();  // fields added to the reply message at the end
  json approval;                 // an approval to record, or null
  json handoff;                  // a hand-off to a teammate (its `toBotId` still open), or null
  bool fails = false;            // the last event is an "error" event
  int pace = 1;                  // multiplier of the pause between events
  // Agent mode: the commands the bot types in a terminal on its computer while it works
  // (fixed texts; nothing of the message reaches a shell).
  std::vector<std::string> computer_lines;
};

// `locale` (the interface language of the turn) picks the language of the status labels.
DemoScript demo_script(const std::string& bot_name, const std::string& text,
                       const std::string& mode, const std::string& reply_id,
                       const std::string& bot_id, const std::string& locale = "");

// Splits a text into stream pieces of about two words each.
std::vector<std::string> delta_pieces(const std::string& text);

}  // namespace morvex::service
