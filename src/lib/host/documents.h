// The embedded document table: request path -> Brotli-compressed bytes, and
// how a request of the web view is answered from it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace morvex::host {

// One entry of the table. `key` is the path under the UI build without the
// leading slash ("index.html", "assets/index-CUzcnsVa.js").
struct EmbeddedDocument {
  std::string_view key;
  std::span<const uint8_t> brotli;
};

struct ServedDocument {
  std::string key;
  std::string bytes;
  std::string content_type;
};

class DocumentTable {
 public:
  explicit DocumentTable(std::span<const EmbeddedDocument> documents);

  // The table key that answers a request path: the path itself, then
  // path + ".html", then path + "/index.html", then "index.html". Empty or "/"
  // means "index.html". Percent-escapes in the path are decoded first.
  // nullopt only when the table has no "index.html".
  std::optional<std::string> resolve(std::string_view request_path) const;

  // Resolves, decompresses and picks the content type.
  Result<ServedDocument> serve(std::string_view request_path) const;

  size_t size() const { return documents_.size(); }

 private:
  const EmbeddedDocument* find(std::string_view key) const;
  std::span<const EmbeddedDocument> documents_;
};

Result<std::string> brotli_decompress(std::span<const uint8_t> compressed);

// Images and fonts are recognised from their bytes; everything else by the
// extension of the key; "application/octet-stream" when neither tells.
std::string content_type_for(std::string_view key, std::string_view bytes);

}  // namespace morvex::host
