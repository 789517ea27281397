// One page of a list read by keyset: the rows after a position in the list's own
// order (an indexed column), never an offset, so every page costs the same however
// long the list grows.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"

namespace morvex::service {

// A position in a list: the values of its sort columns (the last one unique) at the
// row the previous page ended with.
using Position = std::vector<int64_t>;

struct PageRequest {
  int limit = 50;
  Position after;  // empty: the first page
};

struct Page {
  std::vector<nlohmann::json> items;
  Position next;  // where the next page starts; empty on the last page
};

// Cursors are opaque to callers: "c" followed by the position's values in decimal,
// separated by ".".
inline std::string encode_cursor(const Position& at) {
  std::string out = "c";
  for (size_t i = 0; i < at.size(); ++i) out += (i ? "." : "") + std::to_string(at[i]);
  return out;
}

inline std::optional<Position> decode_cursor(const std::string& text) {
  if (text.size() < 2 || text.size() > 60 || text[0] != 'c') return std::nullopt;
  Position out;
  size_t i = 1;
  while (i <= text.size()) {
    size_t end = text.find('.', i);
    if (end == std::string::npos) end = text.size();
    size_t len = end - i;
    if (len == 0 || len > 18) return std::nullopt;
    int64_t v = 0;
    for (size_t k = i; k < end; ++k) {
      if (text[k] < '0' || text[k] > '9') return std::nullopt;
      v = v * 10 + (text[k] - '0');
    }
    out.push_back(v);
    i = end + 1;
  }
  return out;
}

// A page of stored records read as (data, position) rows, one more than the limit: the
// extra row only tells that a next page exists, which starts after the last one kept.
inline Page record_page(std::vector<Row> rows, int limit) {
  Page out;
  if (rows.size() > static_cast<size_t>(limit)) {
    rows.resize(limit);
    out.next = {rows.back()[1].i};
  }
  for (auto& r : rows) {
    auto v = nlohmann::json::parse(r[0].s, nullptr, false);
    out.items.push_back(v.is_object() ? v : nlohmann::json::object());
  }
  return out;
}

// Adds `nextCursor` to a reply when the page has a next one.
inline void add_next_cursor(nlohmann::json& reply, const Page& page) {
  if (!page.next.empty()) reply["nextCursor"] = encode_cursor(page.next);
}

}  // namespace morvex::service
