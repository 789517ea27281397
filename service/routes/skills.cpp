// Skills (with revisions; built-in ones are read-only) and memory.
#include <algorithm>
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

// Checks the editable fields of a skill; returns the error code and text, or nothing.
std::optional<std::pair<std::string, std::string>> check_skill(const json& b, bool create) {
  for (const char* k : {"name", "nameZh", "description", "descriptionZh", "instructions"}) {
    if (auto e = check_string(b, k, create && std::string(k) == "name")) {
      return std::pair{"bad_request", *e};
    }
  }
  if (b.contains("tags")) {
    if (!b["tags"].is_array()) return std::pair{"bad_request", "`tags` must be a list of strings"};
    for (auto& t : b["tags"]) {
      if (!t.is_string()) return std::pair{"bad_request", "`tags` must be a list of strings"};
    }
  }
  if (b.contains("name")) {
    std::string name = b["name"];
    if (name.find_first_not_of(" \t\n") == std::string::npos) {
      return std::pair{"bad_request", "`name` must not be empty"};
    }
    if (chars(name) > 80) return std::pair{"name_too_long", "name_too_long: at most 80 characters"};
  }
  if (b.contains("description") && chars(b["description"]) > 300) {
    return std::pair{"bad_request", "`description` is too long (300 characters max)"};
  }
  if (b.contains("instructions")) {
    std::string text = b["instructions"];
    if (chars(text) > 8000) return std::pair{"body_too_long", "body_too_long: 8000 characters max"};
    // Steps are shared with every bot: no credentials in them.
    static const std::regex secret(
        R"((password|passwd|api[_-]?key|secret[_-]?key|token)\s*[:=]\s*\S+|sk-[A-Za-z0-9]{16,}|gh[pousr]_[A-Za-z0-9]{20,})",
        std::regex::icase);
    if (std::regex_search(text, secret)) {
      return std::pair{"secret", "secret: skills can't contain passwords, tokens or keys"};
    }
  }
  return std::nullopt;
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
  if (auto e = check_skill(*body, true)) return c.error(400, e->first, e->second);
  json skill = {{"id", new_id("skill-")},
                {"name", (*body)["name"]},
                {"description", body->value("description", "")},
                {"instructions", body->value("instructions", "")},
                {"tags", body->value("tags", json::array())},
                {"builtIn", false},
                {"version", 1},
                {"createdAt", iso_time(now_ms())}};
  for (const char* k : {"nameZh", "descriptionZh"}) {
    if (body->contains(k)) skill[k] = (*body)[k];
  }
  bool taken = false;
  if (!write_or_500(c, [&](Conn& conn) {
        taken = name_taken(conn, skill["name"], "");
        if (taken) return false;
        store::save_record(conn, "skill", skill);
        save_revision(conn, skill);
        return true;
      })) {
    if (taken) c.error(409, "name_taken", "name_taken: a skill with this name already exists");
    return;
  }
  c.reply({{"skill", skill}}, 201);
}

void update_skill(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  if (auto e = check_skill(*body, false)) return c.error(400, e->first, e->second);
  std::string refusal;
  json skill;
  if (!write_found(c, "skill", [&](Conn& conn) {
        auto s = store::record(conn, "skill", c.param("id"));
        if (!s) return false;
        if (s->value("builtIn", false)) {
          refusal = "builtin_readonly";
          return true;
        }
        if (body->contains("name") && name_taken(conn, (*body)["name"], c.param("id"))) {
          refusal = "name_taken";
          return true;
        }
        for (const char* k : {"name", "nameZh", "description", "descriptionZh", "tags"}) {
          if (body->contains(k)) (*s)[k] = (*body)[k];
        }
        if (body->contains("instructions") && (*body)["instructions"] != (*s)["instructions"]) {
          (*s)["instructions"] = (*body)["instructions"];
          (*s)["version"] = s->value("version", 1) + 1;
          save_revision(conn, *s);
        }
        store::save_record(conn, "skill", *s);
        skill = *s;
        return true;
      })) {
    return;
  }
  if (refusal == "builtin_readonly") {
    return c.error(403, refusal, "builtin_readonly: built-in skills are read-only");
  }
  if (refusal == "name_taken") {
    return c.error(409, refusal, "name_taken: a skill with this name already exists");
  }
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
  if (builtin)
    return c.error(403, "builtin_readonly", "builtin_readonly: built-in skills are read-only");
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
  json out;
  if (!read_or_500(c, [&](Conn& conn) {
        skill = store::record(conn, "skill", c.param("id"));
        if (skill) out = to_array(revisions_of(conn, c.param("id")));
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
        (*s)["instructions"] = (*r)["instructions"];
        (*s)["version"] = s->value("version", 1) + 1;
        save_revision(conn, *s);
        store::save_record(conn, "skill", *s);
        skill = *s;
        return true;
      })) {
    return;
  }
  if (!refusal.empty())
    return c.error(403, refusal, "builtin_readonly: built-in skills are read-only");
  c.reply({{"skill", skill}});
}

const char* kScopes[] = {"user", "bot", "conversation"};
const char* kTiers[] = {"profile", "note", "log"};

bool one_of(const std::string& v, const char* const* list, size_t n) {
  return std::find(list, list + n, v) != list + n;
}

std::optional<std::string> check_memory(const json& b, bool create) {
  for (const char* k : {"text", "scope", "tier", "botId", "threadId"}) {
    if (auto e = check_string(b, k, create && std::string(k) == "text")) return e;
  }
  if (b.contains("text")) {
    std::string t = b["text"];
    if (t.find_first_not_of(" \t\n") == std::string::npos) return "`text` must not be empty";
    if (chars(t) > 2000) return "`text` is too long (2000 characters max)";
  }
  if (b.contains("scope") && !one_of(b["scope"], kScopes, 3)) {
    return "`scope` must be user, bot or conversation";
  }
  if (b.contains("tier") && !one_of(b["tier"], kTiers, 3))
    return "`tier` must be profile, note or log";
  return std::nullopt;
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
  if (auto e = check_memory(*body, true)) return c.bad_request(*e);
  json m = {{"id", new_id("mem-")},
            {"text", (*body)["text"]},
            {"scope", body->value("scope", "user")},
            {"tier", body->value("tier", "note")},
            {"hits", 0},
            {"createdAt", iso_time(now_ms())}};
  for (const char* k : {"botId", "threadId"}) {
    if (body->contains(k)) m[k] = (*body)[k];
  }
  if (m["scope"] != "user" && !m.contains("botId")) {
    return c.bad_request("`botId` is required for a bot or conversation memory");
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
  if (auto e = check_memory(*body, false)) return c.bad_request(*e);
  json m;
  if (!write_found(c, "memory", [&](Conn& conn) {
        auto r = store::record(conn, "memory", c.param("id"));
        if (!r) return false;
        for (const char* k : {"text", "tier", "scope"}) {
          if (body->contains(k)) (*r)[k] = (*body)[k];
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
  t.add("createSkill", "POST", "/v1/skills", Access::Owner, create_skill);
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
