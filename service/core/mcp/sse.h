// Reads a text/event-stream as it arrives: lines ending in LF, CRLF or CR; `event`,
// `data` (several joined with LF) and `id` fields; a blank line ends an event; lines
// starting with ':' are comments. A pending line longer than the cap is dropped whole.
#pragma once

#include <string>
#include <vector>

namespace morvex::service::mcp {

struct SseEvent {
  std::string event = "message";
  std::string data;
  std::string id;
};

class SseParser {
 public:
  explicit SseParser(size_t max_line = 1 << 20) : max_line_(max_line) {}
  // Feeds bytes; returns the events completed by them.
  std::vector<SseEvent> feed(const std::string& chunk);

 private:
  void line(const std::string& text, std::vector<SseEvent>& out);
  size_t max_line_;
  std::string pending_;
  bool skip_lf_ = false;
  bool overlong_ = false;
  SseEvent current_;
  bool has_data_ = false;
};

}  // namespace morvex::service::mcp
