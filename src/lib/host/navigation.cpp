/*
 * Classifies a URI the web view wants to load as allowed, handed to the system browser, or
 * refused, using only prefix checks. Any URI that is not allowed goes through elsewhere, which
 * asks the open pattern whether the browser may take it.
 */
#include "host/navigation.h"

#include <array>

#include "host/config.h"
#include "host/open_pattern.h"

namespace morvex::host {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

NavigationVerdict elsewhere(std::string_view uri) {
  return matches_open_pattern(uri) ? NavigationVerdict::kOpenExternally
                                   : NavigationVerdict::kRefuse;
}

}  // namespace

bool is_app_origin(std::string_view uri) {
  if (!starts_with(uri, kAppOrigin)) return false;
  std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

NavigationVerdict top_level_verdict(std::string_view uri) {
  if (is_app_origin(uri)) return NavigationVerdict::kAllow;
  // Blob URLs the app made itself (a file it saves, for one) carry its origin.
  if (starts_with(uri, "blob:") && is_app_origin(uri.substr(5))) return NavigationVerdict::kAllow;
  return elsewhere(uri);
}

NavigationVerdict any_frame_verdict(std::string_view uri) {
  if (is_app_origin(uri)) return NavigationVerdict::kAllow;
  // Any http or https page passes here. The top-level case is decided again by top_level_verdict.
  static constexpr std::array<std::string_view, 5> kFrameContent = {"http://", "https://",
                                                                    "about:", "blob:", "data:"};
  for (std::string_view prefix : kFrameContent) {
    if (starts_with(uri, prefix)) return NavigationVerdict::kAllow;
  }
  return elsewhere(uri);
}

}  // namespace morvex::host
