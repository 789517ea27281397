// Signed calls to a routine's hook URL. Three formats, each an HMAC-SHA256 with the
// routine's signing secret, compared in constant time:
//  - "github":  X-Hub-Signature-256: sha256=<hex of HMAC(body)>
//  - "slack":   X-Slack-Request-Timestamp: <unix seconds>
//               X-Slack-Signature: v0=<hex of HMAC("v0:" + timestamp + ":" + body)>
//  - "generic": X-Morvex-Signature: t=<unix seconds>,sha256=<hex of HMAC(t + "." + body)>
// Formats with a timestamp refuse one more than five minutes away from now.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvex::service::schedule {

// A header's value by (case-insensitive) name, empty when absent.
using HeaderFn = std::function<std::string(const std::string&)>;

constexpr int64_t kHookWindowSeconds = 300;

// "sha256=<64 hex>" (or "v0=<64 hex>" with prefix "v0="): the 32 digest bytes.
std::optional<std::vector<unsigned char>> parse_prefixed_hex(std::string_view value,
                                                             std::string_view prefix);
// A Unix time in seconds: 1 to 12 digits.
std::optional<int64_t> parse_unix_seconds(std::string_view value);

struct GenericSignature {
  int64_t timestamp = 0;
  std::vector<unsigned char> digest;
};
// "t=<seconds>,sha256=<hex>" (parts in either order, spaces around them allowed).
std::optional<GenericSignature> parse_generic_header(std::string_view value);

// HMAC-SHA256 of data under key, as raw bytes and as lower-case hex.
std::vector<unsigned char> hmac_sha256(std::string_view key, std::string_view data);
std::string hex(const std::vector<unsigned char>& bytes);

// Whether the call carries a valid signature in `format`; when not, `why` says what
// is wrong (for the log only; the caller answers a plain 401).
bool verify_hook(const std::string& format, const std::string& secret, const HeaderFn& header,
                 std::string_view body, int64_t now_seconds, std::string* why = nullptr);

// The headers a sender puts on a call in `format` (for tests and the README's example).
std::vector<std::pair<std::string, std::string>> sign_hook(const std::string& format,
                                                            const std::string& secret,
                                                            std::string_view body,
                                                            int64_t now_seconds);

}  // namespace morvex::service::schedule
