// Memories (records of kind "memory").
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "contract/requests.gen.h"
#include "core/db.h"
#include "core/repo/page.h"

namespace morvex::service::repo::memories {

using json = nlohmann::json;

// What a list is narrowed to; an empty text narrows nothing.
struct Filter {
  std::string bot_id, scope, tier;
  std::string q;  // part of the text, ASCII letters in any case
};

// In the order they were kept. Cursor: (position).
Page list(Conn& c, const Filter& f, const PageRequest& page);
std::optional<json> find(Conn& c, const std::string& id);
void add(Conn& c, const json& memory);
// Changes text and tier (the scope stays as made); nothing when it does not exist.
std::optional<json> update(Conn& c, const std::string& id,
                           const contract::UpdateMemoryRequest& change);
bool remove(Conn& c, const std::string& id);

}  // namespace morvex::service::repo::memories
