/*
 * Checks a connector catalogue read from outside, and the addresses it may be fetched from.
 * parse_catalog bounds the text's size, accepts a bare list or an object holding a `connectors`
 * list, settles a revision, then passes each entry to check_entry. check_entry copies only the
 * known fields into a new object and throws a short reason, which parse_catalog prefixes with the
 * entry's index. The first bad or repeated entry refuses the whole catalogue. check_entry also
 * uses char_count for its text limits.
 */
#include "core/connector_catalog.h"

#include <cctype>
#include <functional>
#include <set>

#include "core/router.h"

namespace morvex::service::connectors {

namespace {

// The refusal message in parse_catalog spells out 500, so the two must change together.
constexpr size_t kMaxEntries = 500;

// Only lowercase ASCII letters, digits, '-', '_' and '.' are allowed, 1 to max bytes long, so an
// id with uppercase letters is refused.
bool is_id(const std::string& s, size_t max) {
  if (s.empty() || s.size() > max) return false;
  for (char ch : s) {
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_' ||
              ch == '.';
    if (!ok) return false;
  }
  return true;
}

// "#" followed by 3 or 6 hex digits of either case, e.g. "#0af" or "#00AAFF".
bool is_colour(const std::string& s) {
  if (s.size() != 4 && s.size() != 7) return false;
  if (s[0] != '#') return false;
  for (size_t i = 1; i < s.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// One entry of an outside catalogue, kept to the known fields; throws the reason.
json check_entry(const json& e) {
  if (!e.is_object()) throw std::runtime_error("is not an object");
  json out = json::object();
  // A missing or null key is skipped unless required. A present value must be storable text of at
  // most max code points, not bytes, so a 100-character Chinese name of 300 bytes still passes.
  auto text = [&](const char* key, size_t max, bool required) {
    auto it = e.find(key);
    if (it == e.end() || it->is_null()) {
      if (required) throw std::runtime_error(std::string("has no `") + key + "`");
      return;
    }
    if (!it->is_string() || !storable_text(it->get<std::string>()) ||
        char_count(it->get<std::string>()) > max) {
      throw std::runtime_error(std::string("has a bad `") + key + "`");
    }
    out[key] = *it;
  };
  // The lookup after text() reads the value text() just stored in out; text() has already thrown
  // if the value is missing.
  auto one_of = [&](const char* key, const std::set<std::string>& allowed) {
    text(key, 40, true);
    if (!allowed.count(out[key].get<std::string>()))
      throw std::runtime_error(std::string("has an unknown `") + key + "`");
  };
  // Optional list of at most 40 strings, each limited to 80 bytes, counted in bytes unlike text's
  // code-point limit.
  auto words = [&](const char* key) {
    auto it = e.find(key);
    if (it == e.end() || it->is_null()) return;
    if (!it->is_array() || it->size() > 40) throw std::runtime_error(std::string("has a bad `") + key + "`");
    for (const auto& w : *it)
      if (!w.is_string() || w.get<std::string>().size() > 80 || !storable_text(w.get<std::string>()))
        throw std::runtime_error(std::string("has a bad `") + key + "`");
    out[key] = *it;
  };
  text("id", 64, true);
  if (!is_id(out["id"].get<std::string>(), 64)) throw std::runtime_error("has a bad `id`");
  text("name", 100, true);
  text("nameZh", 100, false);
  text("description", 500, false);
  text("descriptionZh", 500, false);
  text("category", 40, false);
  text("section", 40, false);
  text("icon", 3, false);
  one_of("transport", {"oauth", "secret", "virtual", "browser", "mcp"});
  one_of("status", {"live", "soon", "browser_fallback"});
  words("surfaces");
  words("scopes");
  // Shown as a colour and never followed: anything but a plain colour or https is dropped.
  auto kept = [&](const char* key, const std::function<bool(const std::string&)>& ok) {
    auto it = e.find(key);
    if (it != e.end() && it->is_string() && it->get<std::string>().size() <= 2000 &&
        storable_text(it->get<std::string>()) && ok(it->get<std::string>()))
      out[key] = *it;
  };
  // A failing brandColor or homepage is dropped silently and does not refuse the entry, unlike the
  // fields checked by text.
  kept("brandColor", is_colour);
  kept("homepage", [](const std::string& s) { return s.rfind("https://", 0) == 0; });
  return out;
}

}  // namespace

ParsedCatalog parse_catalog(const std::string& text) {
  if (text.size() > kMaxCatalogBytes) return {json(), "the catalogue is larger than 1 MiB"};
  // A non-throwing parse: bad JSON gives a discarded value instead of an exception.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return {json(), "the catalogue is not JSON"};
  // An object without a `connectors` array, or any other kind of JSON, leaves list as a non-array
  // and is refused next.
  json list = doc.is_array() ? doc : (doc.is_object() ? doc.value("connectors", json()) : json());
  if (!list.is_array() || list.empty()) return {json(), "the catalogue lists no connectors"};
  if (list.size() > kMaxEntries) return {json(), "the catalogue lists more than 500 connectors"};
  // A bare list, or an object with no revision, gets "unversioned". An integer revision such as 7
  // becomes the text "7".
  std::string revision = "unversioned";
  if (doc.is_object() && doc.contains("revision")) {
    const auto& r = doc["revision"];
    if (r.is_number_integer()) revision = std::to_string(r.get<int64_t>());
    else if (r.is_string() && !r.get<std::string>().empty() && r.get<std::string>().size() <= 64 &&
             storable_text(r.get<std::string>()))
      revision = r.get<std::string>();
    else return {json(), "the catalogue's revision is not a short text or a number"};
  }
  json out = json::array();
  std::set<std::string> seen;
  for (size_t i = 0; i < list.size(); ++i) {
    try {
      json e = check_entry(list[i]);
      // Ids are compared exactly. is_id forbids uppercase, so two ids cannot differ only by case.
      if (!seen.insert(e["id"].get<std::string>()).second)
        return {json(), "entry " + std::to_string(i) + " repeats the id " + e["id"].get<std::string>()};
      out.push_back(std::move(e));
    } catch (const std::exception& ex) {
      // check_entry's reason reads on from the index, e.g. "entry 3 has no `name`".
      return {json(), "entry " + std::to_string(i) + " " + ex.what()};
    }
  }
  return {{{"revision", revision}, {"connectors", out}}, ""};
}

std::optional<std::string> source_url_problem(const std::string& url) {
  std::string scheme_end = "://";
  auto at = url.find(scheme_end);
  if (at == std::string::npos) return "must be an https:// address";
  std::string scheme = url.substr(0, at);
  for (auto& ch : scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (unsigned char ch : url)
    if (ch <= ' ' || ch >= 0x7f) return "must not contain spaces or other special characters";
  auto rest = url.substr(at + 3);
  // The authority ends at the first '/', '?' or '#', so an '@' later in the path or query is not
  // refused.
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string::npos) return "must not carry a user name or password";
  std::string host = authority;
  // A bracketed IPv6 host keeps its brackets, so "[::1]" matches below, and any port after ']' is
  // dropped. Otherwise the port is cut at the first ':'.
  if (!host.empty() && host[0] == '[') {
    auto close = host.find(']');
    if (close == std::string::npos) return "has a bad host";
    host = host.substr(0, close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) return "has no host";
  if (scheme == "https") return std::nullopt;
  if (scheme == "http" && (host == "127.0.0.1" || host == "localhost" || host == "[::1]"))
    return std::nullopt;
  return "must be an https:// address (or http:// on this computer)";
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" (2 bytes) counts 1.
// Malformed UTF-8 is counted, not rejected.
size_t char_count(const std::string& s) {
  size_t n = 0;
  for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
  return n;
}

}  // namespace morvex::service::connectors
