// A staff bot's record as the user edits it: the fields a request may set, a new hire's
// defaults, changes and the copy "Duplicate" makes. Bad fields throw the 400 that
// names them.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvex::service::bots {

using json = nlohmann::json;

// The editable fields a create or edit request gives; whatever is left out stays as it
// is (or takes its default on a new hire). Types and lengths are checked on the way in.
struct Fields {
  std::vector<std::pair<std::string, std::string>> texts;  // {"name", "…"}, {"roleZh", "…"}
  std::optional<bool> pinned, hidden, unread;
  std::optional<std::vector<std::string>> tools;
  std::optional<json> extra_links;  // the list as sent until check() normalises it
};

// Normalises the links (trimmed labels, addresses on allowed origins); throws the 400
// naming the first bad one.
void check(Fields& f);

// True when the fields change more than the viewer's own roster flags.
bool owner_edit(const Fields& f);

// Applies checked fields to a bot record.
void apply_fields(const Fields& f, json& bot);

// A new bot from checked fields (which must name it), with the defaults filled in.
json hired(const Fields& f);

// A new bot from a body the service makes itself (e.g. a scenario's hire); checked
// the same way.
json hired_from(const json& body);

// What "Duplicate" hires: the same bot under a new id, named as a copy, never the
// coordinator, with its pin, unread mark and preview left behind.
json copy_of(const json& bot);

}  // namespace morvex::service::bots
