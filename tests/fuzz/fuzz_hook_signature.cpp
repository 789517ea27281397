// Signature headers of hook calls. Invariants:
//  - the header parsers never crash, and what they accept is well formed (32 digest
//    bytes; a timestamp of at most 12 digits);
//  - nothing built from the input passes verification under a secret it was not
//    signed with, while a signature made by sign_hook over the same body passes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/schedule/signature.h"

using namespace morvex::service::schedule;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto d = parse_prefixed_hex(input, "sha256=")) {
    if (d->size() != 32) std::abort();
  }
  if (auto t = parse_unix_seconds(input)) {
    if (*t < 0 || *t > 999999999999) std::abort();
  }
  if (auto g = parse_generic_header(input)) {
    if (g->digest.size() != 32) std::abort();
  }
  // Half the input as a header value, the rest as the body.
  std::string header(input.substr(0, size / 2));
  std::string body(input.substr(size / 2));
  const int64_t now = 1781000000;
  for (const char* format : {"github", "slack", "generic"}) {
    auto fake = [&](const std::string& name) {
      if (name == "X-Slack-Request-Timestamp") return std::to_string(now);
      return header;
    };
    if (verify_hook(format, "fuzz-secret-0123456789", fake, body, now)) std::abort();
    auto good = sign_hook(format, "fuzz-secret-0123456789", body, now);
    auto real = [&](const std::string& name) {
      for (auto& [k, v] : good) {
        if (k == name) return v;
      }
      return std::string();
    };
    if (!verify_hook(format, "fuzz-secret-0123456789", real, body, now)) std::abort();
  }
  return 0;
}
