// Rules of the workspace library that are not storage: the notes and tasks taken from
// a meeting transcript, the checks of an imported workspace template, the built-in
// templates, and the read-only document of a published page.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace morvex::service::library {

using json = nlohmann::json;

struct MeetingNotes {
  std::string summary;             // empty when the transcript holds only tasks
  std::vector<std::string> tasks;  // the task lines, marker removed
};
// Lines beginning "- [ ]", "TODO", "待办", "Action:" or "*" are tasks; the first other
// lines make the summary (at most 280 characters).
MeetingNotes take_notes(const std::string& transcript);

// Why a template can't be imported: one of catalog_id, invalid_id, missing_name,
// too_long, too_many, invalid; nothing when it can.
struct TemplateProblem {
  std::string code, field, message, message_zh;
};
std::optional<TemplateProblem> check_template(const json& t);
// The template as stored: the known fields only.
json template_fields(const json& t);

// The templates that come with the service (they can be loaded, never imported).
const std::vector<json>& builtin_templates();
std::optional<json> builtin_template(const std::string& id);

// The document served at a page's public link.
std::string public_page_html(const std::string& title, const std::string& body);

}  // namespace morvex::service::library
