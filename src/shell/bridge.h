// The page's native bridge: the injected script that defines the page-side
// globals, the message handler that answers its calls, and host events.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "shell.h"

namespace morvex::shell {

// Adds the bridge script and its message handler to a content manager.
void attach_bridge(Shell& shell, WebKitUserContentManager* manager);

// Sends a host event to the page ({event, payload} to each listener).
// Failures are ignored.
void emit_event(Shell& shell, std::string_view name, const nlohmann::json& payload);

}  // namespace morvex::shell
