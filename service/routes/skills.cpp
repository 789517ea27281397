// Skills (with revisions; built-in ones are read-only) and memory.
#include <algorithm>
#include <map>
#include <regex>

#include "core/ids.h"
#include "core/repo/memories.h"
#include "core/repo/skills.h"
#include "routes/area.h"
#include "routes/paging.h"

namespace morvex::service {

namespace {

// Moves each element into a fresh JSON array, so an empty vector still gives an empty array and
// the reply field stays a list.
json to_array(std::vector<json> v) {
  json a = json::array();
  for (auto& x : v) a.push_back(std::move(x));
  return a;
}

// Counts characters, not bytes, for UTF-8 text: continuation bytes (10xxxxxx) are skipped, so each
// character adds exactly one. For example "a" followed by one three-byte Chinese character is four
// bytes but counts as 2. Every character limit in this file uses this count.
size_t chars(const std::string& s) {
  size_t n = 0;
  for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
  return n;
}

// The skill refusals, each with its code, English and Chinese text.
[[noreturn]] void refuse(int status, const std::string& code) {
  // The key is the refusal code; `first` is the English text, which repeats the code as a prefix,
  // and `second` is the Chinese text. A code that is not in the map makes at() throw
  // std::out_of_range instead of an HttpError.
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
  // Every path ends in this throw, so callers can use refuse() as the last step of a branch.
  throw HttpError(status, code, t.first, t.second);
}

// Checks the editable fields of a skill; throws the refusal for the first problem.
void check_skill(const json& b, bool create) {
  // The Chinese name and description are only length-checked here; their values are discarded and
  // read again by the caller.
  for (const char* k : {"nameZh", "descriptionZh"}) opt_str(b, k, 300);
  // On create the name is required; on update it is checked only when present and not null, so a
  // PATCH without a name leaves it alone. The checks run in a fixed order, and the first one that
  // fails is the one the client sees.
  if (create || (b.contains("name") && !b["name"].is_null())) {
    std::string name = str_field(b, "name", 100000);
    // The name limit is this character count: 80 characters pass and 81 get name_too_long,
    // whatever their byte length.
    if (chars(name) > 80) refuse(400, "name_too_long");
  }
  auto description = opt_str(b, "description", 100000);
  if (description && chars(*description) > 300) {
    throw_field("description", "is too long (300 characters max)", "太长（最多 300 字）");
  }
  opt_str_list(b, "tags", 50, 100);
  if (auto text = opt_str(b, "instructions", 1000000)) {
    // Length is tested before the credential scan, so an over-long text that also holds a secret
    // gets body_too_long.
    if (chars(*text) > 8000) refuse(400, "body_too_long");
    // Steps are shared with every bot: no credentials in them.
    static const std::regex secret(
        R"((password|passwd|api[_-]?key|secret[_-]?key|token)\s*[:=]\s*\S+|sk-[A-Za-z0-9]{16,}|gh[pousr]_[A-Za-z0-9]{20,})",
        std::regex::icase);
    // The search is case-insensitive and looks anywhere in the text: "API_KEY: abc" or "token=x"
    // matches the first alternative. A plain mention such as "reset your password" does not,
    // because a ':' or '=' and a value must follow the word.
    if (std::regex_search(*text, secret)) refuse(400, "secret");
  }
}

void create_skill(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  // Fields are validated before the owner check, so a non-owner who sends a bad field gets that
  // field's 400, not the 403.
  check_skill(*body, true);
  // Saving a turn as a skill (the form that also sends the Chinese name and description)
  // is for the owner; anyone may write a new skill in the skills dialog.
  bool from_turn = (body->contains("nameZh") && !(*body)["nameZh"].is_null()) ||
                   (body->contains("descriptionZh") && !(*body)["descriptionZh"].is_null());
  // A non-null nameZh or descriptionZh marks the request as saving a turn; only then is the
  // session role consulted.
  if (from_turn && c.session->role != "owner") {
    return c.error(403, "forbidden", "Only the workspace owner can save a turn as a skill.",
                   "只有工作区所有者可以把对话保存为技能。");
  }
  // A new skill always starts at version 1 and is never built-in. Its id is generated here rather
  // than by the repository.
  json skill = {{"id", new_id("skill-")},
                {"name", str_field(*body, "name")},
                {"description", opt_str(*body, "description").value_or("")},
                {"instructions", opt_str(*body, "instructions", 8000).value_or("")},
                {"tags", opt_str_list(*body, "tags").value_or(std::vector<std::string>{})},
                {"builtIn", false},
                {"version", 1},
                {"createdAt", iso_time(now_ms())}};
  // The Chinese fields are added only when given, so absent ones are left out of both the record
  // and the reply.
  for (const char* k : {"nameZh", "descriptionZh"}) {
    if (auto v = opt_str(*body, k, 300)) skill[k] = *v;
  }
  // `done` starts as Done so that, if the write fails before the callback sets it, the false
  // branch below only returns.
  repo::skills::Outcome done = repo::skills::Outcome::Done;
  // The callback returns false for every outcome except Done. The false branch then reads `done`
  // and turns NameTaken into a 409 name_taken refusal.
  if (!write_or_500(c, [&](Conn& conn) {
        done = repo::skills::create(conn, skill);
        return done == repo::skills::Outcome::Done;
      })) {
    if (done == repo::skills::Outcome::NameTaken) refuse(409, "name_taken");
    return;
  }
  // The reply echoes the record as it was built here, with status 201.
  c.reply({{"skill", skill}}, 201);
}

// Answers a refused change of a skill; true when there was none.
bool accepted(repo::skills::Outcome outcome) {
  using repo::skills::Outcome;
  // Both refusals throw, so the function returns true only for the remaining outcomes. Missing
  // never reaches it, because every caller's write_found callback returns false for Missing.
  if (outcome == Outcome::BuiltIn) refuse(403, "builtin_readonly");
  if (outcome == Outcome::NameTaken) refuse(409, "name_taken");
  return true;
}

void update_skill(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  // Passing false makes the name optional on update.
  check_skill(*body, false);
  auto change = contract::UpdateSkillRequest::from(*body);
  repo::skills::Saved saved;
  if (!write_found(c, "skill", [&](Conn& conn) {
        saved = repo::skills::update(conn, c.param("id"), change);
        // Only Missing makes the callback return false. BuiltIn and NameTaken pass through and are
        // refused by accepted() after the write callback has returned.
        return saved.outcome != repo::skills::Outcome::Missing;
      })) {
    return;
  }
  if (accepted(saved.outcome)) c.reply({{"skill", saved.skill}});
}

void delete_skill(Ctx& c) {
  auto done = repo::skills::Outcome::Done;
  if (!write_found(c, "skill", [&](Conn& conn) {
        // Deleting a built-in skill yields BuiltIn, which accepted() turns into 403
        // builtin_readonly.
        done = repo::skills::remove(conn, c.param("id"));
        return done != repo::skills::Outcome::Missing;
      })) {
    return;
  }
  if (accepted(done)) c.no_content();
}

void skill_revisions(Ctx& c) {
  auto out = load_or_404(c, "skill", [&](Conn& conn) -> std::optional<json> {
    auto list = repo::skills::revisions(conn, c.param("id"));
    // A missing list means the skill id is unknown. load_or_404 then gives an empty optional, and
    // this handler sends no reply of its own.
    if (!list) return std::nullopt;
    return to_array(std::move(*list));
  });
  if (out) c.reply({{"revisions", *out}});
}

void restore_revision(Ctx& c) {
  repo::skills::Saved saved;
  if (!write_found(c, "revision", [&](Conn& conn) {
        // The route's id and rev are passed as given. Any Missing outcome from restore is reported
        // under the label "revision".
        saved = repo::skills::restore(conn, c.param("id"), c.param("rev"));
        return saved.outcome != repo::skills::Outcome::Missing;
      })) {
    return;
  }
  if (accepted(saved.outcome)) c.reply({{"skill", saved.skill}});
}

// Checks the fields of a memory; throws a 400 naming the first bad field.
void check_memory(const json& b, bool create) {
  for (const char* k : {"botId", "threadId"}) opt_str(b, k, 200);
  // As with skills, text is required on create and checked on update only when present and not
  // null. The cap is 2000 characters by the chars() count.
  if (create || (b.contains("text") && !b["text"].is_null())) {
    std::string t = str_field(b, "text", 100000);
    if (chars(t) > 2000) throw_field("text", "is too long (2000 characters max)", "太长（最多 2000 字）");
  }
  // When scope or tier is given, it must be one of the listed values.
  opt_enum(b, "scope", {"user", "bot", "conversation"});
  opt_enum(b, "tier", {"profile", "note", "log"});
}

void memories(Ctx& c) {
  auto page = page_query(c, 100, 200);
  if (!page) return;
  // Query values go into the repository filter unchanged; how an empty value filters is decided by
  // repo::memories::list.
  repo::memories::Filter f{c.query("botId"), c.query("scope"), c.query("tier"), c.query("q")};
  Page got;
  if (!read_or_500(c, [&](Conn& conn) { got = repo::memories::list(conn, f, *page); })) return;
  json reply = {{"memories", to_array(std::move(got.items))}};
  add_next_cursor(reply, got);
  c.reply(reply);
}

void add_memory(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  check_memory(*body, true);
  // The defaults are scope "user", tier "note" and hits 0. For example, a body with only "text"
  // becomes a user-scope note.
  json m = {{"id", new_id("mem-")},
            {"text", str_field(*body, "text")},
            {"scope", opt_str(*body, "scope").value_or("user")},
            {"tier", opt_str(*body, "tier").value_or("note")},
            {"hits", 0},
            {"createdAt", iso_time(now_ms())}};
  for (const char* k : {"botId", "threadId"}) {
    if (auto v = opt_str(*body, k, 200)) m[k] = *v;
  }
  // Only user memories may leave out botId: scope "bot" or "conversation" without botId gets a 400
  // on botId. A conversation memory does not require threadId here.
  if (m["scope"] != "user" && !m.contains("botId")) {
    return c.bad_request(FieldProblem{"botId",
                                      "`botId` is required for a bot or conversation memory",
                                      "此 Bot 或此对话的记忆需要 `botId`"});
  }
  if (!write_or_500(c, [&](Conn& conn) {
        repo::memories::add(conn, m);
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
    // The stored memory is read first, in its own read, and only when a scope is sent. A missing
    // memory ends the request here with the not-found reply.
    auto now = load_or_404(c, "memory", [&](Conn& conn) {
      return repo::memories::find(conn, c.param("id"));
    });
    if (!now) return;
    // A stored memory without a scope counts as "user". Sending the scope it already has is
    // accepted; any other value is refused.
    if (now->value("scope", std::string("user")) != *scope) {
      return c.bad_request(FieldProblem{"scope", "`scope` is fixed when a memory is made",
                                        "字段 `scope` 在创建记忆时确定，不能修改"});
    }
  }
  auto change = contract::UpdateMemoryRequest::from(*body);
  json m;
  if (!write_found(c, "memory", [&](Conn& conn) {
        auto r = repo::memories::update(conn, c.param("id"), change);
        // An empty result from update means the memory is gone; returning false takes the
        // not-found path.
        if (!r) return false;
        m = std::move(*r);
        return true;
      })) {
    return;
  }
  c.reply({{"memory", m}});
}

void register_skills(RouteTable& t) {
  t.add("skills", "GET", "/v1/skills", Access::Session, [](Ctx& c) {
    auto page = page_query(c, 100, 200);
    if (!page) return;
    Page got;
    if (!read_or_500(c, [&](Conn& conn) { got = repo::skills::list(conn, *page); })) return;
    json reply = {{"skills", to_array(std::move(got.items))}};
    add_next_cursor(reply, got);
    c.reply(reply);
  });
  t.add("getSkill", "GET", "/v1/skills/{id}", Access::Session, [](Ctx& c) {
    // The skill is looked up by the path id, and its id is not checked before the lookup.
    auto s = load_or_404(c, "skill", [&](Conn& conn) { return repo::skills::find(conn, c.param("id")); });
    if (s) c.reply({{"skill", *s}});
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
          return repo::memories::remove(conn, c.param("id"));
        })) {
      return;
    }
    c.no_content();
  });
}

}  // namespace

MORVEX_ROUTE_AREA("skills", register_skills);

}  // namespace morvex::service
