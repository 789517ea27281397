/*
 * Parses what a browser sends through the viewer proxy and builds what goes back to it. WsReader
 * and ClientStream each keep a buffer that feed appends to; next removes one complete frame or
 * message from its front, returns nothing and keeps the bytes when only part of one has arrived,
 * and once it records an error returns nothing from then on. ws_frame and ws_accept form the
 * server side of WebSocket framing and the handshake, and vnc_auth_response answers the VNC
 * password challenge.
 */
#include "core/computer/rfb.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <vector>

namespace morvex::service::computer::rfb {

namespace {

// Reads n bytes from `at` as a big-endian number; bytes 0x01 0x2C give 300.
uint64_t be(const std::string& s, size_t at, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Sizes the output at 4 characters per 3 input bytes, rounded up; a 20-byte SHA-1 digest gives 28.
std::string base64(const unsigned char* data, size_t n) {
  std::string out(4 * ((n + 2) / 3), '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}

}  // namespace

// The header is checked before the payload has arrived, so a bad opcode or oversize length fails
// as soon as its bytes are in. A 300-byte masked frame is 2 header bytes, 2 length bytes (0x01
// 0x2C), 4 mask bytes and the payload, 308 bytes in all.
std::optional<WsFrame> WsReader::next() {
  if (!error_.empty() || buf_.size() < 2) return std::nullopt;
  auto b0 = static_cast<unsigned char>(buf_[0]), b1 = static_cast<unsigned char>(buf_[1]);
  WsFrame f;
  f.fin = b0 & 0x80;
  f.opcode = b0 & 0x0f;
  if (b0 & 0x70) {
    error_ = "reserved bits set";
    return std::nullopt;
  }
  // The accepted opcodes are 0 to 2 and 8 to 10.
  if (f.opcode > 10 || (f.opcode > 2 && f.opcode < 8)) {
    error_ = "unknown opcode";
    return std::nullopt;
  }
  if (!(b1 & 0x80)) {
    error_ = "client frames must be masked";
    return std::nullopt;
  }
  uint64_t len = b1 & 0x7f;
  size_t at = 2;
  if (len == 126) {
    if (buf_.size() < 4) return std::nullopt;
    len = be(buf_, 2, 2);
    at = 4;
  } else if (len == 127) {
    if (buf_.size() < 10) return std::nullopt;
    len = be(buf_, 2, 8);
    at = 10;
  }
  // Control frames (close, ping, pong) must fit the short length form and cannot be split.
  if (f.opcode >= 8 && (len > 125 || !f.fin)) {
    error_ = "bad control frame";
    return std::nullopt;
  }
  if (len > max_payload_) {
    error_ = "frame too large";
    return std::nullopt;
  }
  // Nothing is consumed until the whole frame is buffered, so the next call rereads the same
  // header.
  if (buf_.size() < at + 4 + len) return std::nullopt;
  const char* mask = buf_.data() + at;
  f.payload.assign(buf_, at + 4, static_cast<size_t>(len));
  // Each payload byte is XORed with the mask byte at its position modulo 4.
  for (size_t i = 0; i < f.payload.size(); ++i) f.payload[i] ^= mask[i % 4];
  buf_.erase(0, at + 4 + static_cast<size_t>(len));
  return f;
}

// FIN is always set, so every frame sent is whole; a 200-byte payload gets the header 0x80|opcode,
// 126, 0x00, 0xC8.
std::string ws_frame(int opcode, const std::string& payload) {
  std::string out;
  out += static_cast<char>(0x80 | (opcode & 0x0f));
  size_t n = payload.size();
  if (n < 126) {
    out += static_cast<char>(n);
  } else if (n <= 0xffff) {
    out += static_cast<char>(126);
    out += static_cast<char>((n >> 8) & 0xff);
    out += static_cast<char>(n & 0xff);
  } else {
    out += static_cast<char>(127);
    for (int i = 7; i >= 0; --i) out += static_cast<char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xff);
  }
  return out + payload;
}

std::string ws_accept(const std::string& key) {
  // Appends the fixed GUID from RFC 6455 and returns the base64 of that string's SHA-1.
  std::string in = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(in.data()), in.size(), digest);
  return base64(digest, sizeof digest);
}

// A message's length follows from its type byte and, for variable ones, a count or length in its
// header; when that field is not yet buffered, nothing is consumed.
std::optional<ClientMessage> ClientStream::next() {
  if (!error_.empty() || buf_.empty()) return std::nullopt;
  auto type = static_cast<unsigned char>(buf_[0]);
  size_t need = 0;
  Kind kind = Kind::Other;
  auto have = [&](size_t n) { return buf_.size() >= n; };
  switch (type) {
    case 0:  // SetPixelFormat
      need = 20;
      break;
    case 2:  // SetEncodings
      if (!have(4)) return std::nullopt;
      // The count of encodings sits at bytes 2 and 3, four bytes each; three encodings make a
      // 16-byte message.
      need = 4 + 4 * be(buf_, 2, 2);
      break;
    case 3:  // FramebufferUpdateRequest
      need = 10;
      break;
    case 4:  // KeyEvent
      need = 8;
      kind = Kind::Input;
      break;
    case 5:  // PointerEvent
      need = 6;
      kind = Kind::Input;
      break;
    case 6: {  // ClientCutText; a negative length marks the extended clipboard form
      if (!have(8)) return std::nullopt;
      auto len = static_cast<int32_t>(be(buf_, 4, 4));
      // Both forms use the magnitude as the length; a length of -12 needs 8 + 12 = 20 bytes.
      uint64_t n = len < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(len)) : static_cast<uint64_t>(len);
      if (n > (1u << 20)) {
        error_ = "clipboard text too large";
        return std::nullopt;
      }
      need = 8 + n;
      kind = Kind::Input;
      break;
    }
    case 150:  // EnableContinuousUpdates
      need = 10;
      break;
    case 248:  // ClientFence
      if (!have(9)) return std::nullopt;
      // The payload length is the single byte at offset 8, and more than 64 is refused.
      need = 9 + be(buf_, 8, 1);
      if (be(buf_, 8, 1) > 64) {
        error_ = "fence payload too large";
        return std::nullopt;
      }
      break;
    case 250:  // XVP (shutdown, reboot, reset)
      need = 4;
      kind = Kind::Input;
      break;
    case 251:  // SetDesktopSize
      if (!have(8)) return std::nullopt;
      // The number of screens is at byte 6, each described in 16 bytes.
      need = 8 + 16 * be(buf_, 6, 1);
      kind = Kind::Input;
      break;
    case 255: {  // QEMU: extended key event, audio
      if (!have(2)) return std::nullopt;
      auto sub = static_cast<unsigned char>(buf_[1]);
      if (sub == 0) {
        need = 12;
        kind = Kind::Input;
      } else if (sub == 1) {
        if (!have(4)) return std::nullopt;
        auto op = be(buf_, 2, 2);
        if (op > 2) {
          error_ = "unknown audio message";
          return std::nullopt;
        }
        // Audio operation 2 carries a format and takes 10 bytes; operations 0 and 1 take 4.
        need = op == 2 ? 10 : 4;
      } else {
        error_ = "unknown extension message " + std::to_string(sub);
        return std::nullopt;
      }
      break;
    }
    default:
      error_ = "unknown message type " + std::to_string(type);
      return std::nullopt;
  }
  if (!have(need)) return std::nullopt;
  ClientMessage m{kind, buf_.substr(0, need)};
  buf_.erase(0, need);
  return m;
}

std::string vnc_auth_response(const std::string& challenge, const std::string& password) {
  // VNC uses single DES with each key byte's bits reversed; triple DES with three equal
  // keys is single DES and stays in OpenSSL's default provider.
  unsigned char key[24] = {0};
  // Only the first 8 password bytes count and shorter passwords are padded with zero bytes; each
  // byte's bit order is reversed, so 'a' (0x61) becomes 0x86.
  for (size_t i = 0; i < 8; ++i) {
    unsigned char c = i < password.size() ? static_cast<unsigned char>(password[i]) : 0;
    unsigned char r = 0;
    for (int b = 0; b < 8; ++b) {
      if (c & (1 << b)) r |= static_cast<unsigned char>(1 << (7 - b));
    }
    key[i] = key[i + 8] = key[i + 16] = r;
  }
  std::string out(16, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, key, nullptr);
  // With padding off, a 16-byte challenge encrypts to exactly 16 bytes as two independent 8-byte
  // ECB blocks.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(challenge.data()),
                    static_cast<int>(std::min<size_t>(challenge.size(), 16)));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

}  // namespace morvex::service::computer::rfb
