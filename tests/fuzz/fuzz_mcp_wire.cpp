// What an MCP server sends back: event streams and authorization challenges.
// Invariants:
//  - an event stream reads the same whether it arrives whole or cut anywhere in two;
//  - an event's data never holds a CR, and holds an LF only between data lines;
//  - a challenge parameter's value is never longer than the header.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/mcp/client.h"
#include "core/mcp/sse.h"

using morvex::service::mcp::SseEvent;
using morvex::service::mcp::SseParser;

namespace {

bool same(const std::vector<SseEvent>& a, const std::vector<SseEvent>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].event != b[i].event || a[i].data != b[i].data || a[i].id != b[i].id) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t cut = data[0] % (size);
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  cut = std::min(cut, text.size());

  SseParser whole(64);
  auto a = whole.feed(text);
  SseParser parts(64);
  auto b = parts.feed(text.substr(0, cut));
  auto rest = parts.feed(text.substr(cut));
  b.insert(b.end(), rest.begin(), rest.end());
  if (!same(a, b)) std::abort();
  for (const auto& e : a)
    if (e.data.find('\r') != std::string::npos || e.event.find('\n') != std::string::npos) std::abort();

  for (const char* name : {"resource_metadata", "scope", "error"}) {
    if (morvex::service::mcp::auth_param(text, name).size() > text.size()) std::abort();
  }
  return 0;
}
