// Skills and their earlier versions (records of kind "skill" and "skill_revision").
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "contract/requests.gen.h"
#include "core/db.h"
#include "core/repo/page.h"

namespace morvex::service::repo::skills {

using json = nlohmann::json;

enum class Outcome { Done, Missing, BuiltIn, NameTaken };

struct Saved {
  Outcome outcome = Outcome::Done;
  json skill;
};

// In the order they were made. Cursor: (position).
Page list(Conn& c, const PageRequest& page);
std::optional<json> find(Conn& c, const std::string& id);
// NameTaken when another skill has this name in any letter case.
Outcome create(Conn& c, const json& skill);
// Changes what is given; new steps keep the replaced ones as an earlier version.
Saved update(Conn& c, const std::string& id, const contract::UpdateSkillRequest& change);
Outcome remove(Conn& c, const std::string& id);
// The earlier versions, newest first; nothing when the skill does not exist.
std::optional<std::vector<json>> revisions(Conn& c, const std::string& id);
// Makes an earlier version's steps the current ones (as a new version).
Saved restore(Conn& c, const std::string& id, const std::string& rev);

}  // namespace morvex::service::repo::skills
