/*
 * Parses and checks signed hook calls in three header formats, and builds the same headers for a
 * sender. verify_hook chooses the format by name, and any name other than "github" or "slack" is
 * handled as the generic format. It reads headers through the caller's lookup and parses them with
 * parse_prefixed_hex, parse_unix_seconds or parse_generic_header. It then recomputes hmac_sha256
 * over the format's base string and compares the digests in constant time. sign_hook builds those
 * same base strings, so its headers pass verify_hook for the same non-empty secret and body at a
 * time within the window.
 */
#include "core/schedule/signature.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>

namespace morvex::service::schedule {

namespace {

// Value of one hex digit in either case; -1 for any other character, which makes the caller refuse
// the whole value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strips only spaces and tabs from both ends; other whitespace such as a newline stays in the
// value.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool same_digest(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  // Equal only when both have the same non-empty length; CRYPTO_memcmp takes the same time
  // wherever the first differing byte sits, and an empty digest never matches.
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Records the reason only when the caller asked for one, and always returns false, so checks can
// end in `return ok || fail(why, ...)`.
bool fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

// Accepts a timestamp up to kHookWindowSeconds on either side of now: with now = 1000, ts 700
// through 1300 pass, while 699 and 1301 do not.
bool fresh(int64_t ts, int64_t now) { return std::llabs(now - ts) <= kHookWindowSeconds; }

}  // namespace

std::optional<std::vector<unsigned char>> parse_prefixed_hex(std::string_view value,
                                                             std::string_view prefix) {
  value = trim(value);
  // The prefix is matched case-sensitively right after trimming, so "SHA256=" is refused.
  if (value.substr(0, prefix.size()) != prefix) return std::nullopt;
  value.remove_prefix(prefix.size());
  // Exactly 64 hex characters, the 32 bytes of a SHA-256 digest; a longer or shorter value is
  // refused, not cut.
  if (value.size() != 64) return std::nullopt;
  std::vector<unsigned char> out(32);
  for (size_t i = 0; i < 32; ++i) {
    int hi = hex_value(value[2 * i]), lo = hex_value(value[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // High nibble first: "a5" gives 10 * 16 + 5 = 165.
    out[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return out;
}

std::optional<int64_t> parse_unix_seconds(std::string_view value) {
  value = trim(value);
  // At most 12 digits keeps v below 10^12, well inside int64_t; signs, inner spaces and an empty
  // value are refused.
  if (value.empty() || value.size() > 12) return std::nullopt;
  int64_t v = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::optional<GenericSignature> parse_generic_header(std::string_view value) {
  if (value.size() > 400) return std::nullopt;
  std::optional<int64_t> ts;
  std::optional<std::vector<unsigned char>> digest;
  // Splits on commas, and each part must be t= or sha256=, each at most once, in any order.
  // Example: " sha256=<64 hex> , t=42" yields timestamp 42 and the digest. An empty part, as from
  // ",," or a leading comma, counts as an unknown part and refuses the header.
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view part = trim(value.substr(0, comma));
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    if (part.substr(0, 2) == "t=") {
      if (ts) return std::nullopt;
      ts = parse_unix_seconds(part.substr(2));
      if (!ts) return std::nullopt;
    } else if (part.substr(0, 7) == "sha256=") {
      if (digest) return std::nullopt;
      // The whole part goes in with its prefix, which parse_prefixed_hex checks and strips again.
      digest = parse_prefixed_hex(part, "sha256=");
      if (!digest) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  // Both parts are required; either one alone is refused.
  if (!ts || !digest) return std::nullopt;
  return GenericSignature{*ts, *digest};
}

std::vector<unsigned char> hmac_sha256(std::string_view key, std::string_view data) {
  // Sized for the largest digest OpenSSL can write, then cut to the length HMAC reports, which is
  // 32 bytes for SHA-256.
  std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &len);
  out.resize(len);
  return out;
}

// Two lower-case digits per byte, high nibble first: 165 becomes "a5".
std::string hex(const std::vector<unsigned char>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

bool verify_hook(const std::string& format, const std::string& secret, const HeaderFn& header,
                 std::string_view body, int64_t now, std::string* why) {
  // With no secret set, every format is refused before any header is read.
  if (secret.empty()) return fail(why, "the routine has no signing secret");
  if (format == "github") {
    auto given = parse_prefixed_hex(header("X-Hub-Signature-256"), "sha256=");
    if (!given) return fail(why, "missing or malformed X-Hub-Signature-256");
    // This format signs the raw body only and carries no timestamp, so it has no freshness check.
    return same_digest(*given, hmac_sha256(secret, body)) || fail(why, "signature mismatch");
  }
  if (format == "slack") {
    auto ts = parse_unix_seconds(header("X-Slack-Request-Timestamp"));
    auto given = parse_prefixed_hex(header("X-Slack-Signature"), "v0=");
    // Both headers must parse before the window or the digest is looked at.
    if (!ts || !given) return fail(why, "missing or malformed Slack signature headers");
    if (!fresh(*ts, now)) return fail(why, "Slack timestamp outside the five-minute window");
    // The base string uses the timestamp re-printed from the parsed number, so a header value
    // "0042" is checked as "42".
    std::string base = "v0:" + std::to_string(*ts) + ":" + std::string(body);
    return same_digest(*given, hmac_sha256(secret, base)) || fail(why, "signature mismatch");
  }
  // Any other format name, "generic" included, falls through to X-Morvex-Signature.
  auto sig = parse_generic_header(header("X-Morvex-Signature"));
  if (!sig) return fail(why, "missing or malformed X-Morvex-Signature");
  if (!fresh(sig->timestamp, now)) return fail(why, "timestamp outside the five-minute window");
  std::string base = std::to_string(sig->timestamp) + "." + std::string(body);
  return same_digest(sig->digest, hmac_sha256(secret, base)) || fail(why, "signature mismatch");
}

std::vector<std::pair<std::string, std::string>> sign_hook(const std::string& format,
                                                            const std::string& secret,
                                                            std::string_view body, int64_t now) {
  // The same timestamp text goes into both the header and the signed base string.
  std::string ts = std::to_string(now);
  if (format == "github") {
    return {{"X-Hub-Signature-256", "sha256=" + hex(hmac_sha256(secret, body))}};
  }
  if (format == "slack") {
    std::string base = "v0:" + ts + ":" + std::string(body);
    return {{"X-Slack-Request-Timestamp", ts},
            {"X-Slack-Signature", "v0=" + hex(hmac_sha256(secret, base))}};
  }
  // The generic format, also used for any unrecognised name, the same way verify_hook treats it.
  return {{"X-Morvex-Signature",
           "t=" + ts + ",sha256=" + hex(hmac_sha256(secret, ts + "." + std::string(body)))}};
}

}  // namespace morvex::service::schedule
