#include "core/playbooks.h"

#include <algorithm>

#include "core/bots.h"
#include "core/ids.h"
#include "core/repo/bots.h"
#include "core/repo/connectors.h"
#include "core/repo/skills.h"
#include "core/router.h"
#include "playbook_catalogue.h"

namespace morvex::service::playbooks {

namespace {

const char* kBuiltIn[] = {"browser", "files", "cloud"};

std::string text(const json& p, const char* key) {
  auto it = p.find(key);
  return it != p.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string joined(const json& p, std::initializer_list<const char*> keys) {
  std::string out;
  for (const char* k : keys) {
    auto it = p.find(k);
    if (it == p.end()) continue;
    if (it->is_string()) {
      out += it->get<std::string>() + " ";
    } else if (it->is_array()) {
      for (const auto& v : *it) {
        if (v.is_string()) out += v.get<std::string>() + " ";
      }
    }
  }
  return lower_ascii(out);
}

std::vector<json> load() {
  json doc = json::parse(kCatalogue);
  std::vector<json> out;
  for (auto& p : doc.at("playbooks")) out.push_back(std::move(p));
  return out;
}

}  // namespace

const std::vector<json>& catalogue() {
  static const std::vector<json> list = load();
  return list;
}

const json* find(const std::string& id) {
  for (const auto& p : catalogue()) {
    if (p.at("id") == id) return &p;
  }
  return nullptr;
}

std::vector<Hit> search(const std::string& query, int limit) {
  auto tokens = tokenize(query);
  std::vector<Hit> hits;
  if (tokens.empty()) return hits;
  for (const auto& p : catalogue()) {
    std::string status = text(p, "status");
    if (status == "wont_do") continue;
    std::string primary = joined(p, {"title", "titleZh", "botName", "botNameZh", "botRole",
                                     "botRoleZh", "pillar", "purpose"});
    std::string secondary =
        joined(p, {"summary", "summaryZh", "skillName", "skillNameZh", "skillInstructions",
                   "starterPrompt", "starterPromptZh", "connectors", "tools"});
    int score = 0;
    for (const auto& t : tokens) {
      if (primary.find(t) != std::string::npos)
        score += 3;
      else if (secondary.find(t) != std::string::npos)
        score += 1;
    }
    if (score <= 0) continue;
    if (p.value("featured", false)) score += 1;
    if (status == "ready") score += 1;
    hits.push_back({&p, score});
  }
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    return text(*a.playbook, "id") < text(*b.playbook, "id");
  });
  hits.resize(std::min(hits.size(), static_cast<size_t>(std::max(1, limit))));
  return hits;
}

std::vector<std::string> missing_connectors(const json& p, const std::set<std::string>& connected) {
  std::vector<std::string> out;
  if (text(p, "status") == "wont_do") return out;
  for (const auto& c : p.value("connectors", json::array())) {
    std::string id = c.get<std::string>();
    bool built_in = std::find(std::begin(kBuiltIn), std::end(kBuiltIn), id) != std::end(kBuiltIn);
    if (!built_in && !connected.count(id)) out.push_back(id);
  }
  return out;
}

std::set<std::string> connected_ids(Conn& c) {
  std::set<std::string> out;
  for (const auto& [id, link] : repo::connectors::links(c)) {
    if (link.connected) out.insert(id);
  }
  return out;
}

json hire(Conn& c, const std::string& id) {
  const json* found = find(id);
  if (!found) throw HttpError(404, "not_found", "playbook not found", "找不到该场景");
  const json& p = *found;
  if (text(p, "status") == "wont_do") {
    throw HttpError(422, "wont_do", "This job is not offered: " + text(p, "wontDoReason"),
                    "这项工作不提供：" + text(p, "wontDoReasonZh"), {{"playbookId", id}});
  }
  std::string prompt = "You are " + text(p, "botName") + " (" + text(p, "botRole") + "). " +
                       text(p, "summary") + " Start every new job with a plan and wait for the user.";
  if (text(p, "approval") != "none") prompt += " Anything that sends, submits or pays waits for approval.";
  json bot = bots::hired_from({{"name", p["botName"]},
                               {"nameZh", p["botNameZh"]},
                               {"role", p["botRole"]},
                               {"roleZh", p["botRoleZh"]},
                               {"color", p["color"]},
                               {"icon", p["icon"]},
                               {"tools", p["tools"]},
                               {"systemPrompt", prompt}});
  bot = repo::bots::hire(c, bot, true);

  json skill = {{"id", new_id("skill-")},
                {"nameZh", p["skillNameZh"]},
                {"description", p["summary"]},
                {"descriptionZh", p["summaryZh"]},
                {"instructions", p["skillInstructions"]},
                {"tags", json::array({"playbook", text(p, "pillar")})},
                {"builtIn", false},
                {"version", 1},
                {"createdAt", iso_time(now_ms())}};
  // A desk hired again gets its skill again under the next free number.
  for (int n = 1;; ++n) {
    skill["name"] = n == 1 ? text(p, "skillName") : text(p, "skillName") + " " + std::to_string(n);
    if (repo::skills::create(c, skill) == repo::skills::Outcome::Done) break;
    if (n >= 1000) throw std::runtime_error("no free skill name for " + id);
  }

  json missing = json::array();
  for (auto& m : missing_connectors(p, connected_ids(c))) missing.push_back(m);
  return {{"bot", bot},
          {"skill", repo::skills::find(c, skill["id"]).value_or(skill)},
          {"starterPrompt", p["starterPrompt"]},
          {"starterPromptZh", p["starterPromptZh"]},
          {"missingConnectors", missing}};
}

}  // namespace morvex::service::playbooks
