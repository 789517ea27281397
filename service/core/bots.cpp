#include "core/bots.h"

#include "core/bot_links.h"
#include "core/ids.h"
#include "core/router.h"

namespace morvex::service::bots {

namespace {

const char* kBotStrings[] = {"name",         "nameZh",  "nameJa",  "nameKo",   "role",
                             "roleZh",       "roleJa",  "roleKo",  "badge",    "badgeZh",
                             "badgeJa",      "badgeKo", "color",   "icon",     "shape",
                             "systemPrompt", "model",   "preview", "previewZh"};

}  // namespace

void check_fields(const json& body) {
  for (const char* k : kBotStrings) {
    std::string key = k;
    size_t limit = key == "systemPrompt" ? 20000 : key.rfind("preview", 0) == 0 ? 2000 : 200;
    opt_str(body, k, limit);
  }
  if (body.contains("name")) {
    // The name can be changed but never cleared.
    if (body["name"].is_null()) throw_field("name", "must not be null", "不能为 null");
    str_field(body, "name", 200);
  }
  for (const char* k : {"pinned", "hidden", "unread"}) opt_bool(body, k);
  opt_str_list(body, "tools", 50, 100);
  if (body.contains("extraLinks") && !body["extraLinks"].is_null()) {
    bot_links::checked(body["extraLinks"], bot_links::web_origin());
  }
}

void apply_changes(const json& from, json& to) {
  // A null clears an optional text (the record then falls back to `name`, `role` …).
  for (const char* k : kBotStrings) {
    if (!from.contains(k)) continue;
    if (from[k].is_null())
      to.erase(k);
    else
      to[k] = from[k];
  }
  for (const char* k : {"pinned", "hidden", "unread", "tools"}) {
    if (!from.contains(k) || from[k].is_null()) continue;
    to[k] = from[k];
  }
  // Links are kept in their checked form (trimmed labels, normalised addresses).
  if (from.contains("extraLinks") && !from["extraLinks"].is_null()) {
    to["extraLinks"] = bot_links::checked(from["extraLinks"], bot_links::web_origin());
  }
}

json hired_from(const json& body) {
  str_field(body, "name", 200);
  check_fields(body);
  json bot = {{"id", new_id("bot-")}, {"kind", "specialist"}, {"pinned", false},
              {"hidden", false},      {"unread", false},      {"tools", json::array()},
              {"role", ""},           {"preview", ""},        {"icon", "custom"}};
  apply_changes(body, bot);
  return bot;
}

json copy_of(const json& original) {
  json bot = original;
  bot["id"] = new_id("bot-");
  auto text = [&](const char* k) {
    return bot.contains(k) && bot[k].is_string() ? bot[k].get<std::string>() : std::string();
  };
  bot["name"] = (text("name").empty() ? std::string("Bot") : text("name")) + " (copy)";
  if (text("nameZh").empty())
    bot.erase("nameZh");
  else
    bot["nameZh"] = text("nameZh") + "（副本）";
  if (bot.value("kind", "") == "coordinator") bot["kind"] = "specialist";
  bot["pinned"] = false;
  bot["unread"] = false;
  bot["preview"] = "";
  bot.erase("previewZh");
  return bot;
}

}  // namespace morvex::service::bots
