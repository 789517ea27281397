// What the audio code reads from outside: a recording's first bytes, a recording sent
// as text, a WebM holding only its header, a WAV whose sizes are set, and the voice
// chosen for a text. Invariants:
//  - nothing crashes or reads out of bounds;
//  - only a WebM is ever taken for a header with nothing after it;
//  - a recording sent as text, when accepted, decodes to at most 3/4 of its length;
//  - setting WAV sizes never changes the length, and leaves non-WAV bytes as they are.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/audio/formats.h"

using namespace morvex::service::audio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  (void)sniff_container(input);
  if (header_only_webm(input) && sniff_container(input) != "webm") std::abort();
  std::string mime;
  if (auto bytes = recording_from_text(input, &mime)) {
    if (bytes->size() > input.size() * 3 / 4 + 3) std::abort();
  }
  std::string wav = input;
  fix_wav_sizes(wav);
  if (wav.size() != input.size()) std::abort();
  if (sniff_container(input) != "wav" && wav != input) std::abort();
  std::string voice = local_voice(input, input.size() > 8 ? input.substr(0, 8) : "");
  if (voice != "en-us" && voice != "cmn" && voice != "ja" && voice != "ko") std::abort();
  (void)code_points(input, 400);
  return 0;
}
