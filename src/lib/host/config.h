// Build-time configuration of the desktop program. Nothing here is read at run
// time; the application id and the service origin come from the CMake cache.
#pragma once

#include <string_view>

#ifndef MORVEX_APP_ID
#define MORVEX_APP_ID "com.morvex.bot"
#endif
#ifndef MORVEX_APP_VERSION
#error "MORVEX_APP_VERSION comes from package.json through CMake"
#endif
#ifndef MORVEX_WEB_ORIGIN
#define MORVEX_WEB_ORIGIN "https://localhost:3443"
#endif

namespace morvex::host {

inline constexpr std::string_view kProductName = "Morvex Bot";
inline constexpr std::string_view kVersion = MORVEX_APP_VERSION;
inline constexpr std::string_view kDescription = "Morvex Bot — multi-agent AI staff console";
inline constexpr std::string_view kAppId = MORVEX_APP_ID;
inline constexpr std::string_view kWebOrigin = MORVEX_WEB_ORIGIN;

// The one URL scheme the program receives deep links for.
inline constexpr std::string_view kDeepLinkScheme = "morvex-bot";

// The program's own origin: the embedded documents are served over this
// custom scheme, registered as secure and CORS-enabled.
inline constexpr std::string_view kAppScheme = "morvex-bot-app";
inline constexpr std::string_view kAppHost = "app";
inline constexpr std::string_view kAppOrigin = "morvex-bot-app://app";
inline constexpr std::string_view kStartUrl = "morvex-bot-app://app/index.html";

// Main window.
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 820;
inline constexpr int kWindowMinWidth = 900;
inline constexpr int kWindowMinHeight = 600;

// Host events sent to the page.
inline constexpr std::string_view kActivatedEvent = "morvex-bot://os-activated";
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// Printed before the error text when the program cannot start.
inline constexpr std::string_view kFatalMessage = "error while running Morvex Bot";

}  // namespace morvex::host
