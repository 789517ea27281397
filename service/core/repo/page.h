// One page of a list read by keyset: the rows after a position in the list's own
// order (an indexed column), never an offset, so every page costs the same however
// long the list grows.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace morvex::service {

struct PageRequest {
  int limit = 50;
  std::optional<int64_t> after;  // the position the previous page ended at
};

struct Page {
  std::vector<nlohmann::json> items;
  std::optional<int64_t> next;  // where the next page starts; empty on the last page
};

// Cursors are opaque to callers: "c" followed by the position in decimal.
inline std::string encode_cursor(int64_t at) { return "c" + std::to_string(at); }

inline std::optional<int64_t> decode_cursor(const std::string& text) {
  if (text.size() < 2 || text.size() > 20 || text[0] != 'c') return std::nullopt;
  int64_t v = 0;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// Adds `nextCursor` to a reply when the page has a next one.
inline void add_next_cursor(nlohmann::json& reply, const Page& page) {
  if (page.next) reply["nextCursor"] = encode_cursor(*page.next);
}

}  // namespace morvex::service
