/*
 * Produces random hex identifiers and bearer tokens from OpenSSL's generator, SHA-256 hex digests,
 * and millisecond UTC timestamps in ISO form. All hex output goes through one encoder that writes
 * the high nibble first. The process id is made once, on first use.
 */
#include "core/ids.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <ctime>
#include <stdexcept>

namespace morvex::service {

namespace {
// Each byte becomes two lower-case digits, high nibble first; for example, 0xAB becomes "ab".
std::string to_hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
  return out;
}
}  // namespace

std::string random_hex(size_t bytes) {
  std::string buf(bytes, '\0');
  // If the generator fails, this throws rather than returning predictable bytes.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(buf.data()), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("random generator failed");
  }
  return to_hex(reinterpret_cast<const unsigned char*>(buf.data()), bytes);
}

// 8 bytes give 16 hex characters after the prefix.
std::string new_id(const std::string& prefix) { return prefix + random_hex(8); }

std::string new_token() { return random_hex(32); }

std::string sha256_hex(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
  return to_hex(md, len);
}

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Milliseconds become the three-digit fraction; for example, 1500 gives
// "1970-01-01T00:00:01.500Z".
std::string iso_time(int64_t ms) {
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  return buf;
}

const std::string& instance_id() {
  // The function-local static is built once, on the first call, and stays the same for the life of
  // the process.
  static const std::string id = new_id("si_");
  return id;
}

}  // namespace morvex::service
