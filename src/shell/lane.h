// The streaming lane's window side: the morvex-bot-lane:// scheme handler that
// hands a request to the transport and gives the web view a stream that
// yields the reply's bytes as they arrive.
#pragma once

#include "shell.h"

namespace morvex::shell {

// Registers the lane scheme on the web context (secure, CORS-enabled).
void setup_lane(Shell& shell, WebKitWebContext* context);

}  // namespace morvex::shell
