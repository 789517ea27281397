// The program's six native commands, wired into one command table.
#pragma once

#include "host/command_table.h"

namespace morvex::host {

// direct_cloud_fetch {request}: asynchronous, answered from the transport's
//   worker thread (the caller marshals the reply to its UI thread).
// local_computer_exec {request}: synchronous.
// os_permission_status, os_request_accessibility, os_request_screen_recording
//   (arguments ignored) and os_open_permission_settings {pane}: synchronous.
// Dispatch happens on one thread (the UI thread); the table is not shared.
CommandTable make_native_command_table();

}  // namespace morvex::host
