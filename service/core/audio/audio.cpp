/*
 * Turns recordings into text and text into speech. An OpenAI-style upstream is tried first and the
 * programs on this machine are the fallback. Upstream calls go through post_upstream, which
 * remembers endpoints that answered 404, 405 or 501 so that they are never asked again. Any other
 * upstream failure just falls through to the local engines. A local transcription validates the
 * upload, writes it into a Scratch folder, decodes it to 16 kHz mono PCM with GStreamer and runs
 * PocketSphinx on a WAV made from that PCM. Problems with the user's input are thrown as HttpError
 * through refuse; a failure of a local engine is thrown as runtime_error.
 */
#include "core/audio/audio.h"

#include <curl/curl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/text.h"
#include "core/audio/formats.h"
#include "core/audio/process.h"
#include "core/router.h"
#include "core/upstream.h"

namespace morvex::service::audio {

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// The acoustic model of pocketsphinx-en-us (also the recogniser's built-in default).
constexpr const char* kModelDir = "/usr/share/pocketsphinx/model/en-us/en-us";
// Decoding as a whole gets a minute, with a separate stall limit below.
constexpr int kDecodeTimeoutMs = 60000;
// A decoder that has written nothing for this long is stuck, not slow.
constexpr int kDecodeStallMs = 10000;
// Recognition may take up to five minutes; speech synthesis gets one minute.
constexpr int kRecogniseTimeoutMs = 300000;
constexpr int kSpeakTimeoutMs = 60000;

[[noreturn]] void refuse(int status, const std::string& code, const std::string& en,
                         const std::string& zh, json extra = json::object()) {
  throw HttpError(status, code, en, zh, std::move(extra));
}

// A folder of its own for one request's work files; removed with everything in it.
class Scratch {
 public:
  // mkdtemp replaces the XXXXXX in the template in place, which gives each request a folder no
  // other request shares. A failure throws, so a Scratch that exists always has a folder.
  explicit Scratch(const std::string& root) {
    std::error_code ec;
    fs::create_directories(root, ec);
    std::string tmpl = root + "/job-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a work folder in " + root);
    dir_ = tmpl;
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  // Errors from the removal are swallowed so the destructor never throws while a refusal is
  // unwinding the stack.
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(dir_ + "/" + name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Reports a failed open or a short write as an exception, so no engine is ever run on a
    // half-written file.
    if (!out) throw std::runtime_error("cannot write " + dir_ + "/" + name);
  }

 private:
  std::string dir_;
};

// Keeps error text short enough for a reply: the first line, cut to 200 bytes.
std::string first_line(const std::string& text) {
  std::string s = text.substr(0, text.find('\n'));
  if (s.size() > 200) s = s.substr(0, 200);
  return s;
}

// ---- upstream ----

void curl_once() {
  static std::once_flag once;
  // Global libcurl setup runs once per process, whichever request reaches it first.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t collect(char* data, size_t size, size_t n, void* user) {
  auto* out = static_cast<std::string*>(user);
  // Returning less than was offered makes libcurl abort the transfer, so a body over 64 MiB ends
  // as an unreached answer. The check comes before the append, so the body can pass that size by
  // one chunk.
  if (out->size() > 64 * 1024 * 1024) return 0;
  out->append(data, size * n);
  return size * n;
}

size_t header_line(char* data, size_t size, size_t n, void* user) {
  std::string line(data, size * n);
  auto* type = static_cast<std::string*>(user);
  // The 13 is the length of "content-type:". The trimmed value is kept, and a later Content-Type
  // header replaces an earlier one.
  if (line.size() > 13 && strncasecmp(line.c_str(), "content-type:", 13) == 0)
    *type = trim(line.substr(13));
  return size * n;
}

struct UpstreamAnswer {
  bool reached = false;
  long status = 0;
  std::string body, type;
};

// Paths the upstream turned out not to have (404, 405, 501): asked no more.
std::mutex g_missing_mu;
// Only ever grows: an endpoint stays listed for the life of the process.
std::vector<std::string> g_missing;

bool known_missing(const std::string& endpoint) {
  std::lock_guard lock(g_missing_mu);
  return std::find(g_missing.begin(), g_missing.end(), endpoint) != g_missing.end();
}

UpstreamAnswer post_upstream(const std::string& endpoint, const std::string& key,
                             const std::function<void(CURL*, curl_slist*&)>& setup) {
  curl_once();
  UpstreamAnswer a;
  // When no handle can be made, the answer stays unreached, which every caller treats as "no
  // upstream" and answers locally.
  CURL* h = curl_easy_init();
  if (!h) return a;
  curl_slist* headers = nullptr;
  if (!key.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + key).c_str());
  // Runs before CURLOPT_HTTPHEADER is set, so headers that setup appends are sent too.
  setup(h, headers);
  curl_easy_setopt(h, CURLOPT_URL, endpoint.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &a.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &a.type);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 120000L);
  // No signals are used for timeouts, which libcurl needs when several threads make requests.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  if (curl_easy_perform(h) == CURLE_OK) {
    a.reached = true;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a.status);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  // Only these statuses mark the path as absent. Other failures, such as 500 or a timeout, are
  // tried again on the next request.
  if (a.reached && (a.status == 404 || a.status == 405 || a.status == 501)) {
    std::lock_guard lock(g_missing_mu);
    g_missing.push_back(endpoint);
  }
  return a;
}

std::optional<std::string> upstream_transcribe(const Upstream& up, const std::string& recording,
                                               const std::string& mime,
                                               const std::string& language) {
  std::string endpoint = upstream_audio_endpoint(up.url, "audio/transcriptions");
  if (up.url.empty() || known_missing(endpoint)) return std::nullopt;
  curl_mime* form = nullptr;
  // The form is made inside setup because it needs the handle. It is freed only after the
  // transfer, since the request still uses it until then.
  auto a = post_upstream(endpoint, up.key, [&](CURL* h, curl_slist*&) {
    form = curl_mime_init(h);
    curl_mimepart* file = curl_mime_addpart(form);
    curl_mime_name(file, "file");
    curl_mime_data(file, recording.data(), recording.size());
    // The file name's extension follows the MIME type: anything containing "mp4" is sent as .m4a
    // and everything else as .webm.
    curl_mime_filename(file, mime.find("mp4") != std::string::npos ? "speech.m4a" : "speech.webm");
    curl_mime_type(file, mime.empty() ? "application/octet-stream" : mime.c_str());
    curl_mimepart* model = curl_mime_addpart(form);
    curl_mime_name(model, "model");
    curl_mime_data(model, "whisper-1", CURL_ZERO_TERMINATED);
    if (!language.empty()) {
      curl_mimepart* lang = curl_mime_addpart(form);
      curl_mime_name(lang, "language");
      curl_mime_data(lang, language.c_str(), CURL_ZERO_TERMINATED);
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, form);
  });
  curl_mime_free(form);
  // A non-2xx reply, or a reply without a string "text", returns nothing, so transcribe falls back
  // to the local engines.
  if (!a.reached || a.status < 200 || a.status >= 300) return std::nullopt;
  json reply = json::parse(a.body, nullptr, false);
  if (!reply.is_object() || !reply.contains("text") || !reply["text"].is_string())
    return std::nullopt;
  return reply["text"].get<std::string>();
}

std::optional<Speech> upstream_speak(const Upstream& up, const std::string& text,
                                     const std::string& voice, const std::string& model) {
  std::string endpoint = upstream_audio_endpoint(up.url, "audio/speech");
  if (up.url.empty() || known_missing(endpoint)) return std::nullopt;
  // Fills in the voice "alloy" and the model "tts-1" when none was asked for, and always asks for
  // WAV. The replace handler turns invalid UTF-8 in the text into a replacement character instead
  // of throwing.
  std::string body = json{{"input", text},
                          {"voice", voice.empty() ? "alloy" : voice},
                          {"model", model.empty() ? "tts-1" : model},
                          {"response_format", "wav"}}
                         .dump(-1, ' ', false, json::error_handler_t::replace);
  auto a = post_upstream(endpoint, up.key, [&](CURL* h, curl_slist*& headers) {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  });
  if (!a.reached || a.status < 200 || a.status >= 300 || a.body.empty()) return std::nullopt;
  // A body is accepted as audio when its Content-Type says so or its bytes look like a known
  // container.
  if (!a.type.starts_with("audio/") && sniff_container(a.body).empty()) return std::nullopt;
  // For example, "audio/mpeg; charset=x" becomes "audio/mpeg".
  std::string mime = a.type.starts_with("audio/") ? a.type.substr(0, a.type.find(';')) : "audio/wav";
  return Speech{a.body, mime};
}

// ---- local engines ----

// 16 kHz mono 16-bit samples of a recording, or a 400/413 naming what is wrong.
std::string decode_to_pcm(const Scratch& work) {
  // The pipeline names only a file inside the work folder, so no path from outside
  // reaches the decoder's pipeline text.
  const size_t limit = static_cast<size_t>(kMaxRecordingSeconds) * 32000;
  // The limit is 600 s × 32000 bytes per second (16 kHz × 2 bytes) = 19,200,000 bytes. The output
  // is capped one byte above it, so that an over-long recording shows up as output larger than the
  // limit.
  auto decode = [&](bool as_stream) {
    std::vector<std::string> argv = {"gst-launch-1.0", "-q", "filesrc", "location=recording", "!"};
    if (as_stream) argv.insert(argv.end(), {"queue", "!"});
    argv.insert(argv.end(), {"decodebin", "!", "audioconvert", "!", "audioresample", "!",
                             "audio/x-raw,format=S16LE,rate=16000,channels=1", "!", "fdsink",
                             "fd=1"});
    return run_program(argv, "", kDecodeTimeoutMs, limit + 1, work.dir(), kDecodeStallMs);
  };
  // Reading the file directly, decodebin now and then stalls on a damaged WebM with no
  // error at all (about one run in a hundred); reading it as a stream through a queue
  // it does not, but then it stalls on some short, sound files. So the direct read goes
  // first, and a decoder that goes quiet is tried once more reading the stream.
  auto r = decode(false);
  // Only a stall gets the second try, and its result replaces the first one entirely.
  if (r.stalled) r = decode(true);
  if (!r.started) throw std::runtime_error("gst-launch-1.0 could not be started");
  // Length is checked first, so an over-long recording gets 413 even if the decoder also timed out
  // or failed.
  if (r.out.size() > limit) {
    refuse(413, "recording_too_long",
           "The recording is longer than " + std::to_string(kMaxRecordingSeconds / 60) +
               " minutes; dictate in shorter parts.",
           "录音超过 " + std::to_string(kMaxRecordingSeconds / 60) + " 分钟，请分段听写。");
  }
  if (r.timed_out) {
    refuse(400, "bad_request", "`file` took too long to decode; it may be damaged.",
           "字段 `file` 解码超时，文件可能已损坏。", {{"field", "file"}});
  }
  if (r.exit_code != 0) {
    std::string why = first_line(trim(r.err));
    refuse(400, "bad_request",
           "`file` could not be decoded as audio" + (why.empty() ? "" : ": " + why),
           "字段 `file` 无法解码为音频", {{"field", "file"}});
  }
  return r.out;
}

// Writes the PCM inside a 44-byte WAV header and has PocketSphinx read it from the work folder,
// with its log discarded and its output capped at 1 MiB.
std::string recognise(const Scratch& work, const std::string& pcm) {
  work.write("speech.wav", wav_16k_mono(pcm));
  std::vector<std::string> argv = {"pocketsphinx_continuous", "-infile", "speech.wav",
                                   "-logfn", "/dev/null", "-hmm", std::string(kModelDir)};
  auto r = run_program(argv, "", kRecogniseTimeoutMs, 1 << 20, work.dir());
  if (!r.ok()) {
    throw std::runtime_error("pocketsphinx_continuous failed (" +
                             std::to_string(r.exit_code) + "): " + first_line(r.err));
  }
  // One line per utterance.
  std::string text;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t end = r.out.find('\n', start);
    if (end == std::string::npos) end = r.out.size();
    std::string line = trim(r.out.substr(start, end - start));
    // Non-empty lines are joined with single spaces: "hello\n\nworld\n" gives "hello world".
    if (!line.empty()) text += (text.empty() ? "" : " ") + line;
    start = end + 1;
  }
  return text;
}

// An empty code means "any" and passes. Otherwise only the first two characters count, without
// regard to case: "EN-gb" passes and "zh" does not.
bool english(const std::string& language) {
  if (language.empty()) return true;
  std::string l = language.substr(0, 2);
  for (auto& ch : l) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return l == "en";
}

}  // namespace

const Engines& local_engines() {
  // Found once, on the first call, and held for the life of the process; a program installed later
  // is not noticed.
  static const Engines engines = [] {
    Engines e;
    e.decode = !find_program("gst-launch-1.0").empty();
    // Recognition also needs the model's mdef file on disk, not just the program.
    e.recognise = !find_program("pocketsphinx_continuous").empty() &&
                  fs::exists(std::string(kModelDir) + "/mdef");
    e.speak = !find_program("espeak-ng").empty();
    return e;
  }();
  return engines;
}

// Works from the chat endpoint, dropping a trailing "/chat/completions". For example,
// ".../v1/chat/completions" with "audio/speech" gives ".../v1/audio/speech"; any other chat
// endpoint just gets "/" and the path appended.
std::string upstream_audio_endpoint(const std::string& url, const std::string& path) {
  std::string chat = completions_endpoint(url);
  const std::string tail = "/chat/completions";
  if (chat.size() >= tail.size() && chat.compare(chat.size() - tail.size(), tail.size(), tail) == 0)
    return chat.substr(0, chat.size() - tail.size()) + "/" + path;
  return chat + "/" + path;
}

bool can_transcribe(const Upstream& up) {
  // The upstream is not probed: a configured URL counts until one of its replies marks the path as
  // missing.
  return local_engines().local_transcribe() ||
         (!up.url.empty() && !known_missing(upstream_audio_endpoint(up.url, "audio/transcriptions")));
}

bool can_speak(const Upstream& up) {
  return local_engines().speak ||
         (!up.url.empty() && !known_missing(upstream_audio_endpoint(up.url, "audio/speech")));
}

std::string transcribe(const std::string& recording, const std::string& mime,
                       const std::string& language, const Upstream& up,
                       const std::string& scratch) {
  // A recorder stopped at once may already have written its header, and no sound.
  if (recording.size() < kMinRecordingBytes || header_only_webm(recording)) {
    refuse(400, "recording_too_short", "Recording too short", "录音太短", {{"field", "file"}});
  }
  // The 8 MiB limit is shown to the user in whole MB.
  if (recording.size() > kMaxRecordingBytes) {
    refuse(413, "recording_too_large",
           "The recording is larger than " + std::to_string(kMaxRecordingBytes / (1024 * 1024)) +
               " MB; dictate in shorter parts.",
           "录音超过 " + std::to_string(kMaxRecordingBytes / (1024 * 1024)) + " MB，请分段听写。",
           {{"field", "file"}});
  }
  if (sniff_container(recording).empty()) {
    refuse(400, "bad_request",
           "`file` is not an audio recording (expected WebM, Ogg, MP4/AAC, WAV, MP3 or FLAC)",
           "字段 `file` 不是音频录音（应为 WebM、Ogg、MP4/AAC、WAV、MP3 或 FLAC）",
           {{"field", "file"}});
  }
  // Any upstream failure falls back silently, so the language check below applies only to local
  // transcription.
  if (auto text = upstream_transcribe(up, recording, mime, language)) return trim(*text);
  const Engines& e = local_engines();
  if (!e.local_transcribe()) {
    refuse(503, "transcription_unavailable",
           "Transcription is not available: install gstreamer1.0-tools, pocketsphinx and "
           "pocketsphinx-en-us, or connect an upstream that transcribes.",
           "语音转写不可用：请安装 gstreamer1.0-tools、pocketsphinx 和 pocketsphinx-en-us，"
           "或连接支持转写的上游服务。");
  }
  if (!english(language)) {
    refuse(400, "bad_request",
           "`language` " + language + " is not available here: this machine transcribes English only",
           "字段 `language` 不可用：本机只能转写英语", {{"field", "language"}});
  }
  Scratch work(scratch);
  work.write("recording", recording);
  std::string pcm = decode_to_pcm(work);
  // 3200 bytes is 0.1 s at 32000 bytes per second; anything shorter is answered with an empty text
  // instead of running the recogniser.
  if (pcm.size() < 3200) return "";  // under 0.1 s of sound
  return recognise(work, pcm);
}

Speech speak(const std::string& text, const std::string& voice, const std::string& model,
             const Upstream& up) {
  if (trim(text).empty()) {
    refuse(400, "bad_request", "`input` is required", "缺少字段 `input`", {{"field", "input"}});
  }
  // code_points stops after kMaxSpeechChars + 1 code points, so a very long text is never decoded
  // in full. Length is counted in code points, not bytes.
  if (code_points(text, kMaxSpeechChars + 1).size() > kMaxSpeechChars) {
    refuse(400, "bad_request",
           "`input` is longer than " + std::to_string(kMaxSpeechChars) + " characters",
           "字段 `input` 超过 " + std::to_string(kMaxSpeechChars) + " 个字符",
           {{"field", "input"}});
  }
  if (auto s = upstream_speak(up, text, voice, model)) return *s;
  if (!local_engines().speak) {
    refuse(503, "speech_unavailable",
           "Speech is not available: install espeak-ng, or connect an upstream that speaks.",
           "语音合成不可用：请安装 espeak-ng，或连接支持语音合成的上游服务。");
  }
  // The text goes in on standard input (UTF-8, no markup), the WAV comes out on
  // standard output: nothing the user wrote becomes an argument.
  std::vector<std::string> argv = {"espeak-ng", "-b", "1", "-v", local_voice(text, voice),
                                   "--stdout"};
  // The output may be up to 256 MiB, and the text goes in on standard input.
  auto r = run_program(argv, text, kSpeakTimeoutMs, 256 * 1024 * 1024);
  if (!r.ok() || sniff_container(r.out) != "wav") {
    throw std::runtime_error("espeak-ng failed (" + std::to_string(r.exit_code) +
                             "): " + first_line(r.err));
  }
  // The header's sizes are rewritten to match the bytes that actually arrived, since a WAV written
  // to a pipe has sizes that cannot be filled in after it is written.
  fix_wav_sizes(r.out);
  return Speech{r.out, "audio/wav"};
}

}  // namespace morvex::service::audio
