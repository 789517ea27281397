// The web context (custom scheme, trust, automation) and the main web view
// with its navigation rules.
#pragma once

#include "shell.h"

namespace morvex::shell {

// Registers the program's scheme on the default web context and applies the
// build's trust and automation settings. Call once, before any web view.
void setup_web_context(Shell& shell);

// Creates the web view that shows the embedded app, with the bridge attached.
WebKitWebView* create_web_view(Shell& shell);

// Opens a URL in the system browser when it passes the open pattern. The
// error text says why not.
bool open_externally(Shell& shell, const std::string& url, std::string* error);

}  // namespace morvex::shell
