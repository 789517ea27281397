#include "core/repo/approval_expiry.h"

#include <cctype>
#include <ctime>
#include <nlohmann/json.hpp>

#include "core/store.h"

namespace morvex::service::repo::approval_expiry {

using json = nlohmann::json;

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
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':') {
    return std::nullopt;
  }
  auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2),
       mi = digits(14, 2), se = digits(17, 2);
  if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *se > 60) {
    return std::nullopt;
  }
  size_t at = 19;
  int ms = 0;
  if (at < s.size() && s[at] == '.') {
    size_t start = ++at;
    while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) {
      if (at - start < 3) ms = ms * 10 + (s[at] - '0');
      ++at;
    }
    if (at == start) return std::nullopt;
    for (size_t n = at - start; n < 3; ++n) ms *= 10;
  }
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

namespace {

bool due(const std::string& data, int64_t now) {
  json a = json::parse(data, nullptr, false);
  if (!a.is_object() || !a.contains("expiresAt") || !a["expiresAt"].is_string()) return false;
  auto at = parse_utc(a["expiresAt"].get<std::string>());
  return at && *at <= now;
}

void mark(Conn& c, const std::string& id, const std::string& data) {
  c.exec("UPDATE approvals SET status = 'expired' WHERE id = ? AND status = 'pending'", {id});
  json a = json::parse(data, nullptr, false);
  if (a.is_object() && a.contains("messageId") && a["messageId"].is_string()) {
    auto m = store::message(c, a["messageId"].get<std::string>());
    if (m && m->contains("approval") && (*m)["approval"].is_object()) {
      (*m)["approval"]["status"] = "expired";
      store::update_message(c, *m, m->value("status", ""));
    }
  }
  for (auto& r : c.exec("SELECT id, data FROM notifications WHERE kind = 'approval'")) {
    json n = json::parse(r[1].s, nullptr, false);
    if (!n.is_object() || n.value("approvalId", "") != id) continue;
    n["status"] = "expired";
    c.exec("UPDATE notifications SET data = ? WHERE id = ?", {n.dump(), r[0].s});
  }
}

}  // namespace

bool any_due(Conn& c, int64_t now) {
  for (auto& r : c.exec("SELECT data FROM approvals WHERE status = 'pending'")) {
    if (due(r[0].s, now)) return true;
  }
  return false;
}

int sweep(Conn& c, int64_t now, const std::string& only_id) {
  auto rows = only_id.empty()
                  ? c.exec("SELECT id, data FROM approvals WHERE status = 'pending'")
                  : c.exec("SELECT id, data FROM approvals WHERE status = 'pending' AND id = ?",
                           {only_id});
  int n = 0;
  for (auto& r : rows) {
    if (!due(r[1].s, now)) continue;
    mark(c, r[0].s, r[1].s);
    ++n;
  }
  return n;
}

}  // namespace morvex::service::repo::approval_expiry
