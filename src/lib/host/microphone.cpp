/*
 * Keeps the user's microphone answer in a one-word file in the config folder, and turns a media
 * request plus that answer into allow, deny or ask. An empty path means nothing is read or kept.
 */
#include "host/microphone.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace morvex::host {

std::string microphone_answer_path(const std::string& config_home, const std::string& home) {
  // $XDG_CONFIG_HOME counts only when it is absolute: "rel" with home "/home/u" gives
  // "/home/u/.config/morvex-bot/microphone".
  std::string base = !config_home.empty() && config_home[0] == '/' ? config_home
                     : !home.empty()                                ? home + "/.config"
                                                                    : "";
  if (base.empty()) return "";
  return base + "/morvex-bot/microphone";
}

MicrophoneAnswer read_microphone_answer(const std::string& path) {
  if (path.empty()) return MicrophoneAnswer::kUnasked;
  std::ifstream in(path);
  std::string word;
  // Only the first whitespace-separated word counts, so " allowed extra" reads as allowed.
  if (!(in >> word)) return MicrophoneAnswer::kUnasked;
  if (word == "allowed") return MicrophoneAnswer::kAllowed;
  if (word == "denied") return MicrophoneAnswer::kDenied;
  return MicrophoneAnswer::kUnasked;
}

bool write_microphone_answer(const std::string& path, MicrophoneAnswer answer) {
  if (path.empty() || answer == MicrophoneAnswer::kUnasked) return false;
  std::error_code ec;
  auto folder = std::filesystem::path(path).parent_path();
  std::filesystem::create_directories(folder, ec);
  if (ec) return false;
  ::chmod(folder.c_str(), 0700);
  // The answer goes to a ".new" file that is then renamed over the old one, so a reader sees
  // either the old file or the complete new one.
  std::string tmp = path + ".new";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << (answer == MicrophoneAnswer::kAllowed ? "allowed" : "denied") << "\n";
    if (!out) return false;
  }
  ::chmod(tmp.c_str(), 0600);
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

MediaRequestStep media_request_step(bool audio, bool video, MicrophoneAnswer kept) {
  // A request that includes the camera, or lacks the microphone, is denied whatever answer is
  // kept.
  if (video || !audio) return MediaRequestStep::kDeny;
  switch (kept) {
    case MicrophoneAnswer::kAllowed:
      return MediaRequestStep::kAllow;
    case MicrophoneAnswer::kDenied:
      return MediaRequestStep::kDeny;
    case MicrophoneAnswer::kUnasked:
      break;
  }
  return MediaRequestStep::kAsk;
}

}  // namespace morvex::host
