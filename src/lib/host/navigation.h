// What the web view may load in its top-level frame: only the program's own
// origin. Everything else is refused, or handed to the system browser when it
// passes the open pattern.
#pragma once

#include <string_view>

namespace morvex::host {

// "morvex-bot-app://app" followed by nothing, '/', '?' or '#'.
bool is_app_origin(std::string_view uri);

enum class NavigationVerdict { kAllow, kOpenExternally, kRefuse };

// For a top-level navigation or a new-window request. Blob URLs of the app's
// own origin count as the app's.
NavigationVerdict top_level_verdict(std::string_view uri);

// For a navigation whose frame is not known yet (the main frame is checked
// again when its response arrives): loadable web content is let through,
// schemes that never load in a frame (mailto:, tel:, file:, other programs'
// schemes) are refused or handed to the browser.
NavigationVerdict any_frame_verdict(std::string_view uri);

}  // namespace morvex::host
