/*
 * Byte-level helpers for the audio code. They build a WAV header for raw PCM and correct the sizes
 * of one that came through a pipe. They also decode UTF-8 leniently into code points, recognise
 * audio containers by their leading bytes and spot a WebM that holds only its header. The rest
 * decode base64 or data-URL uploads and choose a local voice from the script of a text. None of
 * them throw on malformed input: each either returns an empty or absent result or leaves its input
 * unchanged.
 */
#include "core/audio/formats.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdint>

namespace morvex::service::audio {

namespace {

// Appends the low `bytes` bytes of v, least significant first.
void put_le(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

std::string wav_16k_mono(const std::string& pcm) {
  std::string h = "RIFF";
  // The RIFF size counts everything after its own 8 bytes: 36 more header bytes plus the data. For
  // 32000 bytes of PCM it is 32036, and the data size is 32000.
  put_le(h, static_cast<uint32_t>(36 + pcm.size()), 4);
  h += "WAVEfmt ";
  put_le(h, 16, 4);
  put_le(h, 1, 2);      // PCM
  put_le(h, 1, 2);      // mono
  put_le(h, 16000, 4);  // sample rate
  put_le(h, 32000, 4);  // byte rate
  put_le(h, 2, 2);      // block align
  put_le(h, 16, 2);     // bits per sample
  h += "data";
  put_le(h, static_cast<uint32_t>(pcm.size()), 4);
  return h + pcm;
}

void fix_wav_sizes(std::string& wav) {
  // Anything too short for a header, or not RIFF/WAVE, is left untouched.
  if (wav.size() < 44 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0) return;
  auto set = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) wav[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  set(4, static_cast<uint32_t>(wav.size() - 8));
  size_t pos = 12;
  while (pos + 8 <= wav.size()) {
    uint32_t len = 0;
    // Reads the chunk's 32-bit length, least significant byte first.
    for (int i = 3; i >= 0; --i) len = (len << 8) | static_cast<unsigned char>(wav[pos + 4 + i]);
    if (wav.compare(pos, 4, "data") == 0) {
      set(pos + 4, static_cast<uint32_t>(wav.size() - pos - 8));
      return;
    }
    // In size_t: a chunk length near 4 GiB must not wrap around to no step at all.
    pos += size_t{8} + len + (len & 1);
  }
}

std::vector<char32_t> code_points(std::string_view s, size_t limit) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size() && out.size() < limit;) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length. A stray continuation byte or an invalid lead is
    // taken as one code point with its own byte value, and a sequence cut off at the end keeps
    // only the bytes that are there.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // For example, "é" is C3 A9: the lead gives length 2 and the bits 3, and (3 << 6) | 0x29 =
    // 0xE9.
    char32_t cp = len == 1 ? c : c & (0xff >> (len + 1));
    for (int k = 1; k < len && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    out.push_back(cp);
    i += static_cast<size_t>(len);
  }
  return out;
}

std::string sniff_container(std::string_view b) {
  auto at = [&](size_t off, std::string_view magic) {
    return b.size() >= off + magic.size() && b.compare(off, magic.size(), magic) == 0;
  };
  if (at(0, "RIFF") && at(8, "WAVE")) return "wav";
  if (at(0, "\x1a\x45\xdf\xa3")) return "webm";
  if (at(0, "OggS")) return "ogg";
  if (at(4, "ftyp")) return "mp4";
  if (at(0, "fLaC")) return "flac";
  if (at(0, "ID3")) return "mp3";
  // The ADTS test must come first: any second byte that passes it also passes the MPEG mask below.
  if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xff) {
    unsigned char second = static_cast<unsigned char>(b[1]);
    if ((second & 0xf6) == 0xf0) return "aac";  // ADTS: layer bits 00
    if ((second & 0xe0) == 0xe0) return "mp3";  // MPEG audio frame sync
  }
  return "";
}

bool header_only_webm(std::string_view b) {
  if (sniff_container(b) != "webm" || b.size() < 5) return false;
  // The header's size is an EBML number: the first byte's leading zeros say how many
  // bytes follow, and all ones means the size is unknown. A header that is cut off or
  // of unknown size is damaged, not empty.
  unsigned char first = static_cast<unsigned char>(b[4]);
  size_t len = 1;
  while (len <= 8 && !(first & (0x80 >> (len - 1)))) ++len;
  // A first byte of zero (no marker bit in 8) or a size running past the data is treated as
  // damage.
  if (len > 8 || 4 + len > b.size()) return false;
  uint64_t size = first & (0xff >> len);
  bool unknown = size == (0xffu >> len);
  for (size_t i = 1; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(b[4 + i]);
    size = (size << 8) | c;
    unknown = unknown && c == 0xff;
  }
  size_t body = 4 + len;
  // For example, a first byte of 0x81 gives a 1-byte size of 1, so the header ends one byte after
  // it. The recording is header-only when nothing but zero bytes follows.
  if (unknown || size > b.size() - body) return false;
  return b.find_first_not_of('\0', body + static_cast<size_t>(size)) == std::string_view::npos;
}

std::optional<std::string> recording_from_text(const std::string& text, std::string* mime) {
  std::string_view s = text;
  if (s.starts_with("data:")) {
    auto comma = s.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view head = s.substr(5, comma - 5);
    // Only base64 data URLs are accepted. The MIME type reported is the text before the first ';'.
    if (head.size() < 7 || head.substr(head.size() - 7) != ";base64") return std::nullopt;
    if (mime) *mime = std::string(head.substr(0, head.find(';')));
    s = s.substr(comma + 1);
  }
  std::string clean;
  for (char ch : s) {
    if (ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t') continue;
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '+' && ch != '/' && ch != '=')
      return std::nullopt;
    clean += ch;
  }
  if (clean.empty() || clean.size() % 4 != 0) return std::nullopt;
  auto pad = clean.find('=');
  // '=' may appear only in the last two places, which keeps the padding count below at 0, 1 or 2.
  if (pad != std::string::npos && pad < clean.size() - 2) return std::nullopt;
  std::string out(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()),
                          static_cast<int>(clean.size()));
  if (n < 0) return std::nullopt;
  size_t padding = clean.size() - (pad == std::string::npos ? clean.size() : pad);
  // EVP_DecodeBlock counts three bytes for every four characters, padding included: "QQ==" decodes
  // to 3 bytes, and removing the 2 padding characters' share leaves 1.
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

std::string local_voice(std::string_view text, std::string_view voice) {
  // This voice name always chooses Mandarin, whatever the text.
  if (voice == "Uncle_Fu") return "cmn";
  int han = 0, kana = 0, hangul = 0, other = 0;
  for (char32_t cp : code_points(text, 400)) {
    if (cp >= 0x3040 && cp <= 0x30ff) ++kana;
    else if (cp >= 0xac00 && cp <= 0xd7af) ++hangul;
    else if (cp >= 0x4e00 && cp <= 0x9fff) ++han;
    else if (cp > ' ') ++other;
  }
  // Only the first 400 code points are looked at, and a script needs at least two of its
  // characters. Kana wins over Hangul and Han, so Japanese with kanji is still spoken as Japanese.
  if (kana >= 2) return "ja";
  if (hangul >= 2) return "ko";
  if (han >= 2) return "cmn";
  return "en-us";
}

}  // namespace morvex::service::audio
