// A bot's extra links: the pages of the workspace's own site that its conversation
// header offers. Only the site's https pages are accepted, as a site path under
// "/bot" or as an absolute address on the site's domain or one of its subdomains.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace morvex::service::bot_links {

constexpr size_t kMaxUrlChars = 500;
constexpr size_t kMaxLabelChars = 48;
constexpr size_t kMaxLinks = 8;

// The site origin links are checked against: MORVEX_WEB_ORIGIN, else the local
// service's own https origin.
std::string web_origin();

// The stored form of `text`, or nothing when it is not an accepted link.
// Site paths keep path, query and fragment; absolute addresses are normalised
// (lower-case host, no trailing dot, no default port, dot segments resolved).
std::optional<std::string> normalise(const std::string& text, const std::string& origin);

// Checks a body's `extraLinks` and answers the list to store: trimmed labels, normalised
// addresses, duplicates (by address) dropped. Throws a 400 naming the entry at fault.
nlohmann::json checked(const nlohmann::json& links, const std::string& origin);

}  // namespace morvex::service::bot_links
