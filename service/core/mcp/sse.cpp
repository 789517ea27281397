/*
 * Turns a byte stream into events in two layers: feed cuts bytes into lines, and line applies each
 * line to the event being built. The partial line, a pending CR, the overlong flag and the event
 * all carry over between feed calls, so one parser must see one stream in order.
 */
#include "core/mcp/sse.h"

namespace morvex::service::mcp {

std::vector<SseEvent> SseParser::feed(const std::string& chunk) {
  std::vector<SseEvent> out;
  for (char ch : chunk) {
    // A CR followed by an LF counts as one line break, even when the two arrive in different
    // chunks.
    if (skip_lf_) {
      skip_lf_ = false;
      if (ch == '\n') continue;
    }
    if (ch == '\n' || ch == '\r') {
      skip_lf_ = ch == '\r';
      if (!overlong_) line(pending_, out);
      pending_.clear();
      overlong_ = false;
      continue;
    }
    if (overlong_) continue;
    // With a max_line_ of 4, "abcde\n" delivers no line at all.
    if (pending_.size() >= max_line_) {
      overlong_ = true;
      pending_.clear();
      continue;
    }
    pending_ += ch;
  }
  return out;
}

void SseParser::line(const std::string& text, std::vector<SseEvent>& out) {
  // A blank line sends the event only if it had a data field, then resets every field, id
  // included.
  if (text.empty()) {
    if (has_data_) out.push_back(current_);
    current_ = SseEvent{};
    has_data_ = false;
    return;
  }
  if (text[0] == ':') return;
  auto colon = text.find(':');
  std::string field = text.substr(0, colon);
  std::string value;
  if (colon != std::string::npos) {
    value = text.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
  }
  if (field == "data") {
    if (has_data_) current_.data += '\n';
    current_.data += value;
    has_data_ = true;
  } else if (field == "event") {
    current_.event = value.empty() ? "message" : value;
  } else if (field == "id") {
    current_.id = value;
  }
}

}  // namespace morvex::service::mcp
