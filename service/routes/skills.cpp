// Skills (with revisions; built-in ones are read-only) and memory.
#include <algorithm>
#include <map>
#include <regex>

#include "core/ids.h"
#include "routes/area.h"

namespace morvex::service {

namespace {

json to_array(std::vector<json> v) {
  json a = json::array();
  for (auto& x : v) a.push_back(std::move(x));
  return a;
}

size_t chars(const std::string& s) {
  size_t n = 0;
  for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
  return n;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return s;
}

// The skill refusals, each with its code, English and Chinese text.
[[noreturn]] void refuse(int status, const std::string& code) {
  static const std::map<std::string, std::pair<std::string, std::string>> texts = {
      {"name_taken",
       {"name_taken: a skill with this name already exists", "已有同名技能（包括内置技能）。"}},
      {"builtin_readonly",
       {"builtin_readonly: built-in skills are read-only", "内置技能是只读的。"}},
      {"secret",
       {"secret: skills can't contain passwords, tokens or keys", "技能里不能包含密码、令牌或密钥。"}},
      {"body_too_long", {"body_too_long: 8000 characters max", "步骤太长（最多 8000 字）。"}},
      {"name_too_long", {"name_too_long: at most 80 characters", "名称太长（最多 80 字）。"}}};
  const auto& t = texts.at(code);
  throw HttpError(status, code, t.first, t.second);
}

// Checks the editable fields of a skill; throws the refusal for the first problem.
void check_skill(const json& b, bool create) {
  for (const char* k : {"nameZh", "descriptionZh"}) opt_str(b, k, 300);
  if (create || (b.contains("name") && !b["name"].is_null())) {
    std::string name = str_field(b, "name", 100000);
    if (chars(name) > 80) refuse(400, "name_too_long");
  }
  auto description = opt_str(b, "description", 100000);
  if (description && chars(*description) > 300) {
    throw_field("description", "is too long (300 characters max)", "太长（最多 300 字）");
  }
  opt_str_list(b, "tags", 50, 100);
  if (auto text = opt_str(b, "instructions", 1000000)) {
    if (chars(*text) > 8000) refuse(400, "body_too_long");
    // Steps are shared with every bot: no credentials in them.
    static const std::regex secret(
        R"((password|passwd|api[_-]?key|secret[_-]?key|token)\s*[:=]\s*\S+|sk-[A-Za-z0-9]{16,}|gh[pousr]_[A-Za-z0-9]{20,})",
        std::regex::icase);
    if (std::regex_search(*text, secret)) refuse(400, "secret");
  }
}

bool name_taken(Conn& c, const std::string& name, const std::string& except_id) {
  for (auto& s : store::records(c, "skill")) {
    if (s.value("id", "") != except_id && lower(s.value("name", "")) == lower(name)) return true;
  }
  return false;
}

void save_revision(Conn& c, const json& skill) {
  store::save_record(
      c, "skill_revision",
      {{"id", skill["id"].get<std::string>() + "@" + std::to_string(skill.value("version", 1))},
       {"skillId", skill["id"]},
       {"version", skill.value("version", 1)},
       {"instructions", skill.value("instructions", "")},
       {"savedAt", iso_time(now_ms())}});
}

void create_skill(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  check_skill(*body, true);
  // Saving a turn as a skill (the form that also sends the Chinese name and description)
  // is for the owner; anyone may write a new skill in the skills dialog.
  bool from_turn = (body->contains("nameZh") && !(*body)["nameZh"].is_null()) ||
                   (body->contains("descriptionZh") && !(*body)["descriptionZh"].is_null());
  if (from_turn && c.session->role != "owner") {
    return c.error(403, "forbidden", "Only the workspace owner can save a turn as a skill.",
                   "只有工作区所有者可以把对话保存为技能。");
  }
  json skill = {{"id", new_id("skill-")},
                {"name", str_field(*body, "name")},
                {"description", opt_str(*body, "description").value_or("")},
                {"instructions", opt_str(*body, "instructions", 8000).value_or("")},
                {"tags", opt_str_list(*body, "tags").value_or(std::vector<std::string>{})},
                {"builtIn", false},
                {"version", 1},
                {"createdAt", iso_time(now_ms())}};
  for (const char* k : {"nameZh", "descriptionZh"}) {
    if (auto v = opt_str(*body, k, 300)) skill[k] = *v;
  }
  bool taken = false;
  if (!write_or_500(c, [&](Conn& conn) {
        taken = name_taken(conn, skill["name"], "");
        if (taken) return false;
        store::save_record(conn, "skill", skill);
        return true;
      })) {
    if (taken) refuse(409, "name_taken");
    return;
  }
  c.reply({{"skill", skill}}, 201);
}

void update_skill(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  check_skill(*body, false);
  std::string refusal;
  json skill;
  if (!write_found(c, "skill", [&](Conn& conn) {
        auto s = store::record(conn, "skill", c.param("id"));
        if (!s) return false;
        if (s->value("builtIn", false)) {
          refusal = "builtin_readonly";
          return true;
        }
        auto name = opt_str(*body, "name");
        if (name && name_taken(conn, *name, c.param("id"))) {
          refusal = "name_taken";
          return true;
        }
        for (const char* k : {"name", "nameZh", "description", "descriptionZh", "tags"}) {
          if (body->contains(k) && !(*body)[k].is_null()) (*s)[k] = (*body)[k];
        }
        auto steps = opt_str(*body, "instructions", 8000);
        if (steps && *steps != s->value("instructions", std::string())) {
          // The version being replaced is kept as a revision; the current one is not
          // listed among the earlier versions.
          save_revision(conn, *s);
          (*s)["instructions"] = *steps;
          (*s)["version"] = s->value("version", 1) + 1;
        }
        store::save_record(conn, "skill", *s);
        skill = *s;
        return true;
      })) {
    return;
  }
  if (refusal == "builtin_readonly") refuse(403, refusal);
  if (refusal == "name_taken") refuse(409, refusal);
  c.reply({{"skill", skill}});
}

void delete_skill(Ctx& c) {
  bool builtin = false;
  if (!write_found(c, "skill", [&](Conn& conn) {
        auto s = store::record(conn, "skill", c.param("id"));
        if (!s) return false;
        builtin = s->value("builtIn", false);
        if (builtin) return true;
        store::delete_record(conn, "skill", c.param("id"));
        conn.exec("DELETE FROM records WHERE kind = 'skill_revision' AND id LIKE ?",
                  {c.param("id") + "@%"});
        return true;
      })) {
    return;
  }
  if (builtin) refuse(403, "builtin_readonly");
  c.no_content();
}

std::vector<json> revisions_of(Conn& conn, const std::string& id) {
  std::vector<json> out;
  for (auto& r : store::records(conn, "skill_revision")) {
    if (r.value("skillId", "") == id) out.push_back(r);
  }
  std::sort(out.begin(), out.end(), [](const json& a, const json& b) {
    return a.value("version", 0) > b.value("version", 0);
  });
  return out;
}

void skill_revisions(Ctx& c) {
  std::optional<json> skill;
  json out = json::array();
  if (!read_or_500(c, [&](Conn& conn) {
        skill = store::record(conn, "skill", c.param("id"));
        if (!skill) return;
        // Earlier versions only (older workspaces also kept the current one).
        for (auto& r : revisions_of(conn, c.param("id"))) {
          if (r.value("version", 0) != skill->value("version", 1)) out.push_back(r);
        }
      })) {
    return;
  }
  if (!skill) return c.not_found("skill");
  c.reply({{"revisions", out}});
}

void restore_revision(Ctx& c) {
  std::string refusal;
  json skill;
  if (!write_found(c, "revision", [&](Conn& conn) {
        auto s = store::record(conn, "skill", c.param("id"));
        auto r = store::record(conn, "skill_revision", c.param("id") + "@" + c.param("rev"));
        if (!s || !r) return false;
        if (s->value("builtIn", false)) {
          refusal = "builtin_readonly";
          return true;
        }
        save_revision(conn, *s);  // the version being replaced becomes an earlier one
        (*s)["instructions"] = (*r)["instructions"];
        (*s)["version"] = s->value("version", 1) + 1;
        store::save_record(conn, "skill", *s);
        skill = *s;
        return true;
      })) {
    return;
  }
  if (!refusal.empty()) refuse(403, refusal);
  c.reply({{"skill", skill}});
}

// Checks the fields of a memory; throws a 400 naming the first bad field.
void check_memory(const json& b, bool create) {
  for (const char* k : {"botId", "threadId"}) opt_str(b, k, 200);
  if (create || (b.contains("text") && !b["text"].is_null())) {
    std::string t = str_field(b, "text", 100000);
    if (chars(t) > 2000) throw_field("text", "is too long (2000 characters max)", "太长（最多 2000 字）");
  }
  opt_enum(b, "scope", {"user", "bot", "conversation"});
  opt_enum(b, "tier", {"profile", "note", "log"});
}

void memories(Ctx& c) {
  std::string bot = c.query("botId"), scope = c.query("scope"), tier = c.query("tier");
  std::string q = lower(c.query("q"));
  json out = json::array();
  if (!read_or_500(c, [&](Conn& conn) {
        for (auto& m : store::records(conn, "memory")) {
          if (!bot.empty() && m.value("botId", "") != bot) continue;
          if (!scope.empty() && m.value("scope", "user") != scope) continue;
          if (!tier.empty() && m.value("tier", "note") != tier) continue;
          if (!q.empty() && lower(m.value("text", "")).find(q) == std::string::npos) continue;
          out.push_back(m);
        }
      })) {
    return;
  }
  c.reply({{"memories", out}});
}

void add_memory(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  check_memory(*body, true);
  json m = {{"id", new_id("mem-")},
            {"text", str_field(*body, "text")},
            {"scope", opt_str(*body, "scope").value_or("user")},
            {"tier", opt_str(*body, "tier").value_or("note")},
            {"hits", 0},
            {"createdAt", iso_time(now_ms())}};
  for (const char* k : {"botId", "threadId"}) {
    if (auto v = opt_str(*body, k, 200)) m[k] = *v;
  }
  if (m["scope"] != "user" && !m.contains("botId")) {
    return c.bad_request(FieldProblem{"botId",
                                      "`botId` is required for a bot or conversation memory",
                                      "此 Bot 或此对话的记忆需要 `botId`"});
  }
  if (!write_or_500(c, [&](Conn& conn) {
        store::save_record(conn, "memory", m);
        return true;
      })) {
    return;
  }
  c.reply({{"memory", m}}, 201);
}

void update_memory(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  check_memory(*body, false);
  // The scope is fixed when a memory is made; changing it is refused, not ignored.
  if (auto scope = opt_str(*body, "scope")) {
    bool found = false, same = false;
    if (!read_or_500(c, [&](Conn& conn) {
          auto r = store::record(conn, "memory", c.param("id"));
          found = r.has_value();
          same = r && r->value("scope", std::string("user")) == *scope;
        })) {
      return;
    }
    if (!found) return c.not_found("memory");
    if (!same) {
      return c.bad_request(FieldProblem{"scope", "`scope` is fixed when a memory is made",
                                        "字段 `scope` 在创建记忆时确定，不能修改"});
    }
  }
  json m;
  if (!write_found(c, "memory", [&](Conn& conn) {
        auto r = store::record(conn, "memory", c.param("id"));
        if (!r) return false;
        for (const char* k : {"text", "tier"}) {
          if (body->contains(k) && !(*body)[k].is_null()) (*r)[k] = (*body)[k];
        }
        store::save_record(conn, "memory", *r);
        m = *r;
        return true;
      })) {
    return;
  }
  c.reply({{"memory", m}});
}

void register_skills(RouteTable& t) {
  t.add("skills", "GET", "/v1/skills", Access::Session, [](Ctx& c) {
    json out;
    if (!read_or_500(c, [&](Conn& conn) { out = to_array(store::records(conn, "skill")); })) return;
    c.reply({{"skills", out}});
  });
  t.add("getSkill", "GET", "/v1/skills/{id}", Access::Session, [](Ctx& c) {
    std::optional<json> s;
    if (!read_or_500(c, [&](Conn& conn) { s = store::record(conn, "skill", c.param("id")); }))
      return;
    if (!s) return c.not_found("skill");
    c.reply({{"skill", *s}});
  });
  t.add("createSkill", "POST", "/v1/skills", Access::Session, create_skill);
  t.add("updateSkill", "PATCH", "/v1/skills/{id}", Access::Session, update_skill);
  t.add("deleteSkill", "DELETE", "/v1/skills/{id}", Access::Session, delete_skill);
  t.add("skillRevisions", "GET", "/v1/skills/{id}/revisions", Access::Session, skill_revisions);
  t.add("restoreSkillRevision", "POST", "/v1/skills/{id}/revisions/{rev}/restore", Access::Session,
        restore_revision);
  t.add("memories", "GET", "/v1/memory", Access::Session, memories);
  t.add("addMemory", "POST", "/v1/memory", Access::Session, add_memory);
  t.add("updateMemory", "PATCH", "/v1/memory/{id}", Access::Session, update_memory);
  t.add("forgetMemory", "DELETE", "/v1/memory/{id}", Access::Session, [](Ctx& c) {
    if (!write_found(c, "memory", [&](Conn& conn) {
          return store::delete_record(conn, "memory", c.param("id"));
        })) {
      return;
    }
    c.no_content();
  });
}

}  // namespace

MORVEX_ROUTE_AREA("skills", register_skills);

}  // namespace morvex::service
