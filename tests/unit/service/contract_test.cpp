// The route table of the service against contract/catalogue.json: every entry marked
// implemented has a route with that method and path, every route is in the
// catalogue and marked implemented, and the access rules agree. The generated body
// rules follow the catalogue, name the field they reject, and the service's replies
// use the field names of the catalogue's records.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "contract/check.h"
#include "core/router.h"
#include "service_process.h"

using morvex::service::Access;
using nlohmann::json;

namespace {

// Reads the catalogue from the path compiled in as MORVEX_CONTRACT_FILE. With no callback and
// exceptions turned off, an unreadable or malformed file gives a discarded value instead of
// throwing, so each test checks is_discarded() before using it.
json load_catalogue() {
  std::ifstream in(MORVEX_CONTRACT_FILE);
  return json::parse(in, nullptr, false);
}

using Key = std::pair<std::string, std::string>;  // method, path

// Checks every entry in both "operations" and "routes": a unique name, one of five methods, a path
// that starts with '/' and has no query, and a boolean implemented flag. It then checks that each
// route the service builds has an entry with the same name, method and path. Last, it checks that
// operations carry stream, reply and body.kind.
TEST(Contract, CatalogueIsWellFormed) {
  json cat = load_catalogue();
  ASSERT_FALSE(cat.is_discarded()) << "contract/catalogue.json is not valid JSON";
  std::set<std::string> names;
  static const std::set<std::string> methods = {"GET", "POST", "PUT", "PATCH", "DELETE"};
  // One name set covers both lists, so an operation and a plain route with the same name count as
  // a duplicate.
  for (const char* list : {"operations", "routes"}) {
    for (const auto& op : cat[list]) {
      // at() throws on a missing key, so an entry without a name, method, path or implemented
      // fails the test instead of being skipped.
      std::string name = op.at("name");
      EXPECT_TRUE(names.insert(name).second) << "duplicate name " << name;
      EXPECT_TRUE(methods.count(op.at("method"))) << name;
      std::string path = op.at("path");
      // On an empty path, path[0] is the terminating '\0', so the comparison fails and nothing is
      // read past the end.
      EXPECT_EQ(path[0], '/') << name;
      EXPECT_EQ(path.find('?'), std::string::npos) << name << ": query belongs in `query`";
      EXPECT_TRUE(op.at("implemented").is_boolean()) << name;
    }
  }
  // Every route of the service is an entry of the catalogue under the same name.
  std::map<std::string, json> by_name;
  for (const char* list : {"operations", "routes"}) {
    // A later entry with the same name overwrites an earlier one; the loop above has already
    // reported that duplicate.
    for (const auto& op : cat[list]) by_name[op["name"]] = op;
  }
  const auto route_table = morvex::service::build_routes();  // the table outlives the loop
  for (const auto& r : route_table.routes()) {
    auto it = by_name.find(r.name);
    // ASSERT stops here because the two checks below dereference `it`, which is invalid when no
    // entry has this name.
    ASSERT_NE(it, by_name.end()) << "route " << r.name << " has no catalogue entry of that name";
    EXPECT_EQ(it->second["method"], r.method) << r.name;
    EXPECT_EQ(it->second["path"], r.pattern) << r.name;
  }
  // Only entries under "operations" must carry stream, reply and body; entries under "routes" are
  // not checked for them.
  for (const auto& op : cat["operations"]) {
    EXPECT_TRUE(op.at("stream").is_boolean());
    EXPECT_TRUE(op.at("reply").is_array());
    EXPECT_TRUE(op.at("body").contains("kind"));
  }
}

// Checks in both directions, keyed by (method, path pattern): an entry is marked implemented
// exactly when a route has its key, and every route has at least one entry. Two routes with the
// same method and pattern are also reported.
TEST(Contract, RouteTableMatchesCatalogue) {
  json cat = load_catalogue();
  ASSERT_FALSE(cat.is_discarded());
  auto table = morvex::service::build_routes();

  std::map<Key, const morvex::service::Route*> routes;
  for (const auto& r : table.routes()) {
    // emplace refuses a second route with an existing key, and that refusal is the duplicate being
    // reported.
    EXPECT_TRUE(routes.emplace(Key{r.method, r.pattern}, &r).second)
        << "two routes for " << r.method << " " << r.pattern;
  }
  // Several catalogue entries can share one method and path, so each key holds a list and every
  // entry in it is checked.
  std::map<Key, std::vector<json>> entries;
  for (const char* list : {"operations", "routes"}) {
    for (const auto& op : cat[list]) entries[Key{op["method"], op["path"]}].push_back(op);
  }

  for (const auto& [key, ops] : entries) {
    bool has_route = routes.count(key) > 0;
    for (const auto& op : ops) {
      // Every entry sharing a key must agree with the route table. If an operation and a route
      // entry share a key, adding the route means marking both implemented.
      EXPECT_EQ(op["implemented"].get<bool>(), has_route)
          << op["name"] << " (" << key.first << " " << key.second << ") is marked "
          << (has_route ? "not implemented but the service has the route"
                        : "implemented but the service has no such route");
    }
  }
  // Reverse direction: a route whose method and pattern appear in neither list of the catalogue.
  for (const auto& [key, route] : routes) {
    EXPECT_TRUE(entries.count(key)) << "route " << route->name << " (" << key.first << " "
                                    << key.second << ") is not in contract/catalogue.json";
  }
}

// A route's Access must be Public exactly when one of its entries is named in auth.public. It must
// be Owner exactly when one of its entries sets ownerOnly. The other access values shown, such as
// Session, pass when neither holds.
TEST(Contract, AccessRulesMatchCatalogue) {
  json cat = load_catalogue();
  ASSERT_FALSE(cat.is_discarded());
  std::set<std::string> open;
  for (const auto& n : cat["auth"]["public"]) open.insert(n);
  std::map<Key, std::vector<json>> entries;
  for (const char* list : {"operations", "routes"}) {
    for (const auto& op : cat[list]) entries[Key{op["method"], op["path"]}].push_back(op);
  }
  const auto route_table = morvex::service::build_routes();  // the table outlives the loop
  for (const auto& r : route_table.routes()) {
    auto it = entries.find(Key{r.method, r.pattern});
    // Routes with no entry are skipped, so this test adds no second report for them.
    if (it == entries.end()) continue;  // reported by RouteTableMatchesCatalogue
    bool listed_public = false, owner_only = false;
    for (const auto& op : it->second) {
      // Flags are ORed across the entries at a key, so one listed entry is enough to require
      // Public access.
      listed_public |= open.count(op["name"]) > 0;
      // value() treats a missing ownerOnly as false.
      owner_only |= op.value("ownerOnly", false);
    }
    EXPECT_EQ(r.access == Access::Public, listed_public) << r.name << " public access";
    EXPECT_EQ(r.access == Access::Owner, owner_only) << r.name << " owner-only access";
  }
}

// Builds a table by hand to test match precedence. The parameter route is added first, so
// "runtime" winning shows that a literal segment beats {action} whatever the insertion order. A
// non-matching literal still falls back to the parameter route and binds both parameters.
TEST(Contract, LiteralSegmentsWinOverParameters) {
  morvex::service::RouteTable t;
  auto noop = [](morvex::service::Ctx&) {};
  t.add("computerAction", "POST", "/v1/bots/{id}/computer/{action}", Access::Session, noop);
  t.add("setComputerRuntime", "POST", "/v1/bots/{id}/computer/runtime", Access::Session, noop);
  auto m = t.match("POST", "/v1/bots/b1/computer/runtime");
  ASSERT_NE(m.route, nullptr);
  EXPECT_EQ(m.route->name, "setComputerRuntime");
  m = t.match("POST", "/v1/bots/b1/computer/sleep");
  ASSERT_NE(m.route, nullptr);
  EXPECT_EQ(m.route->name, "computerAction");
  EXPECT_EQ(m.params["action"], "sleep");
  EXPECT_EQ(m.params["id"], "b1");
  // With the wrong method there is no route, but path_known is set. This lets a caller tell a path
  // that exists under another method from a path that matches nothing.
  m = t.match("GET", "/v1/bots/b1/computer/sleep");
  EXPECT_EQ(m.route, nullptr);
  EXPECT_TRUE(m.path_known);
  // An empty segment does not bind {id}, so the double slash matches no route at all.
  EXPECT_EQ(t.match("POST", "/v1/bots//computer/sleep").route, nullptr);
}

using morvex::contract::BodyKind;
using morvex::contract::BodySpec;

TEST(Contract, GeneratedBodyRulesFollowTheCatalogue) {
  json cat = load_catalogue();
  ASSERT_FALSE(cat.is_discarded());
  // Every operation's route has one rule whose fields are the union of its operations'.
  std::map<Key, std::set<std::string>> fields;
  std::map<Key, std::string> kinds;
  for (const auto& op : cat["operations"]) {
    Key key{op["method"], op["path"]};
    kinds[key] = op["body"]["kind"];
    // A body without a "fields" list adds no names but still creates the key in kinds.
    for (const auto& f : op["body"].value("fields", json::array())) fields[key].insert(f["name"]);
  }
  // Maps the catalogue's spelling to the enum. at() throws on any other spelling, which fails the
  // test.
  static const std::map<std::string, BodyKind> kind_of = {{"none", BodyKind::None},
                                                          {"emptyObject", BodyKind::EmptyObject},
                                                          {"json", BodyKind::Json},
                                                          {"multipart", BodyKind::Multipart}};
  for (const auto& [key, kind] : kinds) {
    const BodySpec* spec = morvex::contract::find_body_spec(key.first, key.second);
    ASSERT_NE(spec, nullptr) << key.first << " " << key.second
                             << ": no generated rule (run npm run gen)";
    // The hint to run the generator is attached because a missing or stale rule usually means
    // generated code lags the catalogue.
    EXPECT_EQ(spec->kind, kind_of.at(kind)) << key.first << " " << key.second;
    std::set<std::string> have;
    for (const auto& f : spec->fields) have.insert(f.name);
    EXPECT_EQ(have, fields[key]) << key.first << " " << key.second << " (run npm run gen)";
  }
  // Every key in kinds has already been asserted to have a rule. So equal counts leave no room for
  // a rule at a method and path that no operation has.
  EXPECT_EQ(morvex::contract::body_specs().size(), kinds.size()) << "rules for routes no operation has";
  // Every route the service answers that takes a body has its rule.
  const auto route_table = morvex::service::build_routes();  // the table outlives the loop
  // Checked again from the route side. A route whose key has no operation has no body rule to look
  // for and is skipped.
  for (const auto& r : route_table.routes()) {
    auto it = kinds.find(Key{r.method, r.pattern});
    if (it == kinds.end()) continue;
    EXPECT_NE(morvex::contract::find_body_spec(r.method, r.pattern), nullptr) << r.name;
  }
  // Each named record in the catalogue needs a generated record with as many fields as its "shape"
  // has members.
  for (const auto& [name, rec] : cat["records"].items()) {
    ASSERT_NE(morvex::contract::find_record(name), nullptr) << name;
    EXPECT_EQ(morvex::contract::find_record(name)->fields.size(), rec["shape"].size()) << name;
  }
}

// Feeds raw body text to check_raw_body at the catalogue's path pattern. A body with an empty
// expected field must pass. Otherwise the problem must name that exact field, and both the English
// and Chinese messages must start with it.
TEST(Contract, BodyRulesRejectWithTheFieldName) {
  struct Case {
    std::string method, path, body, field;  // field: "" when the body passes
  };
  // 204800 characters. As the name value, it is expected to be reported against "name" rather than
  // the whole body.
  const std::string big(200 * 1024, 'x');
  // Paths keep {id} literally because find_body_spec looks up by pattern. Array errors name the
  // element index, as in tools[1]. Unknown fields pass. An empty body passes for thread creation
  // and stop-all, but "[]" for stop-all does not. A GET with garbage passes because no body is
  // read.
  std::vector<Case> cases = {
      // types, null and missing fields
      {"PATCH", "/v1/bots/{id}", R"({"nameZh":null})", "nameZh"},
      {"PATCH", "/v1/bots/{id}", R"({"pinned":"yes"})", "pinned"},
      {"PATCH", "/v1/bots/{id}", R"({"tools":["browser",3]})", "tools[1]"},
      {"PATCH", "/v1/bots/{id}", R"({"extraLinks":[{"url":"https://x"},"y"]})", "extraLinks[1]"},
      {"PATCH", "/v1/bots/{id}", R"({"pinned":true,"unknownField":[1]})", ""},
      {"POST", "/v1/bots", R"({"role":"no name"})", "name"},
      {"POST", "/v1/bots", R"({"name":"   "})", "name"},
      {"POST", "/v1/bots", R"({"name":42})", "name"},
      {"POST", "/v1/bots", R"({"name":"A\u0000B"})", "name"},
      {"POST", "/v1/bots", "{\"name\":\"" + big + "\"}", "name"},
      {"POST", "/v1/notifications/read", R"({"all":"x"})", "all"},
      {"POST", "/v1/notifications/read", R"({"ids":"n_1"})", "ids"},
      {"POST", "/v1/notifications/read", R"({"all":true})", ""},
      {"PATCH", "/v1/me", R"({"displayName":null})", "displayName"},
      {"PATCH", "/v1/me", R"({"theme":"neon"})", "theme"},
      {"PATCH", "/v1/me", R"({"theme":"dark"})", ""},
      {"PATCH", "/v1/me", R"({"autoBackground":false})", ""},
      {"PATCH", "/v1/memory/{id}", R"({"text":null})", "text"},
      {"PATCH", "/v1/memory/{id}", R"({"tier":"forever"})", "tier"},
      {"POST", "/v1/bots/{id}/threads", R"({"title":null})", "title"},
      {"POST", "/v1/bots/{id}/threads", "", ""},
      {"POST", "/v1/secret-requests/{id}", R"({"value":null})", "value"},
      {"POST", "/v1/secret-requests/{id}", R"({"cancel":true})", ""},
      {"POST", "/v1/secret-requests/{id}", R"({"value":"s3cret"})", ""},
      // enums, lists and nullable fields
      {"POST", "/v1/bots/{id}/chat", R"({"text":"hi","mode":"turbo"})", "mode"},
      {"POST", "/v1/bots/{id}/chat", R"({"text":"hi","attachments":null})", ""},
      {"POST", "/v1/bots/{id}/chat", R"({"text":"hi","attachments":{"id":"a"}})", "attachments"},
      {"POST", "/v1/groups", R"({"name":"R","memberIds":[1,2]})", "memberIds[0]"},
      {"POST", "/v1/groups", R"({"name":"R"})", "memberIds"},
      {"PUT", "/v1/connectors/catalog/source", R"({"url":null})", ""},
      {"POST", "/v1/playbooks/suggest", R"({"text":"tax","limit":2.5})", "limit"},
      {"POST", "/v1/playbooks/suggest", R"({"text":"tax","limit":99})", "limit"},
      {"POST", "/v1/playbooks/suggest", R"({"text":"tax","limit":3})", ""},
      // whole bodies
      {"POST", "/v1/bots", "{not json", "body"},
      {"POST", "/v1/bots", "[1,2]", "body"},
      {"POST", "/v1/stop-all", "[]", "body"},
      {"POST", "/v1/stop-all", "", ""},
      {"GET", "/v1/bots", "{not json", ""},  // no body is read
  };
  for (const auto& k : cases) {
    const BodySpec* spec = morvex::contract::find_body_spec(k.method, k.path);
    ASSERT_NE(spec, nullptr) << k.method << " " << k.path;
    // p converts to false when the body passes; when it fails, it exposes field, message and
    // message_zh.
    auto p = morvex::contract::check_raw_body(*spec, k.body);
    // Only the first 80 characters are shown, so the 200 KiB case does not flood the failure
    // output.
    std::string shown = k.body.substr(0, 80);
    if (k.field.empty()) {
      // gtest evaluates the streamed text only when the expectation fails, so p->message is read
      // only when p holds a problem.
      EXPECT_FALSE(p) << k.method << " " << k.path << " " << shown << ": " << p->message;
      continue;
    }
    ASSERT_TRUE(p) << k.method << " " << k.path << " " << shown << " passed";
    EXPECT_EQ(p->field, k.field) << shown;
    // rfind(prefix, 0) == 0 is a starts-with test: the message must begin with "field: ".
    EXPECT_EQ(p->message.rfind(k.field + ": ", 0), 0u) << p->message;
    // The Chinese message uses the full-width colon "：" after the field name.
    EXPECT_EQ(p->message_zh.rfind(k.field + "：", 0), 0u) << p->message_zh;
    // Keeping the message under 200 characters shows the 204800-character name is not copied into
    // it.
    EXPECT_LT(p->message.size(), 200u) << "the reply never echoes the value";
  }
}

// Over HTTP: a type-confused body is a 400 naming the field, and writes go on.
TEST(ContractService, RejectedBodiesName400AndWritesGoOn) {
  using namespace morvex::service::testing;
  ServiceProcess svc;
  std::string token = svc.token();
  auto c = svc.client();
  struct Case {
    std::string method, path, body, field;
  };
  // Concrete ids replace the patterns used above. The last case sends the request under the
  // /api/morvex-bot prefix and expects the same 400, so the body check applies there as well.
  std::vector<Case> cases = {
      {"PATCH", "/v1/bots/chief-of-staff", R"({"nameZh":null})", "nameZh"},
      {"POST", "/v1/notifications/read", R"({"all":"x"})", "all"},
      {"PATCH", "/v1/me", R"({"displayName":null,"timezone":null})", "displayName"},
      {"POST", "/v1/bots/chief-of-staff/threads", R"({"title":null})", "title"},
      {"POST", "/api/morvex-bot/v1/bots", R"({"name":["A"]})", "name"},
  };
  for (const auto& k : cases) {
    httplib::Request req;
    req.method = k.method;
    req.path = k.path;
    req.headers = bearer(token);
    req.body = k.body;
    // Content-Type is added after the headers are assigned from bearer(token), because that
    // assignment would discard any header added before it.
    req.headers.emplace("Content-Type", "application/json");
    auto r = c.send(req);
    ASSERT_TRUE(r) << k.path;
    EXPECT_EQ(r->status, 400) << k.method << " " << k.path << " " << k.body << " " << r->body;
    json body = parse(r);
    EXPECT_EQ(body["error"], "bad_request");
    // value() returns "" when message is absent, and then the prefix test fails.
    EXPECT_EQ(body.value("message", "").rfind(k.field + ": ", 0), 0u) << r->body;
    EXPECT_TRUE(body["messageZh"].is_string()) << r->body;
  }
  // After the rejected bodies, a duplicate and a create must still return 201. This shows that a
  // rejected write does not block later ones.
  auto dup = c.Post("/v1/bots/chief-of-staff/duplicate", bearer(token), "{}", "application/json");
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->status, 201) << dup->body;
  auto made = c.Post("/v1/bots", bearer(token), R"({"name":"After"})", "application/json");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->status, 201) << made->body;
}

// The records the service sends carry only field names the catalogue's records list,
// so the app's generated types read what is really there.
TEST(ContractService, RepliesUseTheRecordsFieldNames) {
  using namespace morvex::service::testing;
  ServiceProcess svc;
  std::string token = svc.token();
  auto c = svc.client();
  // A failed request is recorded with EXPECT instead of ASSERT, so the lambda still returns and
  // later checks keep running. Up to 200 characters of the reply are shown.
  auto get = [&](const std::string& path) {
    auto r = c.Get(path, bearer(token));
    EXPECT_TRUE(r && r->status == 200) << path << (r ? " " + r->body.substr(0, 200) : "");
    return parse(r);
  };
  auto post = [&](const std::string& path, const json& body) {
    auto r = c.Post(path, bearer(token), body.dump(), "application/json");
    // status / 100 == 2 accepts any 2xx, such as the 201 from a create.
    EXPECT_TRUE(r && r->status / 100 == 2) << path << (r ? " " + r->body.substr(0, 200) : "");
    return parse(r);
  };
  // Some records of every kind first.
  json room = post("/v1/groups", {{"name", "War room"}, {"memberIds", {"chief-of-staff", "research-analyst"}}});
  post("/v1/bots/chief-of-staff/threads", {{"title", "Side"}});
  post("/v1/bots/chief-of-staff/chat", {{"text", "hello"}, {"stream", false}});
  post("/v1/memory", {{"text", "Prefers short notes"}});

  // Builds a set from the record's field names and flags each top-level key of the value, or of
  // each array element, that the set lacks. Non-objects such as null are ignored. Nested objects
  // need their own call, as done below for attachments and steps.
  auto check = [&](const std::string& what, const json& value, const std::string& record) {
    const auto* rec = morvex::contract::find_record(record);
    ASSERT_NE(rec, nullptr) << record;
    std::set<std::string> known(rec->fields.begin(), rec->fields.end());
    auto one = [&](const json& v) {
      if (!v.is_object()) return;
      for (const auto& [k, _] : v.items()) {
        EXPECT_TRUE(known.count(k)) << what << " sends `" << k << "`, which " << record
                                    << " in contract/catalogue.json does not list";
      }
    };
    if (value.is_array()) {
      for (const auto& v : value) one(v);
    } else {
      one(value);
    }
  };
  json boot = get("/v1/bootstrap");
  check("bootstrap", boot, "Bootstrap");
  check("bootstrap.user", boot["user"], "User");
  check("bootstrap.bots", boot["bots"], "StaffBot");
  check("bootstrap.groups", boot["groups"], "Room");
  check("bootstrap.approvals", boot["approvals"], "Approval");
  check("bootstrap.plugins", boot["plugins"], "Plugin");
  check("bootstrap.activity", boot["activity"], "Activity");
  check("bootstrap.cloudComputer", boot["cloudComputer"], "CloudComputer");
  // The StaffBot check above inspects nothing if bots is empty, so the list is required to have
  // entries.
  EXPECT_FALSE(boot["bots"].empty());
  json detail = get("/v1/bots/chief-of-staff");
  check("botDetail.bot", detail["bot"], "StaffBot");
  check("botDetail.messages", detail["messages"], "ChatMessage");
  check("botDetail.screen", detail["screen"], "Screen");
  // Each message's nested attachments and steps are checked against their own records.
  for (const auto& m : detail["messages"]) {
    if (m.contains("attachments")) check("message.attachments", m["attachments"], "MessageAttachment");
    if (m.contains("steps")) check("message.steps", m["steps"], "TurnStep");
  }
  check("bots", get("/v1/bots")["bots"], "StaffBot");
  check("listThreads", get("/v1/bots/chief-of-staff/threads")["threads"], "ChatThread");
  check("groups", get("/v1/groups")["groups"], "Room");
  // The id comes from the group created earlier. value() falls back to "", which turns the path
  // into /v1/groups/.
  check("groupDetail.messages", get("/v1/groups/" + room["group"].value("id", ""))["messages"],
        "ChatMessage");
  check("me.user", get("/v1/me")["user"], "User");
  check("skills", get("/v1/skills")["skills"], "Skill");
  check("memories", get("/v1/memory")["memories"], "Memory");
  check("goals", get("/v1/goals")["goals"], "Goal");
  check("desk", get("/v1/desk")["desk"], "Desk");
  json notes = get("/v1/notifications");
  check("notifications", notes["notifications"], "Notification");
  check("notifications.counts", notes["counts"], "NotificationCounts");
  check("approvals", get("/v1/approvals")["approvals"], "Approval");
  check("formValues", get("/v1/form-values")["formValues"], "FormValue");
  check("workers", get("/v1/workers")["workers"], "Worker");
  check("health", get("/health"), "Health");
  check("agentStatus", get("/v1/agent/status"), "AgentStatus");
}

// Handlers read their bodies through the generated request types, so the limits they
// keep are the catalogue's: just over one is a 400 whose `field` names it, right at
// it the call goes through (to its 2xx, or to the 404 of an unknown record).
TEST(ContractService, EachLimitIsKeptByTheGeneratedRulesAndNamesItsField) {
  using namespace morvex::service::testing;
  ServiceProcess svc;
  std::string token = svc.token();
  auto c = svc.client();
  // Repeats unit n times. With a multi-byte unit the byte length exceeds n: text(200, "中") is 200
  // characters but 600 UTF-8 bytes.
  auto text = [](size_t n, const std::string& unit = "x") {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += unit;
    return s;
  };
  json many_tools = json::array();
  // Builds 51 tool names, t0 to t50, which the tools rule is expected to reject.
  for (int i = 0; i < 51; ++i) many_tools.push_back("t" + std::to_string(i));
  struct Case {
    std::string method, path;
    json body;
    int status;
    std::string field;  // named by a 400
  };
  // Most limits come in pairs one apart, e.g. title 201 is rejected and 200 is created with 201.
  // Ids like "none" give 404 once the body passes, but 400 when it doesn't. So the body is checked
  // before the record is looked up.
  std::vector<Case> cases = {
      {"POST", "/v1/bots/chief-of-staff/threads", {{"title", text(201)}}, 400, "title"},
      {"POST", "/v1/bots/chief-of-staff/threads", {{"title", text(200)}}, 201, ""},
      {"PATCH", "/v1/bots/chief-of-staff/threads/main", {{"title", text(201)}}, 400, "title"},
      {"PATCH", "/v1/bots/chief-of-staff/threads/main", {{"title", " "}}, 400, "title"},
      {"POST", "/v1/bots", {{"name", "A"}, {"role", text(201)}}, 400, "role"},
      {"POST", "/v1/bots", {{"name", "A"}, {"roleZh", text(200, "中")}}, 201, ""},
      {"POST", "/v1/bots", {{"name", "A"}, {"systemPrompt", text(20001)}}, 400, "systemPrompt"},
      {"PATCH", "/v1/bots/research-analyst", {{"tools", many_tools}}, 400, "tools"},
      {"PATCH", "/v1/bots/research-analyst", {{"pinned", true}, {"role", "Analyst"}}, 200, ""},
      {"POST", "/v1/bots/chief-of-staff/messages/none/reactions", {{"emoji", text(17)}}, 400, "emoji"},
      {"POST", "/v1/bots/chief-of-staff/messages/none/reactions", {{"emoji", text(9, "😀")}}, 400,
       "emoji"},
      {"POST", "/v1/bots/chief-of-staff/messages/none/reactions", {{"emoji", "👍"}}, 404, ""},
      {"POST", "/v1/groups/none/messages/none/reactions", {{"emoji", text(17)}}, 400, "emoji"},
      {"POST", "/v1/groups", {{"name", "Room"}}, 400, "memberIds"},
      {"POST", "/v1/channels", {{"name", "Channel"}}, 201, ""},
      {"POST", "/v1/workers/none/steer", {{"text", text(4001)}}, 400, "text"},
      {"POST", "/v1/workers/none/steer", {{"text", text(4000)}}, 404, ""},
      {"PUT", "/v1/form-values", {{"key", text(65)}, {"value", "v"}}, 400, "key"},
      {"PUT", "/v1/form-values", {{"key", "full-name"}, {"value", text(8001)}}, 400, "value"},
      {"PUT", "/v1/form-values", {{"key", "full-name"}, {"value", text(8000)}}, 200, ""},
      {"POST", "/v1/routines/none/webhook-secret", {{"secret", "short"}}, 400, "secret"},
      {"POST", "/v1/pages", {{"title", "  "}}, 400, "title"},
      {"POST", "/v1/vault/contacts", {{"name", "N"}, {"emails", {text(321)}}}, 400, "emails[0]"},
      {"PATCH", "/v1/me", {{"displayName", text(81)}}, 400, "displayName"},
      {"PATCH", "/v1/me", {{"displayName", "  "}}, 400, "displayName"},
      {"PATCH", "/v1/me", {{"email", text(201)}}, 400, "email"},
      {"PATCH", "/v1/me", {{"displayName", text(80)}, {"theme", "dark"}}, 200, ""},
      {"POST", "/v1/auth/token", {{"token", text(201)}}, 400, "token"},
      {"POST", "/v1/secret-requests/none", json::object(), 400, "value"},
      {"POST", "/v1/secret-requests/none", {{"cancel", true}}, 404, ""},
      {"POST", "/v1/tasks/none/status", {{"botId", "chief-of-staff"}, {"status", "done"}}, 404, ""},
      {"POST", "/v1/notifications/read", json::object(), 400, "ids"},
  };
  for (const auto& k : cases) {
    httplib::Request req;
    req.method = k.method;
    req.path = k.path;
    req.headers = bearer(token);
    // The JSON body is serialized with dump(), so the limits are measured on the JSON values the
    // service parses.
    req.body = k.body.dump();
    req.headers.emplace("Content-Type", "application/json");
    auto r = c.send(req);
    // The body shown is cut to 60 characters so the long values above stay readable in failure
    // output.
    std::string shown = k.method + " " + k.path + " " + k.body.dump().substr(0, 60);
    ASSERT_TRUE(r) << shown;
    EXPECT_EQ(r->status, k.status) << shown << " → " << r->body.substr(0, 200);
    // Cases without a field check only the status.
    if (k.field.empty()) continue;
    json body = parse(r);
    EXPECT_EQ(body.value("error", ""), "bad_request") << shown;
    EXPECT_EQ(body.value("field", ""), k.field) << shown << " → " << r->body;
    // Unlike the unit test's prefix check, this only requires the field name to appear somewhere
    // in each message.
    EXPECT_NE(body.value("message", "").find(k.field), std::string::npos) << r->body;
    EXPECT_NE(body.value("messageZh", "").find(k.field), std::string::npos) << r->body;
  }
}

}  // namespace
