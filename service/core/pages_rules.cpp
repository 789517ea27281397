#include "core/pages_rules.h"

#include <algorithm>
#include <regex>
#include <sstream>

#include "common/text.h"

namespace morvex::service::library {

namespace {

bool starts_with(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

bool starts_with_nocase(const std::string& s, const std::string& p) {
  if (s.size() < p.size()) return false;
  for (size_t i = 0; i < p.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(p[i])))
      return false;
  return true;
}

// The task of a line without its marker; nothing when the line is not a task.
std::optional<std::string> task_of(const std::string& line) {
  for (const char* m : {"- [ ]", "TODO", "待办", "Action:", "*"}) {
    bool hit = std::string(m) == "TODO" || std::string(m) == "Action:" ? starts_with_nocase(line, m)
                                                                        : starts_with(line, m);
    if (!hit) continue;
    std::string rest = trim(line.substr(std::string(m).size()));
    while (!rest.empty() && (rest[0] == ':' || rest[0] == '-')) rest = trim(rest.substr(1));
    if (starts_with(rest, "：")) rest = trim(rest.substr(std::string("：").size()));
    return rest;  // empty for a bare marker: a task line with nothing to do
  }
  return std::nullopt;
}

// Cuts UTF-8 text after `max` characters, adding "…".
std::string cut(const std::string& s, size_t max) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && chars++ == max) return s.substr(0, i) + "…";
  }
  return s;
}

size_t chars(const std::string& s) {
  return std::count_if(s.begin(), s.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; });
}

std::string escape(const std::string& s) {
  std::string out;
  for (char ch : s) {
    switch (ch) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += ch;
    }
  }
  return out;
}

TemplateProblem problem(const std::string& code, const std::string& field, const std::string& en,
                        const std::string& zh) {
  return {code, field, code + ": " + en, zh};
}

}  // namespace

MeetingNotes take_notes(const std::string& transcript) {
  MeetingNotes notes;
  std::istringstream in(transcript);
  std::string line, summary;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty()) continue;
    if (auto task = task_of(line)) {
      if (!task->empty()) notes.tasks.push_back(cut(*task, 200));
    } else if (chars(summary) < 280) {
      summary += (summary.empty() ? "" : " ") + line;
    }
  }
  notes.summary = cut(summary, 280);
  return notes;
}

std::optional<TemplateProblem> check_template(const json& t) {
  if (!t.is_object()) return problem("invalid", "", "a template is a JSON object", "模板格式不对");
  if (!t.contains("id") || !t["id"].is_string())
    return problem("invalid_id", "id", "`id` is required", "缺少 `id`");
  static const std::regex id_form("[a-z0-9]+(-[a-z0-9]+)*");
  const std::string id = t["id"];
  if (id.size() > 64 || !std::regex_match(id, id_form))
    return problem("invalid_id", "id", "the id can only use lowercase letters, digits and hyphens",
                   "id 只能是小写字母、数字和连字符");
  if (builtin_template(id))
    return problem("catalog_id", "id", "built-in templates cannot be imported; change the id",
                   "内置模板不能导入，请改掉 id");
  for (const char* k : {"name", "nameZh", "summary", "summaryZh", "category", "kickoff"}) {
    if (t.contains(k) && !t[k].is_null() && !t[k].is_string())
      return problem("invalid", k, std::string("`") + k + "` must be text", std::string("`") + k + "` 必须是文本");
  }
  if (!t.contains("name") || !t["name"].is_string() || trim(t["name"]).empty())
    return problem("missing_name", "name", "a name is required", "缺少名称");
  for (auto [k, max] : {std::pair{"name", 80}, {"nameZh", 80}, {"summary", 400}, {"summaryZh", 400},
                        {"category", 40}, {"kickoff", 4000}}) {
    if (t.contains(k) && t[k].is_string() && chars(t[k]) > size_t(max))
      return problem("too_long", k, std::string("`") + k + "` is too long", "名称或摘要太长");
  }
  for (auto [k, max] : {std::pair{"rooms", 20}, {"routines", 50}}) {
    if (!t.contains(k) || t[k].is_null()) continue;
    if (!t[k].is_array()) return problem("invalid", k, std::string("`") + k + "` must be a list", "模板格式不对");
    if (t[k].size() > size_t(max))
      return problem("too_many", k, std::string("too many ") + k, "房间或例行太多");
    for (const auto& item : t[k]) {
      if (!item.is_object() && !item.is_string())
        return problem("invalid", k, std::string("each of `") + k + "` is an object or a text", "模板格式不对");
      if (item.dump().size() > 20000)
        return problem("too_long", k, std::string("an entry of `") + k + "` is too long", "名称或摘要太长");
    }
  }
  if (t.contains("version") && !t["version"].is_null() &&
      !(t["version"].is_number_integer() && t["version"].get<int64_t>() >= 1))
    return problem("invalid", "version", "`version` is a whole number from 1", "`version` 必须是不小于 1 的整数");
  return std::nullopt;
}

json template_fields(const json& t) {
  json out = json::object();
  for (const char* k : {"id", "name", "nameZh", "summary", "summaryZh", "category", "kickoff"})
    if (t.contains(k) && t[k].is_string()) out[k] = t[k];
  for (const char* k : {"rooms", "routines"}) out[k] = t.contains(k) && t[k].is_array() ? t[k] : json::array();
  return out;
}

const std::vector<json>& builtin_templates() {
  static const std::vector<json> list = {
      {{"id", "daily-standup"},
       {"name", "Daily standup"},
       {"nameZh", "每日站会"},
       {"summary", "A room where each bot posts yesterday, today and blockers every morning."},
       {"summaryZh", "每天早上各 Bot 汇报昨天、今天和阻碍。"},
       {"category", "team"},
       {"kickoff", "Post your standup: yesterday, today, blockers."},
       {"rooms", json::array({{{"name", "Standup"}}})},
       {"routines", json::array({{{"name", "Morning standup"}, {"schedule", "0 9 * * 1-5"}}})}},
      {{"id", "weekly-review"},
       {"name", "Weekly review"},
       {"nameZh", "每周回顾"},
       {"summary", "Friday summary of what moved, what slipped and what is next."},
       {"summaryZh", "周五总结本周进展、延误和下一步。"},
       {"category", "planning"},
       {"kickoff", "Summarise this week's progress and next week's plan."},
       {"rooms", json::array()},
       {"routines", json::array({{{"name", "Weekly review"}, {"schedule", "0 16 * * 5"}}})}},
  };
  return list;
}

std::optional<json> builtin_template(const std::string& id) {
  for (const auto& t : builtin_templates())
    if (t["id"] == id) return t;
  return std::nullopt;
}

std::string public_page_html(const std::string& title, const std::string& body) {
  // A body that holds markup is the page's own HTML; plain text keeps its lines.
  static const std::regex tag("<[A-Za-z!/]");
  bool markup = std::regex_search(body, tag);
  return "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
         "content=\"width=device-width\"><title>" +
         escape(title) +
         "</title><style>body{font-family:system-ui,sans-serif;max-width:760px;margin:40px auto;"
         "padding:0 16px;line-height:1.55}.plain{white-space:pre-wrap}</style></head><body><h1>" +
         escape(title) + "</h1>" +
         (markup ? "<main>" + body + "</main>" : "<main class=\"plain\">" + escape(body) + "</main>") +
         "</body></html>";
}

}  // namespace morvex::service::library
