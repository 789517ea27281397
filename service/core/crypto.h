// Secrets at rest: AES-256-GCM under a key kept in a file of the workspace folder
// (created on first use, readable by the owner only). A sealed value is bound to the
// record it belongs to (`context`), so a ciphertext copied to another row won't open.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"

namespace morvex::service::crypto {

class SecretBox {
 public:
  // Reads the 32-byte key at `key_path`, creating it (mode 0600) when it is missing.
  static Result<SecretBox> open(const std::string& key_path);
  // "v1." followed by base64 of nonce, ciphertext and tag.
  std::string seal(const std::string& plain, const std::string& context) const;
  // The plain text, or nothing when the value is malformed, tampered with, or was
  // sealed for another context or under another key.
  std::optional<std::string> unseal(const std::string& sealed, const std::string& context) const;

 private:
  std::string key_;
};

}  // namespace morvex::service::crypto
