/*
 * Turns a link typed by a user into one stored form, or rejects it. normalise first checks the
 * length and control characters. It then sends text starting with "/" to site_path and everything
 * else to absolute. Both split off the query and fragment through split_rest, which
 * percent-encodes each part and resolves dot segments in the path. The site is parsed from the
 * origin by parse_origin. checked applies this to each entry of extraLinks and throws a 400 naming
 * the first bad entry. It also drops repeats by stored address and caps how many links remain.
 */
#include "core/bot_links.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/text.h"
#include "core/router.h"

namespace morvex::service::bot_links {

namespace {

size_t char_count(const std::string& s) {
  size_t n = 0;
  // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "é" is two bytes but counts
  // once.
  for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
  return n;
}

std::string lower(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

// Percent-encodes what a browser would encode in that part of an address: spaces,
// quotes, angle brackets, bytes outside ASCII, and the part's own extra characters.
std::string encode(const std::string& s, const char* extra) {
  // Each byte outside the plain set becomes %HH in upper-case hex: a space becomes %20 and byte
  // 0xC3 becomes %C3. A "%" that is already in the text stays as it is, so existing escapes are
  // not encoded twice.
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : s) {
    bool plain = ch > 0x20 && ch < 0x7F && ch != '"' && ch != '<' && ch != '>' &&
                 std::strchr(extra, ch) == nullptr;
    if (plain) {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

// "/a/./b/../c" → "/a/c"; "%2e" counts as a dot, as browsers read it.
std::string without_dot_segments(const std::string& path) {
  std::vector<std::string> parts;
  // A dot segment at the end leaves an empty segment, so a trailing slash is kept: "/a/b/.." gives
  // "/a/". A ".." at the root removes nothing, so "/../x" gives "/x".
  size_t i = 1;  // the path starts with "/"
  while (true) {
    size_t slash = path.find('/', i);
    std::string seg = path.substr(i, slash == std::string::npos ? std::string::npos : slash - i);
    std::string l = lower(seg);
    bool last = slash == std::string::npos;
    if (l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e") {
      if (!parts.empty()) parts.pop_back();
      if (last) parts.emplace_back();
    } else if (l == "." || l == "%2e") {
      if (last) parts.emplace_back();
    } else {
      parts.push_back(seg);
    }
    if (last) break;
    i = slash + 1;
  }
  std::string out;
  for (auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

struct Parts {
  std::string path, query, fragment;  // query and fragment keep their "?" and "#"
};

Parts split_rest(const std::string& rest) {
  Parts p;
  std::string s = rest;
  // The fragment is cut off first, because a "?" after a "#" belongs to the fragment. Each part is
  // then encoded with its own extra characters.
  if (auto hash = s.find('#'); hash != std::string::npos) {
    p.fragment = "#" + encode(s.substr(hash + 1), "`");
    s = s.substr(0, hash);
  }
  if (auto q = s.find('?'); q != std::string::npos) {
    p.query = "?" + encode(s.substr(q + 1), "#'");
    s = s.substr(0, q);
  }
  p.path = without_dot_segments(encode(s.empty() ? "/" : s, "#?`{}"));
  return p;
}

struct Origin {
  std::string scheme, host, port;
};

Origin parse_origin(const std::string& origin) {
  Origin o;
  // Without "://" every field stays empty, and site_path and absolute both reject an empty host.
  auto colon = origin.find("://");
  if (colon == std::string::npos) return o;
  o.scheme = lower(origin.substr(0, colon));
  std::string hostport = origin.substr(colon + 3);
  hostport = hostport.substr(0, hostport.find('/'));
  if (auto c = hostport.rfind(':'); c != std::string::npos) {
    o.port = hostport.substr(c + 1);
    hostport = hostport.substr(0, c);
  }
  o.host = lower(hostport);
  if (!o.host.empty() && o.host.back() == '.') o.host.pop_back();
  return o;
}

std::optional<std::string> site_path(const std::string& text, const Origin& site) {
  // The raw text must start under /bot and must not look like an absolute or scheme-relative
  // address. The /bot check is repeated after normalising, because "/bot/../x" resolves to "/x".
  if (text != "/bot" && !starts_with(text, "/bot/")) return std::nullopt;
  if (text.find("://") != std::string::npos || starts_with(text, "//")) return std::nullopt;
  if (site.scheme != "https" || site.host.empty()) return std::nullopt;
  Parts p = split_rest(text);
  if (p.path != "/bot" && !starts_with(p.path, "/bot/")) return std::nullopt;
  // Removing dot segments can join what was apart ("s:/./" becomes "s://"); the stored
  // form must pass the same checks, so it is accepted again unchanged.
  if (p.path.find("://") != std::string::npos) return std::nullopt;
  return p.path + p.query + p.fragment;
}

std::optional<std::string> absolute(const std::string& text, const Origin& site) {
  if (!starts_with(lower(text), "https://") || site.host.empty()) return std::nullopt;
  std::string rest = text.substr(8);
  size_t end = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, end);
  rest = end == std::string::npos ? "" : rest.substr(end);
  if (authority.find('@') != std::string::npos) return std::nullopt;
  std::string host = authority, port;
  if (auto c = authority.rfind(':'); c != std::string::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    if (!port.empty() && std::atoi(port.c_str()) > 65535) return std::nullopt;
    while (port.size() > 1 && port[0] == '0') port.erase(0, 1);
    // The port must be at most five digits and no more than 65535. Leading zeros are dropped and
    // the default 443 is removed, so ":0443", ":443" and no port all store the same. A bare ":"
    // leaves an empty port, which is not written out.
    if (port == "443") port.clear();
  }
  host = lower(host);
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty() || host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-.") !=
                          std::string::npos) {
    return std::nullopt;
  }
  // The host must equal the site's host, or end in "." followed by it with at least one character
  // before. For the site "example.org", "docs.example.org" passes and "myexample.org" does not.
  bool on_site = host == site.host ||
                 (host.size() > site.host.size() + 1 &&
                  host.compare(host.size() - site.host.size() - 1, std::string::npos,
                               "." + site.host) == 0);
  // Empty labels are refused even when the host ends in the site's name, as with "a..example.org".
  if (!on_site || host.find("..") != std::string::npos || host[0] == '.') return std::nullopt;
  Parts p = split_rest(rest);
  return "https://" + host + (port.empty() ? "" : ":" + port) + p.path + p.query + p.fragment;
}

}  // namespace

std::string web_origin() {
  const char* env = std::getenv("MORVEX_WEB_ORIGIN");
  std::string o = env && *env ? env : "https://localhost:3443";
  while (!o.empty() && o.back() == '/') o.pop_back();
  return o;
}

std::optional<std::string> normalise(const std::string& raw, const std::string& origin) {
  if (raw.empty() || char_count(raw) > kMaxUrlChars) return std::nullopt;
  for (unsigned char ch : raw) {
    // Control characters, DEL and backslashes reject the text before it is parsed. The raw length
    // is counted in characters.
    if (ch < 0x20 || ch == 0x7F || ch == '\\') return std::nullopt;
  }
  Origin site = parse_origin(origin);
  auto stored = raw[0] == '/' ? site_path(raw, site) : absolute(raw, site);
  // The limit holds for the stored form too (encoding makes it longer), so what was
  // stored is accepted again when the bot is saved.
  if (stored && stored->size() > kMaxUrlChars) return std::nullopt;
  return stored;
}

nlohmann::json checked(const nlohmann::json& links, const std::string& origin) {
  // Entries are checked in order, and the first bad one throws with its place, such as
  // "extraLinks[2].url". A missing or null field counts as absent; any other non-string throws.
  // Text fields are trimmed before their lengths are checked.
  if (!links.is_array()) throw_field("extraLinks", "must be a list", "必须是列表");
  nlohmann::json out = nlohmann::json::array();
  for (size_t i = 0; i < links.size(); ++i) {
    const auto& link = links[i];
    std::string at = "extraLinks[" + std::to_string(i) + "]";
    if (!link.is_object()) throw_field(at, "must be a link record", "必须是链接记录");
    auto text = [&](const char* key) -> std::optional<std::string> {
      if (!link.contains(key) || link[key].is_null()) return std::nullopt;
      if (!link[key].is_string()) throw_field(at + "." + key, "must be text", "必须是文本");
      return trim(link[key].get<std::string>());
    };
    auto label = text("label");
    if (!label || label->empty() || char_count(*label) > kMaxLabelChars) {
      throw_field(at + ".label", "must be 1 to 48 characters", "须为 1 到 48 个字符");
    }
    auto label_zh = text("labelZh");
    if (label_zh && char_count(*label_zh) > kMaxLabelChars) {
      throw_field(at + ".labelZh", "must be at most 48 characters", "最多 48 个字符");
    }
    auto url = text("url");
    auto stored = url ? normalise(*url, origin) : std::nullopt;
    if (!stored) {
      throw_field(at + ".url",
                  "must be an https address on the workspace site or a path under /bot/",
                  "必须是工作区站点的 https 地址或 /bot/ 下的路径");
    }
    bool seen = false;
    for (const auto& kept : out) seen = seen || kept["url"] == *stored;
    if (seen) continue;
    nlohmann::json keep = {{"label", *label}, {"url", *stored}};
    if (label_zh && !label_zh->empty()) keep["labelZh"] = *label_zh;
    // An icon that is empty or longer than 64 characters is left out rather than refused. The same
    // goes for an empty labelZh.
    if (auto icon = text("icon"); icon && !icon->empty() && char_count(*icon) <= 64) {
      keep["icon"] = *icon;
    }
    out.push_back(std::move(keep));
  }
  if (out.size() > kMaxLinks) {
    throw_field("extraLinks", "holds at most 8 links", "最多 8 个链接");
  }
  return out;
}

}  // namespace morvex::service::bot_links
