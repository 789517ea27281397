// Reading a connector catalogue that comes from outside (a fetched document), and the
// rule for the addresses it may come from. No storage and no network here.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace morvex::service::connectors {

using json = nlohmann::json;

constexpr size_t kMaxCatalogBytes = 1 << 20;

// A catalogue document: {revision?, connectors: [...]} or a bare list of entries.
// Yields {revision, connectors} with every entry checked and trimmed to the known
// fields, or the reason it is refused.
struct ParsedCatalog {
  json catalog;       // {revision, connectors}
  std::string error;  // set when refused
};
ParsedCatalog parse_catalog(const std::string& text);

// Why an address may not serve the catalogue (only https, or http on this computer),
// or nothing when it may.
std::optional<std::string> source_url_problem(const std::string& url);

// Characters (code points) of a UTF-8 text.
size_t char_count(const std::string& s);

}  // namespace morvex::service::connectors
