// The `limit` and `cursor` query parameters of a list that can grow. A reply carries
// `nextCursor` when more remain; passing it back as `cursor` gives the next page.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/router.h"
#include "core/repo/page.h"

namespace morvex::service {

// Reads `limit` (1…max, `fallback` when absent) and `cursor` (a cursor this list gave
// out: `parts` values). Answers 400 naming the parameter and yields nothing when either
// is malformed.
inline std::optional<PageRequest> page_query(Ctx& c, int fallback, int max, size_t parts = 1) {
  PageRequest p;
  p.limit = fallback;
  if (c.has_query("limit") && !c.query("limit").empty()) {
    const std::string& text = c.query("limit");
    bool digits = text.size() <= 9 && std::all_of(text.begin(), text.end(),
                                                  [](char ch) { return ch >= '0' && ch <= '9'; });
    int v = digits ? std::stoi(text) : 0;
    if (v < 1) {
      c.bad_field("limit", "must be a whole number from 1", "必须是不小于 1 的整数");
      return std::nullopt;
    }
    p.limit = std::min(v, max);
  }
  if (c.has_query("cursor") && !c.query("cursor").empty()) {
    auto at = decode_cursor(c.query("cursor"));
    if (!at || at->size() != parts) {
      c.bad_field("cursor", "is not a cursor this list gave out", "不是此列表给出的游标");
      return std::nullopt;
    }
    p.after = *at;
  }
  return p;
}

}  // namespace morvex::service
