/*
 * Checks the table of embedded, Brotli-compressed UI documents: how request paths map to keys,
 * which content type each served document gets, and how bad data fails. The fixture compresses
 * each text with compress() and pairs each key with its packed bytes in docs_. Each test builds a
 * DocumentTable from those entries. resolve() yields the chosen key, and serve() yields the
 * decompressed bytes with a type. content_type_for and brotli_decompress are also tested on their
 * own.
 */
#include "host/documents.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvex::host {
namespace {

// The buffer gets 64 bytes beyond the encoder's worst-case bound. BrotliEncoderCompress writes the
// real compressed length back into size, so the resize below trims the vector to exactly the
// stream.
std::vector<uint8_t> compress(const std::string& text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 64;
  std::vector<uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// The length 16 is given explicitly because the text holds zero bytes, and a plain literal would
// end at the first one.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
const std::string kWoff2 = "wOF2\x00\x01\x00\x00rest-of-font";

// A small table shaped like the UI build.
class DocumentTableTest : public ::testing::Test {
 protected:
  // docs_ is filled only after every add, pairing keys_[i] with packed_[i] by index.
  void SetUp() override {
    add("index.html", "<!doctype html><div id=root></div>");
    add("about.html", "<p>about</p>");
    add("docs/index.html", "<p>docs</p>");
    add("assets/index-CUzcnsVa.js", "console.log(1)");
    add("assets/index-B1.css", "body{}");
    add("assets/logo.png", kPng);
    add("assets/inter.woff2", kWoff2);
    add("assets/picture.dat", kPng);  // an image under a name that does not say so
    add("assets/icon.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
    add("manifest.json", "{}");
    add("assets/blob.xyz", "opaque");
    // 300 * 1024 bytes of 'x' plus "end" make 307203 bytes, more than one decoder buffer as the
    // serve test needs.
    add("assets/big.js", std::string(300 * 1024, 'x') + "end");
    for (size_t i = 0; i < keys_.size(); ++i) {
      docs_.push_back(EmbeddedDocument{keys_[i], packed_[i]});
    }
  }
  // The key and its packed text go in at the same index, which SetUp relies on when pairing them.
  void add(std::string key, const std::string& text) {
    keys_.push_back(std::move(key));
    packed_.push_back(compress(text));
  }

  // These are fixture members, so they live as long as docs_ and any table a test builds from it.
  std::vector<std::string> keys_;
  std::vector<std::vector<uint8_t>> packed_;
  std::vector<EmbeddedDocument> docs_;
};

// The cases expect the leading slash to be dropped and escapes decoded. A key, key + ".html" or
// key + "/index.html" is then found; otherwise the entry document is used. For example "/docs" has
// no "docs" or "docs.html" key but has "docs/index.html".
TEST_F(DocumentTableTest, RequestPathsResolveWithFallbacks) {
  DocumentTable table(docs_);
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"", "index.html"},
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/assets/index-CUzcnsVa.js", "assets/index-CUzcnsVa.js"},
      {"/about", "about.html"},             // key + ".html"
      {"/docs", "docs/index.html"},         // key + "/index.html"
      {"/settings/profile", "index.html"},  // an app route: the entry document
      {"/assets/missing.js", "index.html"},
      {"/assets/index%2DCUzcnsVa.js", "assets/index-CUzcnsVa.js"},  // escapes decoded
      {"/Index.html", "index.html"},  // keys are case-sensitive; falls back
  };
  for (const auto& c : cases) {
    auto key = table.resolve(c.path);
    // ASSERT stops the case before *key is read on an empty result.
    ASSERT_TRUE(key) << c.path;
    EXPECT_EQ(*key, c.key) << c.path;
  }
}

// Unknown routes are served as index.html and so get text/html. picture.dat shows the type can
// come from the bytes when the name gives none.
TEST_F(DocumentTableTest, ServesDecompressedBytesWithContentType) {
  DocumentTable table(docs_);
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/", "text/html"},
      {"/no/such/route", "text/html"},
      {"/assets/index-CUzcnsVa.js", "text/javascript"},
      {"/assets/index-B1.css", "text/css"},
      {"/assets/logo.png", "image/png"},
      {"/assets/inter.woff2", "font/woff2"},
      {"/assets/picture.dat", "image/png"},  // recognised from the bytes
      {"/assets/icon.svg", "image/svg+xml"},
      {"/manifest.json", "application/json"},
      {"/assets/blob.xyz", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    auto doc = table.serve(c.path);
    ASSERT_TRUE(doc) << c.path << ": " << doc.error();
    EXPECT_EQ(doc->content_type, c.type) << c.path;
  }
  // The exact original text coming back proves a full decompression round trip.
  auto script = table.serve("/assets/index-CUzcnsVa.js");
  EXPECT_EQ(script->bytes, "console.log(1)");
  auto big = table.serve("/assets/big.js");  // larger than one decoder buffer
  ASSERT_TRUE(big);
  // 307203 bytes, and the tail check shows nothing was lost after the first buffer.
  EXPECT_EQ(big->bytes.size(), 300 * 1024 + 3);
  EXPECT_EQ(big->bytes.substr(big->bytes.size() - 3), "end");
}

// Known signatures decide the type even under a meaningless name. Extensions are matched
// regardless of case, and text with neither a signature nor a known extension is
// application/octet-stream.
TEST(ContentType, SniffsFontsAndImagesAndFallsBackToExtension) {
  EXPECT_EQ(content_type_for("a.bin", std::string("wOFF....", 8)), "font/woff");
  EXPECT_EQ(content_type_for("a.bin", std::string("\0\1\0\0....", 8)), "font/ttf");
  EXPECT_EQ(content_type_for("a.bin", "OTTO...."), "font/otf");
  EXPECT_EQ(content_type_for("a", std::string("\xff\xd8\xff\xe0", 4)), "image/jpeg");
  EXPECT_EQ(content_type_for("a", "GIF89a.."), "image/gif");
  EXPECT_EQ(content_type_for("a", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)), "image/webp");
  EXPECT_EQ(content_type_for("assets/A.JS", "x"), "text/javascript");  // extension case
  EXPECT_EQ(content_type_for("notes", "plain words"), "application/octet-stream");
  EXPECT_EQ(content_type_for("data.json", "true"), "application/json");
}

// These bytes are not a stream the decoder accepts, so serving the only document must fail.
TEST(DocumentTableErrors, CorruptDataAndMissingEntryDocumentAreErrors) {
  const std::vector<uint8_t> garbage = {0xff, 0xff, 0xff, 0x00, 0x12};
  std::vector<EmbeddedDocument> docs = {{"index.html", garbage}};
  DocumentTable table(docs);
  auto doc = table.serve("/");
  ASSERT_FALSE(doc);
  // The error text names the key whose data failed.
  EXPECT_NE(doc.error().find("index.html"), std::string::npos);

  auto packed = compress("console.log(2)");
  std::vector<EmbeddedDocument> no_index = {{"app.js", packed}};
  DocumentTable without_entry(no_index);
  // With no index.html there is nothing to fall back to, so an unknown path resolves to nothing
  // and serve fails, while an existing key is still served.
  EXPECT_FALSE(without_entry.resolve("/elsewhere"));
  EXPECT_FALSE(without_entry.serve("/elsewhere"));
  EXPECT_TRUE(without_entry.serve("/app.js"));

  // Halving the compressed stream must make brotli_decompress fail rather than return partial
  // text.
  std::vector<uint8_t> truncated = compress(std::string(5000, 'a') + "tail");
  truncated.resize(truncated.size() / 2);
  EXPECT_FALSE(brotli_decompress(truncated));
}

}  // namespace
}  // namespace morvex::host
