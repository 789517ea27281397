// The user's answer to the web view's first request for the microphone: asked once
// with a native dialog, then kept in the profile and given again without asking.
#pragma once

#include <string>

namespace morvex::host {

enum class MicrophoneAnswer { kUnasked, kAllowed, kDenied };

// Where the answer is kept: $XDG_CONFIG_HOME/morvex-bot/microphone, else
// <home>/.config/morvex-bot/microphone. `config_home` and `home` as the environment
// gives them ("" when unset).
std::string microphone_answer_path(const std::string& config_home, const std::string& home);

// The kept answer; anything unreadable or unknown counts as not asked yet.
MicrophoneAnswer read_microphone_answer(const std::string& path);

// Keeps the answer (creating the folder, readable by the user only); false when it
// could not be written, and the user is then asked again next time.
bool write_microphone_answer(const std::string& path, MicrophoneAnswer answer);

// What the web view gets for a request of the microphone (and maybe the camera):
// the camera is never offered; the microphone follows the kept answer, and a request
// with no kept answer asks the user.
enum class MediaRequestStep { kAllow, kDeny, kAsk };
MediaRequestStep media_request_step(bool audio, bool video, MicrophoneAnswer kept);

}  // namespace morvex::host
