// A staff bot's record as the user edits it: the fields a body may set, a new hire's
// defaults, changes (a null clears an optional text) and the copy "Duplicate" makes.
// Bad fields throw the 400 that names them.
#pragma once

#include <nlohmann/json.hpp>

namespace morvex::service::bots {

using json = nlohmann::json;

// Checks the editable fields of a body; throws naming the first bad one.
void check_fields(const json& body);

// A new bot from a create body (which must name it), with the defaults filled in.
json hired_from(const json& body);

// Applies a checked body to a bot record.
void apply_changes(const json& body, json& bot);

// What "Duplicate" hires: the same bot under a new id, named as a copy, never the
// coordinator, with its pin, unread mark and preview left behind.
json copy_of(const json& bot);

}  // namespace morvex::service::bots
