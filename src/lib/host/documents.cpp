/*
 * Answers web-view requests from a table of Brotli-compressed documents built into the program.
 * serve maps the request path to a table key with resolve, inflates that entry with
 * brotli_decompress and labels it with content_type_for, which trusts leading bytes before the
 * file extension. The table only views the entries through a span, so the array passed in must
 * outlive it.
 */
#include "host/documents.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace morvex::host {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%41" -> "A"; a '%' that does not start a valid escape stays as it is.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    // Both characters after '%' must be hex digits; otherwise the '%' is copied as it is. "a%zzb"
    // stays unchanged, while "a%41b" becomes "aAb".
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]);
      int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

bool starts_with_bytes(std::string_view bytes, size_t offset, std::string_view magic) {
  // The size check comes first, so substr never starts past the end and short input simply does
  // not match.
  return bytes.size() >= offset + magic.size() && bytes.substr(offset, magic.size()) == magic;
}

using namespace std::string_view_literals;

// Images and fonts, told apart by their leading bytes.
std::optional<std::string_view> sniff(std::string_view b) {
  // Some formats are matched at an offset rather than at the start; the first test that matches
  // wins.
  if (starts_with_bytes(b, 0, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with_bytes(b, 0, "\xff\xd8\xff"sv)) return "image/jpeg";
  if (starts_with_bytes(b, 0, "GIF87a"sv) || starts_with_bytes(b, 0, "GIF89a"sv))
    return "image/gif";
  if (starts_with_bytes(b, 0, "RIFF"sv) && starts_with_bytes(b, 8, "WEBP"sv)) return "image/webp";
  if (starts_with_bytes(b, 4, "ftypavif"sv)) return "image/avif";
  if (starts_with_bytes(b, 0, "\x00\x00\x01\x00"sv)) return "image/x-icon";
  if (starts_with_bytes(b, 0, "wOF2"sv)) return "font/woff2";
  if (starts_with_bytes(b, 0, "wOFF"sv)) return "font/woff";
  if (starts_with_bytes(b, 0, "\x00\x01\x00\x00"sv)) return "font/ttf";
  if (starts_with_bytes(b, 0, "OTTO"sv)) return "font/otf";
  if (starts_with_bytes(b, 0, "ttcf"sv)) return "font/collection";
  return std::nullopt;
}

struct ExtensionType {
  std::string_view extension;
  std::string_view type;
};

// Consulted only when sniffing finds nothing. The first entry equal to the lower-cased extension
// wins.
constexpr std::array kExtensionTypes{
    ExtensionType{"html", "text/html"},
    ExtensionType{"htm", "text/html"},
    ExtensionType{"js", "text/javascript"},
    ExtensionType{"mjs", "text/javascript"},
    ExtensionType{"css", "text/css"},
    ExtensionType{"json", "application/json"},
    ExtensionType{"map", "application/json"},
    ExtensionType{"webmanifest", "application/manifest+json"},
    ExtensionType{"svg", "image/svg+xml"},
    ExtensionType{"txt", "text/plain"},
    ExtensionType{"md", "text/markdown"},
    ExtensionType{"xml", "application/xml"},
    ExtensionType{"wasm", "application/wasm"},
    ExtensionType{"png", "image/png"},
    ExtensionType{"jpg", "image/jpeg"},
    ExtensionType{"jpeg", "image/jpeg"},
    ExtensionType{"gif", "image/gif"},
    ExtensionType{"webp", "image/webp"},
    ExtensionType{"ico", "image/x-icon"},
    ExtensionType{"woff2", "font/woff2"},
    ExtensionType{"woff", "font/woff"},
    ExtensionType{"ttf", "font/ttf"},
    ExtensionType{"otf", "font/otf"},
    ExtensionType{"mp3", "audio/mpeg"},
    ExtensionType{"wav", "audio/wav"},
    ExtensionType{"mp4", "video/mp4"},
};

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

DocumentTable::DocumentTable(std::span<const EmbeddedDocument> documents) : documents_(documents) {}

const EmbeddedDocument* DocumentTable::find(std::string_view key) const {
  for (const auto& doc : documents_) {
    if (doc.key == key) return &doc;
  }
  return nullptr;
}

std::optional<std::string> DocumentTable::resolve(std::string_view request_path) const {
  std::string key = percent_decode(request_path);
  // One leading slash is removed, and an empty key becomes "index.html", so "/" and "" both
  // resolve to it.
  if (!key.empty() && key.front() == '/') key.erase(0, 1);
  if (key.empty()) key = "index.html";
  // For "/about" the candidates are "about", "about.html" and "about/index.html". When none
  // exists, any path falls back to "index.html", so unknown paths get the page rather than an
  // error.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if (find(candidate)) return candidate;
  }
  if (find("index.html")) return std::string("index.html");
  return std::nullopt;
}

Result<ServedDocument> DocumentTable::serve(std::string_view request_path) const {
  auto key = resolve(request_path);
  if (!key) return fail("the document table has no index.html");
  // find cannot return null here, because resolve only returns keys that find located.
  auto bytes = brotli_decompress(find(*key)->brotli);
  if (!bytes) return fail("document " + *key + ": " + bytes.error());
  ServedDocument doc{*key, std::move(bytes).value(), ""};
  doc.content_type = content_type_for(doc.key, doc.bytes);
  return doc;
}

Result<std::string> brotli_decompress(std::span<const uint8_t> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return fail("out of memory");
  std::string out;
  const uint8_t* next_in = compressed.data();
  size_t avail_in = compressed.size();
  std::array<uint8_t, 64 * 1024> buffer;
  BrotliDecoderResult r;
  // All input is supplied at once; each pass drains up to 64 KiB of output, and the loop repeats
  // while the decoder reports its output space ran out.
  do {
    uint8_t* next_out = buffer.data();
    size_t avail_out = buffer.size();
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  std::string error;
  // With the whole input supplied, needing more input means the data ends early, and success with
  // input left over means extra bytes follow the stream.
  if (r == BROTLI_DECODER_RESULT_ERROR) {
    error = std::string("corrupt Brotli data: ") +
            BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state));
  } else if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
    error = "truncated Brotli data";
  } else if (avail_in != 0) {
    error = "trailing bytes after Brotli data";
  }
  // The decoder is released on every path after creation, before either the error or the text is
  // returned.
  BrotliDecoderDestroyInstance(state);
  if (!error.empty()) return fail(error);
  return out;
}

std::string content_type_for(std::string_view key, std::string_view bytes) {
  // Bytes win over the name: a key ending in ".png" whose bytes pass the JPEG test is served as
  // "image/jpeg".
  if (auto sniffed = sniff(bytes)) return std::string(*sniffed);
  // Only the last path segment is searched for a dot, so "assets.v2/readme" has no extension.
  // "Logo.SVG" gives "image/svg+xml", while "x.tar.gz" yields the unlisted "gz" and falls to the
  // default.
  size_t slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext = lower(name.substr(dot + 1));
    for (const auto& entry : kExtensionTypes) {
      if (entry.extension == ext) return std::string(entry.type);
    }
  }
  return "application/octet-stream";
}

}  // namespace morvex::host
