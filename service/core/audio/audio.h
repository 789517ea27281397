// Speech in and out for the composer: transcribing a recording and speaking a text.
// Both run on this machine (GStreamer decodes, PocketSphinx recognises, espeak-ng
// speaks) unless the configured upstream answers the same OpenAI-style audio paths.
// Errors are thrown as HttpError with a reply fit for the user.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/audio/formats.h"

namespace morvex::service::audio {

// Below this a recording holds no sound worth decoding.
constexpr size_t kMinRecordingBytes = 64;
// An upload above this is refused before decoding: about 16 minutes of the
// browser's default Opus, far more than one dictation.
constexpr size_t kMaxRecordingBytes = 8 * 1024 * 1024;
// Longest decoded recording that is recognised.
constexpr int kMaxRecordingSeconds = 600;
// Longest text that is spoken in one request.
constexpr size_t kMaxSpeechChars = 10000;

// What this machine (and the upstream) can do, found once.
struct Engines {
  bool decode = false;     // gst-launch-1.0
  bool recognise = false;  // pocketsphinx_continuous with its English model
  bool speak = false;      // espeak-ng
  bool local_transcribe() const { return decode && recognise; }
};
const Engines& local_engines();

struct Upstream {
  std::string url, key;  // the chat-completions base as configured; "" when none
};

// The upstream's endpoint for an audio path ("audio/transcriptions"), from the base
// given for chat completions.
std::string upstream_audio_endpoint(const std::string& url, const std::string& path);

// Transcription and speech are offered: locally, or through a configured upstream.
bool can_transcribe(const Upstream& up);
bool can_speak(const Upstream& up);

// The text spoken in a recording. `language` is a code such as "en" or "zh" ("" for
// any); `scratch` a folder for the work files, which are removed before returning.
std::string transcribe(const std::string& recording, const std::string& mime,
                       const std::string& language, const Upstream& up,
                       const std::string& scratch);

struct Speech {
  std::string audio;  // the encoded sound
  std::string mime;   // "audio/wav", or what the upstream answered
};
// `voice` as the client asked ("" for the default): a Chinese voice, or a text in
// Chinese, Japanese or Korean, chooses a voice for that language.
Speech speak(const std::string& text, const std::string& voice, const std::string& model,
             const Upstream& up);

}  // namespace morvex::service::audio
