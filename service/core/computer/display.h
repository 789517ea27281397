// One bot's desktop: a virtual X display (Xvfb) with a window manager (openbox), shown
// by a VNC server (x11vnc) that listens on 127.0.0.1 only and asks for a password made
// for this start. The display asks for a cookie (kept in the computer's folder), so
// other local users cannot draw on it or read it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "core/computer/process.h"

namespace morvex::service::computer {

struct Display {
  std::filesystem::path dir;  // the computer's private folder (0700)
  int number = -1;            // :N
  int vnc_port = 0;
  std::string vnc_password;   // 8 characters (what VNC authentication uses)
  pid_t xvfb = -1, wm = -1, vnc = -1;
  std::vector<pid_t> apps;    // windows opened on it (the demo terminal)

  std::string display_name() const { return ":" + std::to_string(number); }
  std::filesystem::path xauthority() const { return dir / "xauthority"; }
  // The environment of a program drawing on this display.
  std::vector<std::string> env() const;
};

// True when the programs a desktop needs are installed; otherwise says which is missing.
Result<bool> display_programs_present();

// Starts the three processes and returns once the VNC server answers.
Result<Display> start_display(const std::filesystem::path& dir, int width,
                              int height);

// Stops every process of the display (the apps first).
void stop_display(Display& d);

// True while the display's own processes run.
bool display_alive(const Display& d);

// The whole screen as PNG bytes.
Result<std::string> screenshot_png(const Display& d);

// Opens a terminal window on the display running `shell_argv` in `cwd`.
Result<pid_t> open_terminal(Display& d, const std::vector<std::string>& shell_argv,
                            const std::string& cwd);

// Types a text into the focused window, then Return.
Result<bool> type_line(const Display& d, const std::string& text);

// True when something answers the RFB greeting on 127.0.0.1:port.
bool vnc_answers(int port, int timeout_ms);

}  // namespace morvex::service::computer
