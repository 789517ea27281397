/*
 * Keeps skills as records of kind "skill" and saves each replaced set of instructions as a
 * "skill_revision" record with id "<skill id>@<version>". Names are checked case-insensitively
 * against the records' search column before a create or a rename. update and restore both go
 * through new_version, which archives the current instructions before raising the version, so the
 * history and the version number move together. Built-in skills refuse update, restore and remove.
 */
#include "core/repo/skills.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/ids.h"
#include "core/repo/columns.h"
#include "core/store.h"

namespace morvex::service::repo::skills {

namespace {

// `except_id` lets update skip the skill being renamed, so keeping its own name is not a clash.
bool name_taken(Conn& c, const std::string& name, const std::string& except_id) {
  return c.one("SELECT 1 FROM records WHERE kind = 'skill' AND search = ? AND id <> ?",
               {lower(name), except_id})
      .has_value();
}

// The revision id joins the skill id and its current version, with 1 as the default. Example:
// skill "s1" at version 3 is saved as "s1@3" with its version-3 instructions, the same form
// restore looks up.
void save_revision(Conn& c, const json& skill) {
  store::save_record(
      c, "skill_revision",
      {{"id", skill["id"].get<std::string>() + "@" + std::to_string(skill.value("version", 1))},
       {"skillId", skill["id"]},
       {"version", skill.value("version", 1)},
       {"instructions", skill.value("instructions", "")},
       {"savedAt", iso_time(now_ms())}});
}

// The steps become `steps` as a new version; the replaced ones are kept.
void new_version(Conn& c, json& skill, const json& steps) {
  // The revision is saved before the overwrite so it holds the old steps. Example: at version 2,
  // "s1@2" is written and the skill becomes version 3.
  save_revision(c, skill);
  skill["instructions"] = steps;
  skill["version"] = skill.value("version", 1) + 1;
}

}  // namespace

Page list(Conn& c, const PageRequest& page) {
  // The cursor is the position of the last row on the previous page, and the int64 minimum starts
  // before every row. One row beyond `limit` is fetched.
  int64_t after = page.after.empty() ? std::numeric_limits<int64_t>::min() : page.after[0];
  auto rows = c.exec(
      "SELECT data, position FROM records WHERE kind = 'skill' AND position > ? "
      "ORDER BY position LIMIT ?",
      {after, int64_t(page.limit) + 1});
  return record_page(std::move(rows), page.limit);
}

std::optional<json> find(Conn& c, const std::string& id) { return store::record(c, "skill", id); }

Outcome create(Conn& c, const json& skill) {
  if (name_taken(c, skill.value("name", std::string()), "")) return Outcome::NameTaken;
  store::save_record(c, "skill", skill);
  return Outcome::Done;
}

Saved update(Conn& c, const std::string& id, const contract::UpdateSkillRequest& change) {
  auto s = store::record(c, "skill", id);
  if (!s) return {Outcome::Missing, {}};
  if (s->value("builtIn", false)) return {Outcome::BuiltIn, {}};
  // The name is checked before any field changes, so a clash returns NameTaken and nothing is
  // saved.
  if (change.name && name_taken(c, *change.name, id)) return {Outcome::NameTaken, {}};
  if (change.name) (*s)["name"] = *change.name;
  if (change.nameZh) (*s)["nameZh"] = *change.nameZh;
  if (change.description) (*s)["description"] = *change.description;
  if (change.descriptionZh) (*s)["descriptionZh"] = *change.descriptionZh;
  if (change.tags) (*s)["tags"] = *change.tags;
  // Only instructions that differ from the current ones make a new version, so resending the same
  // steps adds no revision.
  if (change.instructions && *change.instructions != s->value("instructions", std::string())) {
    new_version(c, *s, *change.instructions);
  }
  store::save_record(c, "skill", *s);
  return {Outcome::Done, *s};
}

Outcome remove(Conn& c, const std::string& id) {
  auto s = store::record(c, "skill", id);
  if (!s) return Outcome::Missing;
  if (s->value("builtIn", false)) return Outcome::BuiltIn;
  store::delete_record(c, "skill", id);
  // Revisions are deleted together with the skill.
  c.exec("DELETE FROM records WHERE kind = 'skill_revision' AND parent_id = ?", {id});
  return Outcome::Done;
}

std::optional<std::vector<json>> revisions(Conn& c, const std::string& id) {
  auto skill = store::record(c, "skill", id);
  if (!skill) return std::nullopt;
  // The current version is filtered out and the rest sorted newest first. Example: at version 3
  // with stored revisions 1, 2 and 3, the result is 2 then 1.
  int current = skill->value("version", 1);
  std::vector<json> out;
  // Earlier versions only (older workspaces also kept the current one).
  for (auto& r : c.exec(
           "SELECT data FROM records WHERE kind = 'skill_revision' AND parent_id = ?", {id})) {
    json v = store::parse_object(r[0].s);
    if (v.value("version", 0) != current) out.push_back(std::move(v));
  }
  std::sort(out.begin(), out.end(), [](const json& a, const json& b) {
    return a.value("version", 0) > b.value("version", 0);
  });
  return out;
}

Saved restore(Conn& c, const std::string& id, const std::string& rev) {
  auto s = store::record(c, "skill", id);
  // `rev` is the version as text. Restoring archives the current steps first. Example: restoring
  // rev 2 on version 4 saves "s1@4" and makes version 5 with the version-2 steps.
  auto r = store::record(c, "skill_revision", id + "@" + rev);
  if (!s || !r) return {Outcome::Missing, {}};
  if (s->value("builtIn", false)) return {Outcome::BuiltIn, {}};
  new_version(c, *s, (*r)["instructions"]);
  store::save_record(c, "skill", *s);
  return {Outcome::Done, *s};
}

}  // namespace morvex::service::repo::skills
