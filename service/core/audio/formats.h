// What the audio code reads from outside and writes itself, with no engine behind
// it: the container a recording announces, a recording sent as text, WAV headers,
// and the voice a text needs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvex::service::audio {

// The container a recording's first bytes announce: "wav", "webm" (also Matroska),
// "ogg", "mp4" (also M4A/AAC in MP4), "aac" (ADTS), "mp3", "flac"; "" when none.
std::string sniff_container(std::string_view bytes);

// A WebM that holds its opening header and nothing after it but zero bytes: what a
// browser's recorder writes when it is stopped before it has any sound. Such a
// recording is empty, not damaged.
bool header_only_webm(std::string_view bytes);

// A recording sent as text: base64, or a data: URL ("data:audio/webm;base64,…"),
// whose type then goes to `mime`. Nothing when it is not valid base64.
std::optional<std::string> recording_from_text(const std::string& text, std::string* mime);

// A WAV file around 16 kHz mono 16-bit samples.
std::string wav_16k_mono(const std::string& pcm);

// A WAV written to a pipe carries placeholder sizes; sets the real ones so players
// know its length. Leaves anything that is not a well-formed WAV as it is.
void fix_wav_sizes(std::string& wav);

// The Unicode code points of a UTF-8 text, at most `limit` of them.
std::vector<char32_t> code_points(std::string_view s, size_t limit);
// The espeak-ng voice for a text and a requested voice name.
std::string local_voice(std::string_view text, std::string_view voice);

}  // namespace morvex::service::audio
