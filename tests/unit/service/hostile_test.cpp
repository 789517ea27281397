// Every operation of contract/catalogue.json that the service routes, sent type-confused
// and hostile bodies, path values and queries: nothing may answer 5xx, every error is a
// JSON record with a code and both texts, and afterwards the workspace still writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <set>

#include "service_process.h"

using namespace morvex::service::testing;

namespace {

// Exceptions are turned off, so a malformed or unreadable file gives a discarded value instead of
// a throw.
json load_catalogue() {
  std::ifstream in(MORVEX_CONTRACT_FILE);
  return json::parse(in, nullptr, false);
}

// fields holds the body field names the catalogue lists for the operation, and is used to build
// hostile bodies for it.
struct Op {
  std::string name, method, path;
  std::vector<std::string> fields;
};

// The routed operations, one per method and path.
std::vector<Op> routed_operations() {
  json cat = load_catalogue();
  std::vector<Op> out;
  std::set<std::pair<std::string, std::string>> seen;
  // Both lists are read; entries without implemented true are skipped.
  for (const char* list : {"operations", "routes"}) {
    for (const auto& op : cat[list]) {
      if (!op.value("implemented", false)) continue;
      std::string method = op["method"], path = op["path"];
      // A method and path seen before is skipped, so the first entry listing them wins.
      if (!seen.insert({method, path}).second) continue;
      Op o{op["name"], method, path, {}};
      if (op.contains("body") && op["body"].contains("fields")) {
        // A field entry without a name adds an empty string.
        for (const auto& f : op["body"]["fields"]) o.fields.push_back(f.value("name", ""));
      }
      out.push_back(std::move(o));
    }
  }
  return out;
}

// Fills the path template: every {param} gets `value`.
std::string fill(const std::string& pattern, const std::string& value) {
  // Every brace group is replaced, e.g. "/v1/bots/{botId}/threads/{id}" with "ghost" gives
  // "/v1/bots/ghost/threads/ghost".
  return std::regex_replace(pattern, std::regex("\\{[^}]+\\}"), value);
}

// 200 × 1024 = 204800 bytes of 'x'.
const std::string kBig(200 * 1024, 'x');

// The values cover each JSON type, the largest 64-bit integer, nested containers, the big text,
// and strings built with an explicit length so an embedded NUL is kept.
std::vector<json> hostile_values() {
  return {nullptr,
          0,
          -1,
          1.5,
          9223372036854775807LL,
          true,
          "",
          "   ",
          json::array(),
          json::object(),
          json::array({"x", 1, nullptr}),
          json::array({json::object()}),
          json{{"nested", json{{"deeper", json::array({1, 2})}}}},
          kBig,
          std::string("a\0b", 3),
          "../../../../etc/passwd",
          "<script>alert(1)</script>",
          "%00%2e%2e%2f"};
}

std::vector<std::string> raw_bodies() {
  // 3000 opening brackets followed by 3000 closing ones, a deeply nested but well-formed array.
  std::string deep(3000, '[');
  deep += std::string(3000, ']');
  // Truncated JSON, bare scalars, invalid UTF-8, two objects back to back, and a NUL inside a
  // string whose length of 15 keeps it.
  return {"",          "{",    "}",        "[1,2]",    "null",          "\"text\"", "42",
          "{\"a\":",   "{,}",  "\xff\xfe", "{\"name\":\"\xff\"}", "{\"a\":1}{\"b\":2}", deep,
          "{\"__proto__\":{\"x\":1}}", std::string("{\"name\":\"a\0b\"}", 15)};
}

std::vector<std::string> path_values() {
  return {"ghost",   "..%2F..%2Fetc%2Fpasswd", "%2e%2e", "%00",       "null",
          "12345",   "%E2%80%AE",              "a%20b",  "%ff%fe",    std::string(2000, 'a'),
          "{id}",    "room-x",                 "main",   "chief-of-staff"};
}

TEST(Hostile, NoRequestOfAnyShapeGetsA5xxAndTheWorkspaceStillWrites) {
  auto started = std::chrono::steady_clock::now();
  ServiceProcess svc({"--turn-step-ms", "0", "--allow-guests"});
  std::string token = svc.token();
  // The port is the text after the URL's last colon; one keep-alive client is reused for the whole
  // walk.
  httplib::Client c("127.0.0.1", std::stoi(svc.url().substr(svc.url().rfind(':') + 1)));
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  c.set_read_timeout(30, 0);

  auto ops = routed_operations();
  // More than 50 routed operations are required before the walk counts as covering the catalogue.
  ASSERT_GT(ops.size(), 50u) << "the catalogue lists the routed operations";
  std::vector<std::string> failures;
  int sent = 0;
  auto send = [&](const Op& op, const std::string& path, const std::string& body,
                  const std::string& content_type = "application/json") {
    httplib::Request req;
    req.method = op.method;
    req.path = path;
    // Signing out would end the token the walk uses: that call gets a guest token of its own.
    std::string own = token;
    // Logout gets a fresh guest token; if getting one fails, the walk's own token is used.
    if (op.name == "logout") {
      auto g = c.Post("/v1/auth/guest", "{}", "application/json");
      own = g ? json::parse(g->body, nullptr, false).value("token", token) : token;
    }
    req.headers = bearer(own);
    // GET requests with no body are sent without a body or Content-Type.
    if (!body.empty() || op.method != "GET") {
      req.body = body;
      req.headers.emplace("Content-Type", content_type);
    }
    auto r = c.send(req);
    ++sent;
    // The label cuts path and body short, and invalid UTF-8 in the body is replaced so dump() does
    // not throw.
    std::string what = op.method + " " + path.substr(0, 120) + " body " +
                       json(body.substr(0, 80)).dump(-1, ' ', false, json::error_handler_t::replace);
    if (!r) {
      failures.push_back(what + " → no answer (" + httplib::to_string(r.error()) + ")");
      // With no answer, the connection is stopped before the next request.
      c.stop();
      return;
    }
    if (r->status >= 500) {
      failures.push_back(what + " → " + std::to_string(r->status) + " " + r->body.substr(0, 200));
      return;
    }
    // Errors of the API are JSON records with a code and both texts.
    bool api = path.rfind("/v1/", 0) == 0;
    if (api && r->status >= 400 && r->status != 401) {
      json e = json::parse(r->body, nullptr, false);
      if (!e.is_object() || !e["error"].is_string() || !e["message"].is_string() ||
          !e["messageZh"].is_string()) {
        failures.push_back(what + " → " + std::to_string(r->status) +
                           " without error/message/messageZh: " + r->body.substr(0, 200));
      }
    }
  };

  std::vector<std::pair<int64_t, std::string>> slowest;
  for (const auto& op : ops) {
    SCOPED_TRACE(op.name);
    auto op_started = std::chrono::steady_clock::now();
    // The destructor records the elapsed time, so the GET branch's continue is timed too.
    struct Timer {
      std::chrono::steady_clock::time_point at;
      std::string name;
      std::vector<std::pair<int64_t, std::string>>* out;
      ~Timer() {
        out->push_back({std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - at)
                            .count(),
                        name});
      }
    } timer{op_started, op.name, &slowest};
    // Path values: hostile ones everywhere; the real ids only where nothing is deleted.
    for (const auto& v : path_values()) {
      // Real ids are not sent to DELETE routes, so the workspace keeps main and chief-of-staff.
      if (op.method == "DELETE" && (v == "main" || v == "chief-of-staff")) continue;
      send(op, fill(op.path, v), op.method == "GET" ? "" : "{}");
    }
    std::string target = fill(op.path, op.method == "DELETE" ? "ghost" : "chief-of-staff");
    if (op.method == "GET") {
      send(op, target + "?limit=-1&q=%00&status=..%2F&botId=%ff&unread=zzz&threadId=&archived=2",
           "");
      // The 20-digit limit is larger than any 64-bit integer.
      send(op, target + "?q=" + std::string(4000, 'q') + "&limit=99999999999999999999", "");
      continue;
    }
    for (const auto& raw : raw_bodies()) send(op, target, raw);
    // Send a JSON body labelled as plain text, then a multipart form.
    send(op, target, "{\"text\":\"hi\"}", "text/plain");
    send(op, target, "--x\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nhi\r\n--x--\r\n",
         "multipart/form-data; boundary=x");
    // Each field of the operation, and a few it does not have, with every hostile value.
    std::vector<std::string> fields = op.fields;
    // name, text and id are added even when the operation lacks them, and may repeat its own
    // fields.
    for (const char* extra : {"name", "text", "id"}) fields.push_back(extra);
    for (const auto& f : fields) {
      for (const auto& v : hostile_values()) {
        // One 200 KB text per operation is enough to show the limits hold.
        if (v.is_string() && v.get<std::string>().size() == kBig.size() && f != fields.front())
          continue;
        json body = {{f, v}};
        send(op, target, body.dump());
      }
    }
    // All fields at once, each with the same wrong type.
    for (const auto& v : {json(nullptr), json(7), json::array(), json::object()}) {
      json body = json::object();
      for (const auto& f : op.fields) body[f] = v;
      send(op, target, body.dump());
    }
  }

  // Failures are reported after the walk, so one bad answer does not stop the walk.
  for (const auto& f : failures) ADD_FAILURE() << f;
  auto elapsed = std::chrono::steady_clock::now() - started;
  std::cout << "[ walk ] " << ops.size() << " operations, " << sent << " requests in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms;";
  // Reverse iterators sort the timings largest first; up to four of the slowest are printed.
  std::sort(slowest.rbegin(), slowest.rend());
  for (size_t i = 0; i < 4 && i < slowest.size(); ++i) {
    std::cout << " " << slowest[i].second << " " << slowest[i].first << " ms";
  }
  std::cout << "\n";

  // The workspace still takes every kind of write.
  std::string fresh = svc.token();
  // A fresh token is 64 characters long.
  ASSERT_EQ(fresh.size(), 64u);
  auto bot = c.Post("/v1/bots", bearer(fresh), json{{"name", "After the walk"}}.dump(),
                    "application/json");
  ASSERT_TRUE(bot);
  EXPECT_EQ(bot->status, 201) << bot->body;
  auto turn = c.Post("/v1/bots/chief-of-staff/chat", bearer(fresh),
                     json{{"text", "still writing?"}, {"stream", false}}.dump(),
                     "application/json");
  ASSERT_TRUE(turn);
  EXPECT_EQ(turn->status, 200) << turn->body;
  auto memory = c.Post("/v1/memory", bearer(fresh), json{{"text", "after"}}.dump(),
                       "application/json");
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->status, 201) << memory->body;
  // And nothing was left half-written: the service opens its workspace again.
  svc.restart();
  auto again = svc.client().Get("/v1/bots", bearer(fresh));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

}  // namespace
