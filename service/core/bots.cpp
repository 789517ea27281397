/*
 * Builds and changes bot records as JSON. check normalises a request's extra links, and
 * apply_fields copies each field that is set onto a record. hired requires a name, checks a copy
 * of the fields and lays them over a new record's defaults. hired_from reads those fields from a
 * body first, and copy_of derives the record for a duplicate.
 */
#include "core/bots.h"

#include "core/bot_links.h"
#include "core/ids.h"
#include "core/router.h"

namespace morvex::service::bots {

namespace {

// These are the text fields hired_from reads. systemPrompt may be up to 20000 long, the two
// preview fields up to 2000, and every other field up to 200.
const char* kBotStrings[] = {"name",         "nameZh",  "nameJa",  "nameKo",   "role",
                             "roleZh",       "roleJa",  "roleKo",  "badge",    "badgeZh",
                             "badgeJa",      "badgeKo", "color",   "icon",     "shape",
                             "systemPrompt", "model",   "preview", "previewZh"};

}  // namespace

void check(Fields& f) {
  if (f.extra_links) f.extra_links = bot_links::checked(*f.extra_links, bot_links::web_origin());
}

bool owner_edit(const Fields& f) { return !f.texts.empty() || f.tools || f.extra_links; }

void apply_fields(const Fields& f, json& to) {
  for (const auto& [k, v] : f.texts) to[k] = v;
  if (f.pinned) to["pinned"] = *f.pinned;
  if (f.hidden) to["hidden"] = *f.hidden;
  if (f.unread) to["unread"] = *f.unread;
  if (f.tools) to["tools"] = *f.tools;
  if (f.extra_links) to["extraLinks"] = *f.extra_links;
}

json hired(const Fields& f) {
  bool named = false;
  for (const auto& [k, v] : f.texts) {
    // Only the last "name" entry decides. A name made only of spaces, tabs or line breaks counts
    // as no name.
    if (k == "name") named = v.find_first_not_of(" \t\r\n") != std::string::npos;
  }
  if (!named) throw_field("name", "must not be empty", "不能为空");
  // The check runs on a copy, so the caller's fields keep the links as they were sent.
  Fields checked = f;
  check(checked);
  json bot = {{"id", new_id("bot-")}, {"kind", "specialist"}, {"pinned", false},
              {"hidden", false},      {"unread", false},      {"tools", json::array()},
              {"role", ""},           {"preview", ""},        {"icon", "custom"}};
  // The fields are applied after the defaults, so any field that was given replaces its default.
  apply_fields(checked, bot);
  return bot;
}

json hired_from(const json& body) {
  Fields f;
  for (const char* k : kBotStrings) {
    std::size_t limit = std::string(k) == "systemPrompt"  ? 20000
                        : std::string(k).rfind("preview", 0) == 0 ? 2000
                                                                  : 200;
    if (auto v = opt_str(body, k, limit)) f.texts.emplace_back(k, *v);
  }
  f.tools = opt_str_list(body, "tools", 50, 100);
  return hired(f);
}

json copy_of(const json& original) {
  json bot = original;
  bot["id"] = new_id("bot-");
  auto text = [&](const char* k) {
    return bot.contains(k) && bot[k].is_string() ? bot[k].get<std::string>() : std::string();
  };
  // A bot without a name string becomes "Bot (copy)". An empty nameZh is removed rather than left
  // as the suffix alone.
  bot["name"] = (text("name").empty() ? std::string("Bot") : text("name")) + " (copy)";
  if (text("nameZh").empty())
    bot.erase("nameZh");
  else
    bot["nameZh"] = text("nameZh") + "（副本）";
  // A copy of the coordinator becomes a specialist, so duplicating never adds a second
  // coordinator.
  if (bot.value("kind", "") == "coordinator") bot["kind"] = "specialist";
  bot["pinned"] = false;
  bot["unread"] = false;
  bot["preview"] = "";
  bot.erase("previewZh");
  return bot;
}

}  // namespace morvex::service::bots
