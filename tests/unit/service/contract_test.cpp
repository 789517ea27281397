// The route table of the service against contract/catalogue.json: every entry marked
// implemented has a route with that method and path, every route is in the
// catalogue and marked implemented, and the access rules agree.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/router.h"

using morvex::service::Access;
using nlohmann::json;

namespace {

json load_catalogue() {
  std::ifstream in(MORVEX_CONTRACT_FILE);
  return json::parse(in, nullptr, false);
}

using Key = std::pair<std::string, std::string>;  // method, path

TEST(Contract, CatalogueIsWellFormed) {
  json cat = load_catalogue();
  ASSERT_FALSE(cat.is_discarded()) << "contract/catalogue.json is not valid JSON";
  std::set<std::string> names;
  static const std::set<std::string> methods = {"GET", "POST", "PUT", "PATCH", "DELETE"};
  for (const char* list : {"operations", "routes"}) {
    for (const auto& op : cat[list]) {
      std::string name = op.at("name");
      EXPECT_TRUE(names.insert(name).second) << "duplicate name " << name;
      EXPECT_TRUE(methods.count(op.at("method"))) << name;
      std::string path = op.at("path");
      EXPECT_EQ(path[0], '/') << name;
      EXPECT_EQ(path.find('?'), std::string::npos) << name << ": query belongs in `query`";
      EXPECT_TRUE(op.at("implemented").is_boolean()) << name;
    }
  }
  EXPECT_GE(cat["operations"].size(), 170u);
  for (const auto& op : cat["operations"]) {
    EXPECT_TRUE(op.at("stream").is_boolean());
    EXPECT_TRUE(op.at("reply").is_array());
    EXPECT_TRUE(op.at("body").contains("kind"));
  }
}

TEST(Contract, RouteTableMatchesCatalogue) {
  json cat = load_catalogue();
  ASSERT_FALSE(cat.is_discarded());
  auto table = morvex::service::build_routes();

  std::map<Key, const morvex::service::Route*> routes;
  for (const auto& r : table.routes()) {
    EXPECT_TRUE(routes.emplace(Key{r.method, r.pattern}, &r).second)
        << "two routes for " << r.method << " " << r.pattern;
  }
  std::map<Key, std::vector<json>> entries;
  for (const char* list : {"operations", "routes"}) {
    for (const auto& op : cat[list]) entries[Key{op["method"], op["path"]}].push_back(op);
  }

  for (const auto& [key, ops] : entries) {
    bool has_route = routes.count(key) > 0;
    for (const auto& op : ops) {
      EXPECT_EQ(op["implemented"].get<bool>(), has_route)
          << op["name"] << " (" << key.first << " " << key.second << ") is marked "
          << (has_route ? "not implemented but the service has the route"
                        : "implemented but the service has no such route");
    }
  }
  for (const auto& [key, route] : routes) {
    EXPECT_TRUE(entries.count(key)) << "route " << route->name << " (" << key.first << " "
                                    << key.second << ") is not in contract/catalogue.json";
  }
}

TEST(Contract, AccessRulesMatchCatalogue) {
  json cat = load_catalogue();
  ASSERT_FALSE(cat.is_discarded());
  std::set<std::string> open;
  for (const auto& n : cat["auth"]["public"]) open.insert(n);
  std::map<Key, std::vector<json>> entries;
  for (const char* list : {"operations", "routes"}) {
    for (const auto& op : cat[list]) entries[Key{op["method"], op["path"]}].push_back(op);
  }
  for (const auto& r : morvex::service::build_routes().routes()) {
    auto it = entries.find(Key{r.method, r.pattern});
    if (it == entries.end()) continue;  // reported by RouteTableMatchesCatalogue
    bool listed_public = false, owner_only = false;
    for (const auto& op : it->second) {
      listed_public |= open.count(op["name"]) > 0;
      owner_only |= op.value("ownerOnly", false);
    }
    EXPECT_EQ(r.access == Access::Public, listed_public) << r.name << " public access";
    EXPECT_EQ(r.access == Access::Owner, owner_only) << r.name << " owner-only access";
  }
}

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
  m = t.match("GET", "/v1/bots/b1/computer/sleep");
  EXPECT_EQ(m.route, nullptr);
  EXPECT_TRUE(m.path_known);
  EXPECT_EQ(t.match("POST", "/v1/bots//computer/sleep").route, nullptr);
}

}  // namespace
