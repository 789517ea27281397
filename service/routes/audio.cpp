// Dictation and spoken replies: `transcribe` turns a recording into text and keeps
// nothing of it; `speech` speaks a text and stores the sound as media.
#include <fstream>

#include "contract/requests.gen.h"
#include "core/audio/audio.h"
#include "core/ids.h"
#include "core/repo/media.h"
#include "routes/area.h"

namespace morvex::service {

namespace {

audio::Upstream upstream_of(const App& app) {
  // Both audio calls reach the same upstream URL and key taken from the options.
  return {app.options.upstream_url, app.options.upstream_key};
}

std::string scratch_dir(const App& app) { return app.options.data_dir + "/audio-work"; }

std::string form_text(const httplib::Request& req, const char* name) {
  // The multipart lookup covers plain form fields too. A field that is absent reads as "".
  return req.has_file(name) ? req.get_file_value(name).content : "";
}

void transcribe(Ctx& c) {
  std::string recording, mime, language;
  // A recording arrives either as the multipart part "file" or as text in a JSON body.
  if (c.req.is_multipart_form_data()) {
    if (!c.req.has_file("file")) {
      return c.bad_request(FieldProblem{"file", "send the recording as the multipart part \"file\"",
                                        "请以 multipart 部分 \"file\" 发送录音"});
    }
    auto file = c.req.get_file_value("file");
    recording = file.content;
    mime = file.content_type;
    language = form_text(c.req, "language");
  } else {
    auto body = c.body();
    if (!body) return;
    // The text limit is twice the recording limit, leaving room for base64's growth.
    auto text = str_field(*body, "audio", audio::kMaxRecordingBytes * 2);
    language = opt_str(*body, "language", 35).value_or("");
    auto bytes = audio::recording_from_text(text, &mime);
    if (!bytes) {
      return c.bad_field("audio", "must be base64 or a data: URL of a recording",
                         "应为 base64 或录音的 data: URL");
    }
    recording = std::move(*bytes);
  }
  // This check covers the multipart path, where no limit was applied while reading.
  if (language.size() > 35) return c.bad_field("language", "is too long", "过长");
  std::string text =
      audio::transcribe(recording, mime, language, upstream_of(c.app), scratch_dir(c.app));
  c.reply({{"text", text}});
}

void speech(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  auto req = contract::SpeechRequest::from(*body);
  auto sound = audio::speak(req.input, req.voice.value_or(""), req.model.value_or(""),
                            upstream_of(c.app));
  // The media id doubles as the file name under media_dir.
  std::string id = new_id("m_") + random_hex(4);
  std::string path = c.app.media_dir + "/" + id;
  {
    // The scope closes the file before the record is written.
    std::ofstream out(path, std::ios::binary);
    out.write(sound.audio.data(), static_cast<std::streamsize>(sound.audio.size()));
    // The stream state reflects a failed open as well as a failed write.
    if (!out) return c.server_error("could not store the speech " + path);
  }
  if (!write_or_500(c, [&](Conn& conn) {
        repo::media::add(conn, {id, "speech", c.session->user_id, "speech.wav", sound.mime, id,
                                int64_t(sound.audio.size())});
        return true;
      })) {
    // When the record cannot be stored the file is deleted, so no sound is left without a record.
    std::filesystem::remove(path);
    return;
  }
  c.reply({{"ok", true}, {"audio", "/v1/media/" + id}});
}

void register_audio(RouteTable& t) {
  t.add("transcribe", "POST", "/v1/audio/transcriptions", Access::Session, transcribe);
  t.add("speech", "POST", "/v1/audio/speech", Access::Session, speech);
}

}  // namespace

MORVEX_ROUTE_AREA("audio", register_audio);

}  // namespace morvex::service
