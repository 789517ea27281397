// Uploads (multipart, stored in the data folder) and the media paths that serve them.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/ids.h"
#include "core/repo/media.h"
#include "core/repo/rooms.h"
#include "routes/area.h"
#include "routes/media.h"

namespace morvex::service {

namespace {

// Examples: 512 gives "512 B", 3000 gives "3 KB" (2.93 rounded), 1572864 gives "1.5 MB".
std::string size_label(int64_t n) {
  char buf[32];
  if (n < 1024)
    std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(n));
  else if (n < 1024 * 1024)
    std::snprintf(buf, sizeof buf, "%.0f KB", n / 1024.0);
  else
    std::snprintf(buf, sizeof buf, "%.1f MB", n / (1024.0 * 1024.0));
  return buf;
}

std::string kind_of(const std::string& mime) {
  // The prefix tests are case-sensitive, so "IMAGE/PNG" counts as a plain file.
  if (mime.rfind("image/", 0) == 0) return "image";
  if (mime == "application/pdf") return "pdf";
  return "file";
}

// Browsers send a file name in a multipart header with '"', CR and LF written as %22,
// %0D and %0A (HTML's form encoding); read them back, line breaks as spaces.
std::string form_filename(const std::string& sent) {
  std::string out;
  for (size_t i = 0; i < sent.size(); ++i) {
    // Only %22, %0D and %0A are decoded, in either letter case ("%0d" works too); anything else
    // such as "%41" is copied as is. A '%' with fewer than two characters after it is kept.
    if (sent[i] == '%' && i + 2 < sent.size()) {
      std::string code = sent.substr(i + 1, 2);
      for (auto& ch : code) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      if (code == "22") {
        out += '"';
        i += 2;
        continue;
      }
      if (code == "0D" || code == "0A") {
        out += ' ';
        i += 2;
        continue;
      }
    }
    out += sent[i];
  }
  return out;
}

}  // namespace

void upload_attachment(Ctx& c, const std::string& owner) {
  // Anything other than a multipart form with a part named "file" is refused with 400 before any
  // lookup or disk write.
  if (!c.req.is_multipart_form_data() || !c.req.has_file("file")) {
    return c.bad_request(FieldProblem{"file", "send a multipart form with one part \"file\"",
                                      "请以 multipart 表单发送一个名为 \"file\" 的部分"});
  }
  auto file = c.req.get_file_value("file");
  std::string name = file.filename.empty() ? "file" : form_filename(file.filename);
  // Keep only the last path component of what the client calls the file.
  if (auto slash = name.find_last_of("/\\"); slash != std::string::npos)
    name = name.substr(slash + 1);
  // A name left empty by the path stripping (for example "dir/") or longer than 255 bytes becomes
  // "file".
  if (name.empty() || name.size() > 255) name = "file";
  // The content type is taken as the client sent it. media decides later whether it may be served
  // under that type.
  std::string mime = file.content_type.empty() ? "application/octet-stream" : file.content_type;
  bool found = false;
  if (!read_or_500(c, [&](Conn& conn) {
        // The owner is checked before anything touches the disk. "room" looks in rooms, and any
        // other owner value looks up a bot.
        found = owner == "room" ? repo::rooms::find(conn, c.param("id")).has_value()
                                : store::bot(conn, c.param("id")).has_value();
      })) {
    return;
  }
  if (!found) return c.not_found(owner);
  // The stored file is named by the new id, never by the client's name, so the sent name cannot
  // choose the path.
  std::string id = new_id("m_") + random_hex(4);
  std::string path = c.app.media_dir + "/" + id;
  {
    // The inner block closes the file before its row is recorded.
    std::ofstream out(path, std::ios::binary);
    out.write(file.content.data(), static_cast<std::streamsize>(file.content.size()));
    if (!out) return c.server_error("could not store the file " + path);
  }
  if (!write_or_500(c, [&](Conn& conn) {
        repo::media::add(conn, {id, c.param("id"), c.session->user_id, name, mime, id,
                                int64_t(file.content.size())});
        return true;
      })) {
    // If the row cannot be written, the file is deleted so no unrecorded file stays in the media
    // folder.
    std::filesystem::remove(path);
    return;
  }
  // The returned url points at the media route below, which serves the file by this id.
  c.reply({{"attachment",
            {{"id", id},
             {"kind", kind_of(mime)},
             {"name", name},
             {"mime", mime},
             {"size", file.content.size()},
             {"sizeLabel", size_label(static_cast<int64_t>(file.content.size()))},
             {"url", "/v1/media/" + id}}}},
          201);
}

namespace {

void media(Ctx& c) {
  const std::string& id = c.param("mediaId");
  std::optional<repo::media::Stored> row;
  if (!read_or_500(c, [&](Conn& conn) { row = repo::media::find(conn, id); })) return;
  if (!row) return c.not_found("media");
  // The file on disk is found through the row's `file` column, not the request id directly.
  std::ifstream in(c.app.media_dir + "/" + row->file, std::ios::binary);
  // A row whose file is gone also answers 404.
  if (!in) return c.not_found("media");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string mime = row->mime;
  // Uploaded files are served from the app's own origin: only passive types keep
  // their type, and the sandbox header keeps any document from running script.
  bool passive = mime.rfind("image/", 0) == 0 || mime.rfind("audio/", 0) == 0 ||
                 mime.rfind("video/", 0) == 0 || mime == "application/pdf" || mime == "text/plain";
  // SVG starts with "image/" but can hold script, so it is sent as a download type instead.
  if (mime == "image/svg+xml") passive = false;
  c.res.set_header("X-Content-Type-Options", "nosniff");
  c.res.set_header("Content-Security-Policy", "sandbox; default-src 'none'");
  // The cache is private because the route requires a session.
  c.res.set_header("Cache-Control", "private, max-age=3600");
  c.res.set_content(ss.str(), passive ? mime : "application/octet-stream");
}

void register_media(RouteTable& t) {
  t.add("uploadAttachment", "POST", "/v1/bots/{id}/attachments", Access::Session,
        [](Ctx& c) { upload_attachment(c, "bot"); });
  t.add("media", "GET", "/v1/media/{mediaId}", Access::Session, media);
}

}  // namespace

MORVEX_ROUTE_AREA("media", register_media);

}  // namespace morvex::service
