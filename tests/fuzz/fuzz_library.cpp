// The library's readers of outside input: meeting transcripts, pasted templates, page
// documents, and sealed vault values (which must open only what was sealed).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/crypto.h"
#include "core/pages_rules.h"

using namespace morvex::service;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto notes = library::take_notes(text);
  if (notes.summary.size() > text.size() + 8) std::abort();
  auto tmpl = nlohmann::json::parse(text, nullptr, false);
  if (!tmpl.is_discarded()) {
    if (!library::check_template(tmpl)) library::template_fields(tmpl).dump();
  }
  library::public_page_html(text, text);

  static auto box = crypto::SecretBox::open("/tmp/morvex-fuzz-library.key");
  if (!box) std::abort();
  box->unseal(text, "entry");
  auto sealed = box->seal(text, "entry");
  if (box->unseal(sealed, "entry") != text) std::abort();
  if (box->unseal(sealed, "other")) std::abort();
  return 0;
}
