// What a viewer's browser sends, fed arbitrary bytes in arbitrary pieces: WebSocket
// frames, then the VNC client messages inside them. Invariants:
//  - a frame's payload never exceeds the reader's limit, control frames are whole and
//    at most 125 bytes, and once a reader refuses input it yields nothing more;
//  - the messages cut from a stream are exactly its bytes, in order, up to where it
//    stopped, whatever the pieces were.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/computer/rfb.h"

using namespace morvex::service::computer::rfb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = data[0] % 7 + 1;
  std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);

  WsReader frames(4096);
  for (size_t at = 0; at < in.size(); at += piece) {
    frames.feed(in.data() + at, std::min(piece, in.size() - at));
    while (auto f = frames.next()) {
      if (f->payload.size() > 4096) std::abort();
      if (f->opcode >= 8 && (!f->fin || f->payload.size() > 125)) std::abort();
    }
    if (!frames.error().empty() && frames.next()) std::abort();
  }

  ClientStream stream;
  std::string joined;
  for (size_t at = 0; at < in.size(); at += piece) {
    stream.feed(in.substr(at, piece));
    while (auto m = stream.next()) {
      if (m->bytes.empty()) std::abort();
      joined += m->bytes;
    }
  }
  if (in.compare(0, joined.size(), joined) != 0) std::abort();
  return 0;
}
