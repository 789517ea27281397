// Scenario desks over real sockets: the catalogue in pages, suggestions, and hiring
// (owners only; desks the service won't do and unknown ids create nothing).
#include <gtest/gtest.h>

#include <set>

#include "core/playbooks.h"
#include "service_process.h"

using namespace morvex::service::testing;
namespace playbooks = morvex::service::playbooks;

namespace {

// Exercises the scenario desks through a live service process over HTTP. A pure check of
// playbooks::tokenize comes first. Then come the paged catalogue with its pillar filter, and text
// suggestions ranked by score. Last is hiring, where each accepted desk creates a bot and a skill
// and reports which connectors it still lacks. The hiring test compares bot and skill totals
// against counts taken before any hire, so its steps must run in the order written.
const std::string kJson = "application/json";

// Fetches one page of at most 100 records from a list route and returns the length of the array
// under key. Totals above 100 would not be counted past that first page.
size_t count(httplib::Client& c, const std::string& path, const std::string& key,
             const std::string& token) {
  json body = parse(c.Get(path + "?limit=100", bearer(token)));
  return body[key].size();
}

// As the cases show, Latin words are lowercased and split on spaces and punctuation, and
// one-letter words and words such as "the" are dropped. A run of Chinese or kana gives every
// overlapping pair, so 发票提醒 yields three pairs while a single character yields none, and 帮我整理
// keeps only its last two pairs.
TEST(Playbooks, TokensOfEnglishChineseAndMixedText) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"Help me with the Inbox, a b", {"inbox"}},
      {"pdf/diff--contract", {"pdf", "diff", "contract"}},
      {"发票提醒", {"发票", "票提", "提醒"}},
      {"票", {}},
      {"帮我整理", {"我整", "整理"}},
      {"pdf 对比。", {"pdf", "对比"}},
      {"メール", {"メー", "ール"}},
      {"the and to", {}},
      {std::string("\xff\xfe inbox \xc3"), {"inbox"}},
  };
  // Streaming the input text makes a failing case name itself.
  for (const auto& k : cases) EXPECT_EQ(playbooks::tokenize(k.text), k.tokens) << k.text;
}

TEST(Playbooks, TheCatalogueAndSuggestions) {
  ServiceProcess svc;
  std::string owner = svc.token();
  auto c = svc.client();

  // The catalogue holds 72 desks, a first page of 50 and a second of 22. The cursor from the first
  // page is a string and is passed back as a query parameter, and the last page reports it as
  // null.
  json first = parse(c.Get("/v1/playbooks?limit=50", bearer(owner)));
  ASSERT_EQ(first["playbooks"].size(), 50u);
  EXPECT_EQ(first["playbooks"][0]["id"], "playbook.personal.morning-brief");
  ASSERT_TRUE(first["nextCursor"].is_string());
  json rest = parse(c.Get("/v1/playbooks?limit=50&cursor=" + first["nextCursor"].get<std::string>(),
                          bearer(owner)));
  EXPECT_EQ(rest["playbooks"].size(), 22u);
  EXPECT_TRUE(rest["nextCursor"].is_null());

  json hr = parse(c.Get("/v1/playbooks?pillar=hr", bearer(owner)));
  ASSERT_FALSE(hr["playbooks"].empty());
  for (const auto& p : hr["playbooks"]) EXPECT_EQ(p["pillar"], "hr");
  // A pillar that does not exist, a cursor that does not decode, and a zero limit are each
  // rejected with 400 and a field name.
  for (const char* bad : {"/v1/playbooks?pillar=nope", "/v1/playbooks?cursor=zz", "/v1/playbooks?limit=0"}) {
    auto r = c.Get(bad, bearer(owner));
    EXPECT_EQ(r->status, 400) << bad;
    EXPECT_TRUE(parse(r).contains("field")) << bad;
  }

  auto suggest = [&](const json& body) {
    return c.Post("/v1/playbooks/suggest", bearer(owner), body.dump(), kJson);
  };
  // Three desks match "inbox", returned best first. Inbox triage scores 5, ahead of subscription
  // cleanup at 4.
  json inbox = parse(suggest({{"text", "inbox"}}));
  ASSERT_EQ(inbox["playbooks"].size(), 3u);
  EXPECT_EQ(inbox["playbooks"][0]["id"], "playbook.personal.inbox-triage");
  EXPECT_EQ(inbox["playbooks"][0]["score"], 5);
  EXPECT_EQ(inbox["playbooks"][1]["id"], "playbook.personal.subscription-cleanup");
  EXPECT_EQ(inbox["playbooks"][1]["score"], 4);
  EXPECT_EQ(parse(suggest({{"text", "发票提醒"}, {"limit", 1}}))["playbooks"][0]["id"],
            "playbook.finance.invoice-watch");
  EXPECT_EQ(parse(suggest({{"text", "pdf 对比"}}))["playbooks"][0]["id"], "playbook.finance.pdf-diff");
  EXPECT_TRUE(parse(suggest({{"text", "the"}}))["playbooks"].empty());
  // The cases are a body without text, an empty text, and a zero limit. Each is a 400 carrying a
  // Chinese message.
  for (const json& bad : {json{{"limit", 2}}, json{{"text", ""}}, json{{"text", "x"}, {"limit", 0}}}) {
    auto r = suggest(bad);
    EXPECT_EQ(r->status, 400) << bad.dump();
    EXPECT_TRUE(parse(r).contains("messageZh"));
  }
}

TEST(Playbooks, Hiring) {
  ServiceProcess svc({"--allow-guests"});
  std::string owner = svc.token();
  auto c = svc.client();
  // A guest session can only be issued because this process started with --allow-guests.
  std::string guest = parse(c.Post("/v1/auth/guest", "{}", kJson))["token"];
  ASSERT_FALSE(guest.empty());
  auto hire = [&](const std::string& id, const std::string& token) {
    return c.Post("/v1/playbooks/" + id + "/hire", bearer(token), "{}", kJson);
  };
  // Baselines for the totals checked after the refusals and after the hires.
  size_t bots = count(c, "/v1/bots", "bots", owner);
  size_t skills = count(c, "/v1/skills", "skills", owner);

  // Refusals create nothing.
  struct Refusal {
    std::string id, token;
    int status;
    std::string error;
  } refusals[] = {
      {"playbook.engineering.host-audit", guest, 403, "forbidden"},
      {"playbook.finance.auto-pay", owner, 422, "wont_do"},
      {"playbook.engineering.silent-prod", owner, 422, "wont_do"},
      {"playbook.nope", owner, 404, "not_found"},
      {"playbook.%2F..%2Fbots", owner, 404, "not_found"},
  };
  // A guest is refused even for a desk the owner can hire, two desks are refused for everyone as
  // wont_do, and unknown ids are 404. This includes a percent-encoded id that would climb out of
  // the playbooks path. Every refusal carries a Chinese message as well as the error code.
  for (const auto& r : refusals) {
    auto res = hire(r.id, r.token);
    ASSERT_TRUE(res) << r.id;
    EXPECT_EQ(res->status, r.status) << r.id;
    json body = parse(res);
    EXPECT_EQ(body["error"], r.error) << r.id;
    EXPECT_FALSE(body.value("messageZh", "").empty()) << r.id;
  }
  EXPECT_NE(parse(hire("playbook.finance.auto-pay", owner))["message"].get<std::string>().find("No unattended payment"),
            std::string::npos);
  // The totals match the baselines, so no refusal left a bot or skill behind.
  EXPECT_EQ(count(c, "/v1/bots", "bots", owner), bots);
  EXPECT_EQ(count(c, "/v1/skills", "skills", owner), skills);

  // A desk on built-in connectors only: nothing missing.
  auto res = hire("playbook.engineering.host-audit", owner);
  ASSERT_EQ(res->status, 201) << res->body;
  json made = parse(res);
  EXPECT_EQ(made["bot"]["name"], "Host Auditor");
  EXPECT_EQ(made["bot"]["nameZh"], "主机巡检员");
  EXPECT_EQ(made["bot"]["tools"], json::array({"code", "browser"}));
  EXPECT_EQ(made["skill"]["name"], "Host audit");
  EXPECT_EQ(made["starterPrompt"], "Audit the cloud computer: uname, uptime, disk and memory.");
  EXPECT_FALSE(made["starterPromptZh"].get<std::string>().empty());
  EXPECT_EQ(made["missingConnectors"], json::array());
  json listed = parse(c.Get("/v1/bots/" + made["bot"]["id"].get<std::string>(), bearer(owner)));
  EXPECT_EQ(listed["bot"]["name"], "Host Auditor");
  EXPECT_EQ(count(c, "/v1/skills", "skills", owner), skills + 1);

  // Hired again: a second bot, and the skill under the next free name.
  json again = parse(hire("playbook.engineering.host-audit", owner));
  // Hiring a desk again creates a new bot rather than reusing the first. The skill name "Host
  // audit" is already taken, so the new skill gets the suffix " 2".
  EXPECT_NE(again["bot"]["id"], made["bot"]["id"]);
  EXPECT_EQ(again["skill"]["name"], "Host audit 2");

  // Missing connectors are listed until they are connected.
  EXPECT_EQ(parse(hire("playbook.personal.morning-brief", owner))["missingConnectors"],
            json::array({"gcal", "gmail"}));
  EXPECT_EQ(parse(hire("playbook.engineering.github-digest", owner))["missingConnectors"],
            json::array({"github"}));
  // Connecting the plugin is what clears github from the missing list on the next hire of the same
  // desk.
  auto link = c.Post("/v1/plugins/github/connect", bearer(owner),
                     json{{"token", "ghp_" + std::string(36, 'a')}}.dump(), kJson);
  ASSERT_EQ(link->status, 200) << link->body;
  EXPECT_EQ(parse(hire("playbook.engineering.github-digest", owner))["missingConnectors"], json::array());
  // Five bots were added: host-audit twice, morning-brief once, and github-digest twice.
  EXPECT_EQ(count(c, "/v1/bots", "bots", owner), bots + 5);
}

}  // namespace
