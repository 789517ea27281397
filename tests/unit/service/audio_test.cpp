// Dictation and spoken replies over HTTP: espeak-ng speaks a sentence, the service
// transcribes it from WAV and from WebM/Opus; bad recordings get a 400 or 413 naming
// the problem; nothing of a recording is kept; spoken replies are stored as media.
// The readers of outside input (container sniffing, base64 recordings, WAV sizes,
// voice choice) have their own tables.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "core/audio/audio.h"
#include "core/audio/process.h"
#include "service_process.h"

using namespace morvex::service::testing;
namespace audio = morvex::service::audio;
namespace fs = std::filesystem;

namespace {

const std::string kSentence = "hello world testing one two three";

bool engines_here() { return audio::local_engines().local_transcribe() && audio::local_engines().speak; }

// Reads a whole file as bytes. A file that cannot be opened yields an empty string, which the size
// assertions later catch.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The sentence as espeak-ng says it (a clear American voice, a little slower than
// its default) in a WAV, and the same sound as WebM/Opus made by GStreamer.
struct Spoken {
  // Each Spoken gets its own temporary folder, and the destructor removes it again.
  std::string dir = make_temp_dir();
  std::string wav, webm;
  Spoken() {
    // A failed run is reported through EXPECT, not ASSERT, so the constructor goes on and leaves
    // wav empty rather than stopping. The program gets a 30000 ms limit.
    auto say = audio::run_program({"espeak-ng", "-v", "en-us", "-s", "150", "-g", "4", "-w",
                                   dir + "/s.wav", kSentence},
                                  "", 30000);
    EXPECT_TRUE(say.ok()) << say.err;
    wav = read_file(dir + "/s.wav");
    // The pipeline names its files relative to the folder, and dir is passed to run_program so
    // they resolve inside it. The WebM is encoded from the WAV rather than spoken again, so both
    // hold the same sound.
    auto enc = audio::run_program(
        {"gst-launch-1.0", "-q", "filesrc", "location=s.wav", "!", "decodebin", "!",
         "audioconvert", "!", "audioresample", "!", "opusenc", "!", "webmmux", "!", "filesink",
         "location=s.webm"},
        "", 30000, 1 << 20, dir);
    EXPECT_TRUE(enc.ok()) << enc.err;
    webm = read_file(dir + "/s.webm");
  }
  ~Spoken() {
    // remove_all takes an error_code here so that a failed cleanup cannot throw out of a
    // destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// What Chromium's recorder hands over when stopped within 100 ms: its WebM header
// (DocType "webm") and zero bytes, 110 in all.
std::string chromium_header_only() {
  // The explicit length makes this exactly 36 bytes. The header_only_webm table takes the same 36
  // back off with substr(0, 36).
  std::string head("\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\xf7\x81\x01\x42\xf2\x81\x04"
                   "\x42\xf3\x81\x08\x42\x82\x84webm\x42\x87\x81\x04\x42\x85\x81\x02",
                   36);
  // 36 header bytes plus 74 zeros make the 110 bytes named above.
  return head + std::string(74, '\0');
}

// A WAV of `seconds` of silence, 8 kHz 8-bit mono (small for its length).
std::string silent_wav(int seconds) {
  // 8000 one-byte samples a second, and 0x80 is the midpoint of unsigned 8-bit PCM, so every
  // sample is silence. One second is 8000 bytes, eleven minutes 5,280,000 and thirty minutes
  // 14,400,000.
  std::string pcm(static_cast<size_t>(seconds) * 8000, '\x80');
  std::string h = "RIFF";
  // Appends the low n bytes of v to the header, least significant first, as WAV fields are
  // little-endian.
  auto le = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) h += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  // The RIFF size counts everything after its own eight bytes: 36 header bytes plus the samples.
  // For one second that is 8036, in a file of 8044 bytes.
  le(static_cast<uint32_t>(36 + pcm.size()), 4);
  h += "WAVEfmt ";
  // The fmt chunk: length 16, PCM format 1, one channel, 8000 samples a second, 8000 bytes a
  // second, 1-byte frames, 8 bits a sample.
  le(16, 4), le(1, 2), le(1, 2), le(8000, 4), le(8000, 4), le(1, 2), le(8, 2);
  h += "data";
  le(static_cast<uint32_t>(pcm.size()), 4);
  return h + pcm;
}

struct Client {
  ServiceProcess& svc;
  // This is initialised after svc, which is declared first, so svc is already bound when token()
  // is called. Swapping the two fields would break that.
  std::string token = svc.token();

  // Sends a multipart form as a browser recorder would. The file part is always called speech.webm
  // whatever the bytes are, so the WAV cases succeeding show the service does not go by the file
  // name.
  httplib::Result upload(const std::string& bytes, const std::string& mime,
                         const std::string& language = "") {
    httplib::MultipartFormDataItems form = {{"file", bytes, "speech.webm", mime},
                                            {"model", "faster-whisper-medium", "", ""}};
    // An empty language leaves the field out of the form altogether instead of sending it blank.
    if (!language.empty()) form.push_back({"language", language, "", ""});
    return svc.client().Post("/v1/audio/transcriptions", bearer(token), form);
  }
  httplib::Result post_json(const std::string& path, const json& body) {
    return svc.client().Post(path, bearer(token), body.dump(), "application/json");
  }
};

// Splits on whitespace into a set. A repeated word counts once, and a word with punctuation or
// other capitals is a different token.
std::set<std::string> words(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.insert(w);
  return out;
}

int count_files(const std::string& dir) {
  // A folder that does not exist yet counts as empty, so a count taken before anything is stored
  // can be 0.
  if (!fs::exists(dir)) return 0;
  int n = 0;
  // Counts regular files at any depth; folders themselves are not counted.
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) ++n;
  return n;
}

}  // namespace

TEST(Audio, SpokenSentenceIsTranscribedFromWavAndWebmAndNothingIsKept) {
  if (!engines_here()) GTEST_SKIP() << "needs espeak-ng, gstreamer1.0-tools and pocketsphinx-en-us";
  Spoken spoken;
  // More than 1000 bytes shows GStreamer wrote a real file; a failed encode leaves webm empty.
  ASSERT_GT(spoken.webm.size(), 1000u);
  ServiceProcess svc;
  Client api{svc};
  const std::string media = svc.data_dir() + "/media";
  // Taken before any upload, so the end of the test can show that transcription stored nothing
  // under media.
  int media_before = count_files(media);

  const std::set<std::string> said = words(kSentence);
  struct Case {
    const char* what;
    std::string bytes, mime;
  };
  // Both containers go through the same upload with language en; only the bytes and the MIME type
  // differ.
  for (const Case& c : {Case{"wav", spoken.wav, "audio/wav"},
                        Case{"webm/opus", spoken.webm, "audio/webm;codecs=opus"}}) {
    auto r = api.upload(c.bytes, c.mime, "en");
    ASSERT_TRUE(r) << c.what;
    ASSERT_EQ(r->status, 200) << c.what << ": " << r->body;
    std::string text = parse(r)["text"];
    int heard = 0;
    // Counts distinct transcribed words that exactly match a spoken one. Six distinct words are
    // said and two must come back, so "hello world" alone passes.
    for (const auto& w : words(text)) heard += said.count(w) ? 1 : 0;
    EXPECT_GE(heard, 2) << c.what << " heard: " << text;
  }

  // The same recording as base64 in a JSON body.
  static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Encodes the WAV as standard base64, three bytes to four characters. A final group of one byte
  // ends in "==" and one of two bytes in a single "=", since recording_from_text refuses unpadded
  // text.
  std::string enc;
  for (size_t i = 0; i < spoken.wav.size(); i += 3) {
    // The group's first byte goes into bits 23–16 and the next two below it when they exist. A
    // missing byte stays zero, and its character becomes padding below.
    uint32_t v = static_cast<unsigned char>(spoken.wav[i]) << 16;
    if (i + 1 < spoken.wav.size()) v |= static_cast<unsigned char>(spoken.wav[i + 1]) << 8;
    if (i + 2 < spoken.wav.size()) v |= static_cast<unsigned char>(spoken.wav[i + 2]);
    enc += b64[(v >> 18) & 63];
    enc += b64[(v >> 12) & 63];
    enc += i + 1 < spoken.wav.size() ? b64[(v >> 6) & 63] : '=';
    enc += i + 2 < spoken.wav.size() ? b64[v & 63] : '=';
  }
  auto j = api.post_json("/v1/audio/transcriptions",
                         {{"audio", "data:audio/wav;base64," + enc}, {"response_format", "json"}});
  ASSERT_TRUE(j);
  EXPECT_EQ(j->status, 200) << j->body;
  // Only non-empty text is required here; the word score above already covers recognition.
  EXPECT_FALSE(parse(j)["text"].get<std::string>().empty());

  // Neither the recordings nor the work files stay behind.
  EXPECT_EQ(count_files(media), media_before);
  // The work folder must hold no files once all the replies are in.
  EXPECT_EQ(count_files(svc.data_dir() + "/audio-work"), 0);
}

TEST(Audio, BadRecordingsAreRefusedNamingTheProblem) {
  if (!engines_here()) GTEST_SKIP() << "needs gstreamer1.0-tools and pocketsphinx-en-us";
  ServiceProcess svc;
  Client api{svc};
  // These are the same bytes as the "size past the end" case that header_only_webm rejects below.
  // Its first four bytes are the signature sniff_container reads as webm, so it passes both checks
  // and fails only in the decoder.
  std::string webm_head = std::string("\x1a\x45\xdf\xa3", 4) + std::string(200, '\x07');
  struct Case {
    const char* what;
    std::string bytes, mime, language;
    int status;
    std::string error, field, says;
  };
  // 63 bytes is one short of 64. Eleven minutes of silent_wav is 5,280,000 bytes, so it is refused
  // for its length. Thirty minutes is 14,400,000 bytes and is refused for size even though it is
  // also over 10 minutes, so size is checked first.
  std::vector<Case> cases = {
      {"a click: under 64 bytes", std::string(63, 'x'), "audio/webm", "", 400,
       "recording_too_short", "file", "Recording too short"},
      {"empty", "", "audio/webm", "", 400, "recording_too_short", "file", "Recording too short"},
      {"a click: a recorder's header and nothing after it", chromium_header_only(), "audio/webm",
       "", 400, "recording_too_short", "file", "Recording too short"},
      {"a text file", std::string(500, 'a'), "audio/webm", "", 400, "bad_request", "file",
       "not an audio recording"},
      {"a PNG", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\0'), "image/png", "", 400,
       "bad_request", "file", "not an audio recording"},
      {"a WebM header over noise", webm_head, "audio/webm", "", 400, "bad_request", "file",
       "could not be decoded"},
      {"a language this machine lacks", silent_wav(1), "audio/wav", "zh", 400, "bad_request",
       "language", "English only"},
      {"11 minutes", silent_wav(11 * 60), "audio/wav", "", 413, "recording_too_long", "",
       "longer than 10 minutes"},
      {"30 minutes", silent_wav(30 * 60), "audio/wav", "", 413, "recording_too_large", "file",
       "larger than 8 MB"},
  };
  for (const auto& c : cases) {
    auto r = api.upload(c.bytes, c.mime, c.language);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
    json body = parse(r);
    EXPECT_EQ(body["error"], c.error) << c.what;
    // The message is matched by a phrase, not in full, and every refusal must also carry a Chinese
    // message. The field is checked only where the case names one, so the 11-minute case need not
    // have one.
    EXPECT_NE(body.value("message", "").find(c.says), std::string::npos) << c.what << ": " << r->body;
    EXPECT_FALSE(body.value("messageZh", "").empty()) << c.what;
    if (!c.field.empty()) EXPECT_EQ(body.value("field", ""), c.field) << c.what;
  }
  // The decoder stalls now and then on a damaged WebM read one way and on a short,
  // sound WAV read the other; every try is answered for what it is. One second of
  // silence is heard as nothing, not as an error.
  for (int i = 0; i < 20; ++i) {
    // Twenty damaged uploads, each of which must still get a 400 with the decode message, never a
    // hang or another answer.
    auto damaged = api.upload(webm_head, "audio/webm");
    ASSERT_TRUE(damaged) << "try " << i;
    ASSERT_EQ(damaged->status, 400) << "try " << i << ": " << damaged->body;
    ASSERT_NE(damaged->body.find("could not be decoded"), std::string::npos) << damaged->body;
    // Odd tries skip the WAV, so ten silent uploads are interleaved with the twenty damaged ones.
    if (i % 2) continue;
    // en-US counts as English here, unlike zh above. The silent second must come back 200 and not
    // as an error.
    auto quiet = api.upload(silent_wav(1), "audio/wav", "en-US");
    ASSERT_TRUE(quiet) << "try " << i;
    ASSERT_EQ(quiet->status, 200) << "try " << i << ": " << quiet->body;
  }

  struct JsonCase {
    const char* what;
    json body;
    std::string field;
  };
  // Every broken JSON body is blamed on the audio field: absent, not base64, a data URL without
  // ;base64, or not a string.
  for (const auto& c : std::vector<JsonCase>{
           {"no audio", json::object(), "audio"},
           {"not base64", {{"audio", "not base64!"}}, "audio"},
           {"a data URL without base64", {{"audio", "data:audio/wav,abcd"}}, "audio"},
           {"audio as a number", {{"audio", 42}}, "audio"},
       }) {
    auto r = api.post_json("/v1/audio/transcriptions", c.body);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, 400) << c.what << ": " << r->body;
    EXPECT_EQ(parse(r).value("field", ""), c.field) << c.what << ": " << r->body;
  }
  // A form without the recording.
  auto none = svc.client().Post("/v1/audio/transcriptions", bearer(api.token),
                                httplib::MultipartFormDataItems{{"model", "x", "", ""}});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 400);
  // Without a file part the form is blamed on file, even though model is present.
  EXPECT_EQ(parse(none).value("field", ""), "file");
  // Without a session nothing is decoded.
  auto anon = svc.client().Post("/v1/audio/transcriptions", "{}", "application/json");
  ASSERT_TRUE(anon);
  EXPECT_EQ(anon->status, 401);
  // Without a bearer header the 401 comes back and nothing has been written to audio-work.
  EXPECT_EQ(count_files(svc.data_dir() + "/audio-work"), 0);
}

TEST(Audio, SpeechIsStoredAsMediaAndTheBootstrapSaysVoiceWorks) {
  if (!engines_here()) GTEST_SKIP() << "needs espeak-ng";
  ServiceProcess svc;
  Client api{svc};
  // The bootstrap must report both voice features on and audio as configured while the engines are
  // installed.
  auto boot = parse(svc.client().Get("/v1/bootstrap", bearer(api.token)));
  EXPECT_EQ(boot["features"]["cloudAsr"], true) << boot["features"].dump();
  EXPECT_EQ(boot["features"]["voiceTts"], true);
  EXPECT_EQ(boot["audio"]["configured"], true);

  // Three inputs: English with a voice, a model and mp3 asked for; Chinese with another voice; and
  // text made of option-like words, a shell command substitution and markup tags. The last must be
  // spoken like any other text and still give an ordinary stored WAV.
  for (const json& body : {json{{"input", "Hello there, this is your reply."}, {"voice", "Vivian"},
                                {"model", "tts-1"}, {"response_format", "mp3"}},
                           json{{"input", "你好，这是你的回复。"}, {"voice", "Uncle_Fu"}},
                           json{{"input", "-v xx --stdout `rm -rf /` <speak>$(id)</speak>"}}}) {
    auto r = api.post_json("/v1/audio/speech", body);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    json reply = parse(r);
    EXPECT_EQ(reply["ok"], true);
    std::string url = reply["audio"];
    // rfind from position 0 is a prefix test, so the reply must point at a media path beginning
    // /v1/media/m_.
    ASSERT_EQ(url.rfind("/v1/media/m_", 0), 0u) << url;
    auto media = svc.client().Get(url, bearer(api.token));
    ASSERT_TRUE(media);
    EXPECT_EQ(media->status, 200);
    // The stored sound is WAV even for the first body, which asked for mp3.
    EXPECT_EQ(media->get_header_value("Content-Type"), "audio/wav");
    const std::string& wav = media->body;
    ASSERT_GT(wav.size(), 1000u);
    EXPECT_EQ(audio::sniff_container(wav), "wav");
    // The sizes in the header are the real ones (espeak-ng writes placeholders to a pipe).
    uint32_t riff = 0;
    // Reads the RIFF size from bytes 4–7, little-endian. It must equal the file length minus 8
    // (the "RIFF" tag and the size itself), e.g. 50008 for a 50016-byte file.
    for (int i = 3; i >= 0; --i) riff = (riff << 8) | static_cast<unsigned char>(wav[4 + i]);
    EXPECT_EQ(riff, wav.size() - 8);
    // The media path follows the media rules: no token, no sound.
    auto anon = svc.client().Get(url);
    ASSERT_TRUE(anon);
    EXPECT_EQ(anon->status, 401);
  }

  struct Case {
    const char* what;
    json body;
  };
  // "Blank" is whitespace only, so such input is refused like missing input. 10001 characters is
  // refused as too long.
  for (const auto& c : std::vector<Case>{{"no input", json::object()},
                                         {"blank input", {{"input", "   "}}},
                                         {"input not text", {{"input", 3}}},
                                         {"input too long", {{"input", std::string(10001, 'a')}}}}) {
    auto r = api.post_json("/v1/audio/speech", c.body);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, 400) << c.what << ": " << r->body;
    EXPECT_NE(r->body.find("input"), std::string::npos) << c.what;
  }
}

TEST(AudioHelpers, AQuietProgramIsEndedAsStuckAndABusyOneRunsToTheLimit) {
  struct Case {
    const char* what;
    std::string script;
    int timeout_ms, stall_ms;
    bool ok, timed_out, stalled;
  };
  // Each case runs sh -c under a total limit and a stall limit. "silent and stuck" prints nothing,
  // so after 300 ms it is ended as stalled, which also counts as timed out. "writing now and then"
  // prints every 50 ms, under its 1500 ms stall limit, so it runs to 3000 ms: timed out, not
  // stalled. A stall limit of 0 lets a silent one-second sleep finish.
  for (const auto& c : std::vector<Case>{
           {"finishes", "echo done", 20000, 5000, true, false, false},
           {"silent and stuck", "sleep 30", 20000, 300, false, true, true},
           {"writing now and then", "while :; do echo .; sleep 0.05; done", 3000, 1500, false,
            true, false},
           {"no stall rule", "sleep 1", 20000, 0, true, false, false},
       }) {
    auto r = audio::run_program({"sh", "-c", c.script}, "", c.timeout_ms, 1 << 20, "", c.stall_ms);
    EXPECT_EQ(r.ok(), c.ok) << c.what;
    EXPECT_EQ(r.timed_out, c.timed_out) << c.what;
    EXPECT_EQ(r.stalled, c.stalled) << c.what;
  }
}

TEST(AudioHelpers, AHelperGetsOnlyItsOwnThreeStreams) {
  // Opened without O_CLOEXEC, so a child would inherit it unless run_program closes it. It must be
  // at least 3 to be told apart from the standard streams.
  int keep = open("/dev/null", O_RDONLY);  // stands for the service's sockets
  ASSERT_GE(keep, 3);
  // ls lists its own open descriptors through /proc/self/fd, sorted numerically and joined by
  // spaces. A descriptor leaked into the child would add a further number.
  auto r = audio::run_program({"sh", "-c", "ls /proc/self/fd | sort -n | tr '\\n' ' '"}, "", 20000);
  // Closed only after the child has run, so it was open for the whole spawn.
  close(keep);
  ASSERT_TRUE(r.ok()) << r.err;
  // 0, 1, 2, and the folder `ls` itself opens.
  EXPECT_EQ(r.out, "0 1 2 3 ");
}

TEST(AudioFormats, ContainersAreKnownByTheirFirstBytes) {
  struct Case {
    std::string bytes, kind;
  };
  // RIFF is wav only when WAVE follows at byte 8; an AVI inside RIFF gives an empty kind. Empty
  // input, HTML, PDF and a lone 0xff byte also give an empty kind.
  for (const auto& c : std::vector<Case>{
           {std::string("RIFF\0\0\0\0WAVEfmt ", 16), "wav"},
           {std::string("RIFF\0\0\0\0AVI LIST", 16), ""},
           {std::string("\x1a\x45\xdf\xa3\x9f", 5), "webm"},
           {"OggS\0\x02", "ogg"},
           {std::string("\0\0\0\x20" "ftypM4A ", 12), "mp4"},
           {"fLaC\0\0", "flac"},
           {"ID3\x04\0", "mp3"},
           {"\xff\xfb\x90\x64", "mp3"},
           {"\xff\xf1\x50\x80", "aac"},
           {"\xff", ""},
           {"", ""},
           {"<html>", ""},
           {"%PDF-1.7", ""},
       }) {
    // The two inputs led by 0xff differ in their second byte, which decides between mp3 and aac; a
    // lone 0xff is too short for either.
    EXPECT_EQ(audio::sniff_container(c.bytes), c.kind) << c.bytes;
  }
}

TEST(AudioFormats, AWebmWithItsHeaderAloneIsEmptyNotDamaged) {
  // The 36-byte header alone, without the zeros chromium_header_only appends.
  const std::string head = chromium_header_only().substr(0, 36);
  struct Case {
    const char* what;
    std::string bytes;
    bool header_only;
  };
  // True only for a complete header followed by nothing or by zero bytes. Anything after it, a
  // cut-off header, a size field that is zero, unknown or past the data, or no signature at all
  // gives false. Such bytes then reach the decoder and are reported as undecodable rather than too
  // short.
  for (const auto& c : std::vector<Case>{
           {"header and zeros", chromium_header_only(), true},
           {"header alone", head, true},
           {"header and a segment", head + std::string("\x18\x53\x80\x67\x01", 5), false},
           {"header, zeros, then sound", head + std::string(40, '\0') + "\x1f\x43\xb6\x75", false},
           {"header cut off", head.substr(0, 20), false},
           {"size byte missing", head.substr(0, 4), false},
           {"size of no length", std::string("\x1a\x45\xdf\xa3\x00", 5) + std::string(60, '\0'),
            false},
           {"size unknown", std::string("\x1a\x45\xdf\xa3\xff", 5) + std::string(60, '\0'), false},
           {"two-byte size", std::string("\x1a\x45\xdf\xa3\x40\x02\x42\x86", 8) + std::string(9, '\0'),
            true},
           {"size past the end", std::string("\x1a\x45\xdf\xa3\x07", 5) + std::string(200, '\x07'),
            false},
           {"not a WebM", std::string(100, '\0'), false},
       }) {
    EXPECT_EQ(audio::header_only_webm(c.bytes), c.header_only) << c.what;
  }
}

TEST(AudioFormats, RecordingsSentAsTextDecodeOnlyWhenWellFormed) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
    std::string mime;
  };
  // Bare base64 may be split by a newline. A data URL must say base64, and its MIME is cut at the
  // first ';', so codecs=opus is dropped. Missing padding, an '=' inside, a character outside the
  // alphabet, empty text or a bare "data:" give nullopt.
  for (const auto& c : std::vector<Case>{
           {"aGVsbG8=", "hello", ""},
           {"aGVs\nbG8h", "hello!", ""},
           {"data:audio/webm;base64,aGk=", "hi", "audio/webm"},
           {"data:audio/webm;codecs=opus;base64,aGk=", "hi", "audio/webm"},
           {"data:audio/webm,aGk=", std::nullopt, ""},
           {"aGk", std::nullopt, ""},
           {"a=Gk", std::nullopt, ""},
           {"aG*k", std::nullopt, ""},
           {"", std::nullopt, ""},
           {"data:", std::nullopt, ""},
       }) {
    // mime starts empty for each case and must stay empty on failure and for bare base64.
    std::string mime;
    EXPECT_EQ(audio::recording_from_text(c.text, &mime), c.bytes) << c.text;
    EXPECT_EQ(mime, c.mime) << c.text;
  }
}

TEST(AudioFormats, VoiceFollowsTheTextsScriptAndTheAskedVoice) {
  struct Case {
    std::string text, voice, want;
  };
  // A voice name alone can pick the language (Uncle_Fu turns English into cmn), yet Vivian does
  // not keep Chinese text in English. One Han character in English text keeps en-us. The Japanese
  // text comes out ja although it holds Han characters too. Malformed UTF-8 falls back to en-us.
  for (const auto& c : std::vector<Case>{
           {"Hello there", "", "en-us"},
           {"Hello there", "Uncle_Fu", "cmn"},
           {"今天天气很好", "Vivian", "cmn"},
           {"It says 好 once", "", "en-us"},
           {"こんにちは、元気ですか", "", "ja"},
           {"안녕하세요", "", "ko"},
           {"\xff\xfe broken UTF-8 \xe4\xbd", "", "en-us"},
       }) {
    EXPECT_EQ(audio::local_voice(c.text, c.voice), c.want) << c.text;
  }
}

TEST(AudioFormats, UpstreamAudioPathsSitBesideChatCompletions) {
  // A base without /v1 gets it added, and one ending in /v1/ keeps it without doubling the slash.
  // A full chat/completions URL has that last part replaced, keeping /api/v1.
  EXPECT_EQ(audio::upstream_audio_endpoint("http://h:1", "audio/speech"), "http://h:1/v1/audio/speech");
  EXPECT_EQ(audio::upstream_audio_endpoint("http://h:1/v1/", "audio/speech"), "http://h:1/v1/audio/speech");
  EXPECT_EQ(audio::upstream_audio_endpoint("https://h/api/v1/chat/completions", "audio/transcriptions"),
            "https://h/api/v1/audio/transcriptions");
}

TEST(AudioFormats, WavSizesAreSetOnlyInWellFormedWavs) {
  // 100 zero bytes wrapped by wav_16k_mono make the reference header and samples.
  std::string wav = audio::wav_16k_mono(std::string(100, '\0'));
  std::string broken = wav;
  // These bytes are overwritten with 0xff, and fix_wav_sizes must bring back exactly the bytes
  // wav_16k_mono wrote there.
  for (int i : {4, 5, 6, 7, 40, 41, 42, 43}) broken[i] = '\xff';
  audio::fix_wav_sizes(broken);
  EXPECT_EQ(broken, wav);
  // A chunk whose length is near 4 GiB ends the walk instead of stepping in place.
  std::string huge = wav.substr(0, 12) + "LIST" + std::string("\xf8\xff\xff\xff", 4) +
                     std::string(60, '\0');
  // The chunk length 0xfffffff8 plus its 8-byte chunk header is 2^32, which wraps to 0 in 32-bit
  // arithmetic. The call must return, and the string keeps its length.
  std::string walked = huge;
  audio::fix_wav_sizes(walked);
  EXPECT_EQ(walked.size(), huge.size());
  // With RIFX in place of RIFF nothing is touched, and the bytes come back unchanged.
  std::string not_wav = "RIFX" + wav.substr(4);
  std::string copy = not_wav;
  audio::fix_wav_sizes(copy);
  EXPECT_EQ(copy, not_wav);
}
