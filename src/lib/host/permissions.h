// The operating-system permission commands. This host needs no per-program
// grant for screen capture, input or file access, so the answers are fixed.
#pragma once

#include <nlohmann/json.hpp>

namespace morvex::host {

// PermissionStatus: screenRecording, accessibility, fullDiskAccess,
// osGrantsByDefault (all true), platform "linux"; keys in that order.
nlohmann::ordered_json permission_status();

}  // namespace morvex::host
