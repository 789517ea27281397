// The wire formats the viewer proxy reads from a browser: WebSocket frames (RFC 6455)
// and the messages a VNC client sends once connected (RFC 6143 plus the common
// extensions noVNC uses). Both readers take bytes as they arrive and stop for good at
// the first malformed input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace morvex::service::computer::rfb {

// --- WebSocket ---

struct WsFrame {
  bool fin = true;
  int opcode = 0;  // 0 continuation, 1 text, 2 binary, 8 close, 9 ping, 10 pong
  std::string payload;
};

class WsReader {
 public:
  explicit WsReader(size_t max_payload = 1 << 20) : max_payload_(max_payload) {}
  void feed(const char* data, size_t n) { buf_.append(data, n); }
  // The next whole frame, or nothing when more bytes are needed or the input is bad.
  std::optional<WsFrame> next();
  // Why the input was refused ("" while it is fine).
  const std::string& error() const { return error_; }

 private:
  std::string buf_;
  size_t max_payload_;
  std::string error_;
};

// A server frame (never masked).
std::string ws_frame(int opcode, const std::string& payload);
// The Sec-WebSocket-Accept value for a client's key.
std::string ws_accept(const std::string& key);

// --- VNC client messages ---

enum class Kind { Input, Other };

struct ClientMessage {
  Kind kind = Kind::Other;
  std::string bytes;
};

// Splits the client's byte stream (after the handshake) into whole messages, and says
// which ones are input: keys, pointer, clipboard, desktop resize and power requests.
class ClientStream {
 public:
  void feed(const std::string& data) { buf_ += data; }
  std::optional<ClientMessage> next();
  const std::string& error() const { return error_; }

 private:
  std::string buf_;
  std::string error_;
};

// The answer to a VNC authentication challenge (16 bytes) for a password.
std::string vnc_auth_response(const std::string& challenge, const std::string& password);

}  // namespace morvex::service::computer::rfb
