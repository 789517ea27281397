#pragma once

#include <string>

namespace morvex::shell {

// The script injected at document start into the top frame of the app. It
// defines window.__MORVEX_HOST_INTERNALS__ and window.__MORVEX_HOST__ and
// replaces the page's Notification object. `key` is the per-run bridge key.
std::string bridge_script(const std::string& key, const std::string& version);

// Benchmark-only probe (MORVEX_STARTUP_PROBE): reports when the page's first
// script element is about to run.
const char* startup_probe_script();

}  // namespace morvex::shell
