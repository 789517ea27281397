/*
 * Converts a fixed-layout UTC timestamp into milliseconds since the epoch. A local `digits` helper
 * reads fixed-width numeric fields and rejects any non-digit. The separators and field ranges are
 * checked first. An optional fraction is folded into milliseconds, and `timegm` converts the
 * calendar fields.
 */
#include "core/utc_time.h"

#include <cctype>
#include <ctime>

namespace morvex::service {

std::optional<int64_t> parse_utc(const std::string& s) {
  // YYYY-MM-DDTHH:MM:SS[.fff…]Z
  auto digits = [&](size_t at, size_t n) -> std::optional<int> {
    if (at + n > s.size()) return std::nullopt;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  // "YYYY-MM-DDTHH:MM:SSZ" is 20 characters, so this minimum makes every fixed index up to the
  // seconds safe to read.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':') {
    return std::nullopt;
  }
  auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2),
       mi = digits(14, 2), se = digits(17, 2);
  if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
  // Seconds may be 60 so a leap second is accepted. The day is checked only against 31.
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *se > 60) {
    return std::nullopt;
  }
  size_t at = 19;
  int ms = 0;
  if (at < s.size() && s[at] == '.') {
    size_t start = ++at;
    while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) {
      // Only the first three fraction digits count, so ".98765" gives 987.
      if (at - start < 3) ms = ms * 10 + (s[at] - '0');
      ++at;
    }
    if (at == start) return std::nullopt;
    // A short fraction is scaled up: ".5" reads ms=5, then two multiplications give 500.
    for (size_t n = at - start; n < 3; ++n) ms *= 10;
  }
  // 'Z' must be the last character, with nothing after it.
  if (at + 1 != s.size() || s[at] != 'Z') return std::nullopt;
  std::tm tm{};
  tm.tm_year = *y - 1900;
  tm.tm_mon = *mo - 1;
  tm.tm_mday = *d;
  tm.tm_hour = *h;
  tm.tm_min = *mi;
  tm.tm_sec = *se;
  return static_cast<int64_t>(timegm(&tm)) * 1000 + ms;
}

}  // namespace morvex::service
