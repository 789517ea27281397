/*
 * Seals and opens secrets with AES-256-GCM under one 32-byte key file. open creates the key
 * atomically on first use, or reads and checks an existing one. seal writes "v1." plus base64 of
 * nonce, ciphertext and tag, and unseal takes that layout apart, answering nothing on any
 * mismatch. The context string is fed in as additional authenticated data both ways, so a value
 * opens only when unseal gets the same context seal was given.
 */
#include "core/crypto.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace morvex::service::crypto {

namespace {

// Key, GCM nonce and GCM tag lengths in bytes. Since the sealed layout is nonce, ciphertext, tag,
// the smallest raw value (an empty plain text) is 12 + 16 = 28 bytes.
constexpr size_t kKey = 32, kNonce = 12, kTag = 16;
// Version marker in front of every sealed value; unseal refuses anything that lacks it.
const std::string kPrefix = "v1.";

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Padded standard base64. The buffer gets 4 characters per started 3 bytes (5 bytes give 8
// characters) and is then trimmed to the count EVP_EncodeBlock reports.
std::string b64(const std::string& in) {
  std::string out(4 * ((in.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), int(in.size()));
  out.resize(n);
  return out;
}

// Accepts padded base64 only, so the length must be a non-zero multiple of 4. EVP_DecodeBlock
// counts the positions behind '=' padding as output, so one byte per trailing '=' is dropped: a
// last group ending in "==" reports 3 bytes, of which 1 is kept.
std::optional<std::string> unb64(const std::string& in) {
  if (in.empty() || in.size() % 4 != 0) return std::nullopt;
  std::string out(in.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), int(in.size()));
  if (n < 0) return std::nullopt;
  size_t pad = (in.end()[-1] == '=') + (in.end()[-2] == '=');
  out.resize(size_t(n) - pad);
  return out;
}

// Fills buf completely, looping over short reads; an error or end of file first gives false.
bool read_exact(int fd, std::string& buf) {
  size_t got = 0;
  while (got < buf.size()) {
    ssize_t r = ::read(fd, buf.data() + got, buf.size() - got);
    if (r <= 0) return false;
    got += size_t(r);
  }
  return true;
}

}  // namespace

// O_EXCL makes creation atomic. Only one opener can create the file; any other gets EEXIST and
// reads the key the first one wrote.
Result<SecretBox> SecretBox::open(const std::string& key_path) {
  SecretBox box;
  box.key_.assign(kKey, '\0');
  int fd = ::open(key_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    // On any failure the half-written file is removed, so a later open creates a fresh key instead
    // of meeting a short file and refusing it.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(box.key_.data()), kKey) != 1 ||
        ::write(fd, box.key_.data(), kKey) != ssize_t(kKey) || ::fsync(fd) != 0) {
      ::close(fd);
      ::unlink(key_path.c_str());
      return fail("cannot write the vault key " + key_path);
    }
    ::close(fd);
    return box;
  }
  // Only an already existing file falls through to reading; any other create error is reported.
  if (errno != EEXIST) return fail("cannot create " + key_path + ": " + std::strerror(errno));
  fd = ::open(key_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot read " + key_path + ": " + std::strerror(errno));
  struct stat st {};
  // The file must be exactly 32 bytes before it is read, so a truncated or padded key is rejected
  // rather than used.
  bool ok = ::fstat(fd, &st) == 0 && st.st_size == off_t(kKey) && read_exact(fd, box.key_);
  ::close(fd);
  if (!ok) return fail("the vault key " + key_path + " is not a 32-byte key");
  // Tighten a key file that someone loosened.
  if ((st.st_mode & 077) != 0) ::chmod(key_path.c_str(), 0600);
  return box;
}

std::string SecretBox::seal(const std::string& plain, const std::string& context) const {
  // GCM adds no padding, so the ciphertext has the plain text's length. A fresh random nonce per
  // call makes two seals of the same text differ.
  std::string nonce(kNonce, '\0'), tag(kTag, '\0'), ct(plain.size(), '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), kNonce);
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int n = 0;
  auto u = [](std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); };
  auto cu = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  // The context goes in first as additional authenticated data (null output buffer). It is not
  // stored in the output but is covered by the tag.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, cu(key_), cu(nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, cu(context), int(context.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), u(ct), &n, cu(plain), int(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), u(ct) + n, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, u(tag)) != 1) {
    throw std::runtime_error("sealing a secret failed");
  }
  // Example: a 5-byte plain text gives 12 + 5 + 16 = 33 raw bytes, 44 base64 characters, and 47
  // characters with the prefix.
  return kPrefix + b64(nonce + ct + tag);
}

std::optional<std::string> SecretBox::unseal(const std::string& sealed,
                                             const std::string& context) const {
  if (sealed.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  auto raw = unb64(sealed.substr(kPrefix.size()));
  // Anything shorter than nonce plus tag cannot be a sealed value; exactly 28 bytes is an empty
  // plain text.
  if (!raw || raw->size() < kNonce + kTag) return std::nullopt;
  std::string nonce = raw->substr(0, kNonce);
  std::string tag = raw->substr(raw->size() - kTag);
  std::string ct = raw->substr(kNonce, raw->size() - kNonce - kTag);
  std::string plain(ct.size(), '\0');
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int n = 0;
  auto u = [](std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); };
  auto cu = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  // The expected tag must be set before EVP_DecryptFinal_ex. That final call is where a wrong key,
  // a wrong context or an altered byte shows up as failure, and the decrypted bytes are then
  // thrown away.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, cu(key_), cu(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, cu(context), int(context.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), u(plain), &n, cu(ct), int(ct.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, u(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), u(plain) + n, &n) != 1) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace morvex::service::crypto
