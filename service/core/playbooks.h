// Scenario desks ("playbooks"): the built-in catalogue (the app's file, compiled in),
// the scored search behind suggestions, and hiring one, which makes its bot and skill.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/playbook_text.h"

namespace morvex::service::playbooks {

using json = nlohmann::json;

// Every desk in catalogue order.
const std::vector<json>& catalogue();
const json* find(const std::string& id);

struct Hit {
  const json* playbook;
  int score;
};
// The best `limit` desks for a text (never a desk the service won't do): 3 for a token
// in the desk's names, 1 in its longer texts, one more each for featured and ready.
std::vector<Hit> search(const std::string& text, int limit);

// Connectors the desk needs that are neither built in nor among `connected`.
std::vector<std::string> missing_connectors(const json& playbook,
                                            const std::set<std::string>& connected);

// Ids of the connected connectors of the workspace.
std::set<std::string> connected_ids(Conn& c);

// Hires a desk in one transaction's connection: its bot (plan-first, with the desk's
// tools and face) and its skill (named after the desk, numbered when the name is
// taken). Answers {bot, skill, starterPrompt, starterPromptZh, missingConnectors}.
// Throws HttpError 404 for an unknown id and 422 for a desk the service won't do.
json hire(Conn& c, const std::string& id);

}  // namespace morvex::service::playbooks
