/*
 * Serves the connector list and the stored links behind it. catalog() uses the entries saved from
 * a fetched source when there are any, and the bundled catalogue otherwise. connect, disconnect
 * and set_instructions look ids up through it, so they accept only ids of the catalogue in use
 * (mcp: keys aside). connect checks a pasted secret and seals it with the vault key before storing
 * the link. An OAuth connector with no secret only gets back its provider, and mark_signed_in
 * records the link after sign-in. refresh fetches outside any transaction and saves the outcome
 * only if the source is unchanged.
 */
#include "core/connectors.h"

#include <curl/curl.h>

#include "common/text.h"
#include "connector_snapshot.h"
#include "core/connector_catalog.h"
#include "core/crypto.h"
#include "core/ids.h"
#include "core/repo/connectors.h"
#include "core/repo/oauth.h"
#include "core/router.h"

namespace morvex::service::connectors {

namespace {

// Parsed once, on the first call; each call returns a copy.
json bundled() {
  static const json doc = parse_catalog(kBundledCatalog).catalog;
  return doc;
}

// Linear search. The pointer is into list and valid only while list lives, which is why connect
// copies the entry inside its read.
const json* find_entry(const json& list, const std::string& id) {
  for (const auto& e : list)
    if (e["id"] == id) return &e;
  return nullptr;
}

[[noreturn]] void not_found() {
  throw HttpError(404, "not_found", "connector not found", "找不到该应用");
}

// The field that carries the secret of a connector, when it takes one.
const char* secret_field(const std::string& id) {
  if (id == "slack") return "webhook";
  if (id == "notion") return "apiKey";
  if (id == "github") return "token";
  return nullptr;
}

// Several Google connectors share one sign-in provider. These provider ids are the keys of
// oauth_configured's map and of mark_signed_in.
std::string provider_of(const std::string& id) {
  if (id == "gmail" || id == "gcal" || id == "drive") return "google";
  if (id == "x-connector") return "x";
  return id;
}

// A pasted secret: one line without spaces; Slack's is a webhook address or a token.
std::string checked_secret(const char* field, const std::string& value) {
  // Trimmed first. After that, any byte at or below space, or DEL, refuses the value, so tabs and
  // line breaks inside count as spaces.
  std::string v = trim(value);
  if (v.empty()) throw_field(field, "must not be blank", "不能为空");
  for (unsigned char ch : v) {
    if (ch <= ' ' || ch == 0x7f) throw_field(field, "must be one line without spaces", "必须是一行且不含空格");
  }
  // Slack's field accepts an https address or anything that starts with "xox".
  if (std::string(field) == "webhook" && v.rfind("https://", 0) != 0 && v.rfind("xox", 0) != 0) {
    throw_field(field, "must be an https webhook address or a Slack bot token (xoxb-…)",
                "必须是 https 的 Webhook 地址或 Slack 机器人令牌（xoxb-…）");
  }
  return v;
}

// Opens the key file under data_dir on every call. A failure becomes a plain runtime error.
crypto::SecretBox secret_box(App& app) {
  auto box = crypto::SecretBox::open(app.options.data_dir + "/vault.key");
  if (!box) throw std::runtime_error(box.error());
  return std::move(box).value();
}

// Ties a sealed secret to its connector id through the seal context.
std::string seal_context(const std::string& id) { return "connector:" + id; }

// With no stored link, only a live virtual connector counts as connected, and a stored link
// overrides that either way. hasSecret is set only when a sealed secret exists; the secret itself
// never goes into the output.
json plugin_of(const json& entry, const repo::connectors::Link* link, bool has_sign_in_app = false) {
  json p = entry;
  bool built_in = entry.value("transport", "") == "virtual" && entry.value("status", "") == "live";
  p["connected"] = link ? link->connected : built_in;
  p["realOAuth"] = has_sign_in_app && entry.value("transport", "") == "oauth";
  if (link && link->sealed) p["hasSecret"] = true;
  return p;
}

void write_or_throw(App& app, const std::function<bool(Conn&)>& fn) {
  auto r = app.db->write(fn);
  if (!r) throw std::runtime_error(r.error());
}

// Handing back fewer bytes than given makes curl stop with CURLE_WRITE_ERROR, which fetch reports
// as the size limit.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* out = static_cast<std::string*>(user);
  if (out->size() + size * n > kMaxCatalogBytes) return 0;
  out->append(data, size * n);
  return size * n;
}

// GETs the source; the body, or the reason it could not be read.
ParsedCatalog fetch(const std::string& url) {
  // Redirects are not followed and only http and https are allowed, so only the address checked by
  // set_source is contacted.
  CURL* curl = curl_easy_init();
  if (!curl) return {json(), "could not start an HTTP request"};
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  // Keeps curl's timeouts from relying on signals, which matters in a multi-threaded process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (rc == CURLE_WRITE_ERROR) return {json(), "the catalogue is larger than 1 MiB"};
  if (rc != CURLE_OK) return {json(), curl_easy_strerror(rc)};
  // Every status but 200 is refused, including 3xx, because redirects are not followed.
  if (status != 200) return {json(), "the source answered HTTP " + std::to_string(status)};
  return parse_catalog(body);
}

}  // namespace

// The stored list is used only while a url is set and the saved text parses to a non-empty array;
// otherwise the bundled list is used.
json catalog(Conn& c) {
  auto s = repo::connectors::catalog_source(c);
  if (s.url && s.entries) {
    json stored = json::parse(*s.entries, nullptr, false);
    if (stored.is_array() && !stored.empty()) return stored;
  }
  return bundled()["connectors"];
}

json catalog_info(Conn& c) {
  auto s = repo::connectors::catalog_source(c);
  bool stored = s.url && s.entries;
  // "remote" after a successful last fetch, and "cache" when the last fetch failed but earlier
  // entries remain.
  json info = {{"source", stored ? (s.live ? "remote" : "cache") : "bundled"},
               {"revision", stored && s.revision ? *s.revision : bundled()["revision"].get<std::string>()}};
  if (s.url) info["url"] = *s.url;
  if (s.url && s.error) info["error"] = *s.error;
  if (s.url && s.checked_at > 0) info["checkedAt"] = iso_time(s.checked_at);
  return info;
}

json plugins(Conn& c, const json& configured) {
  auto links = repo::connectors::links(c);
  json out = json::array();
  for (const auto& e : catalog(c)) {
    std::string id = e["id"].get<std::string>();
    auto it = links.find(id);
    out.push_back(plugin_of(e, it == links.end() ? nullptr : &it->second,
                            configured.value(provider_of(id), false)));
  }
  return out;
}

json oauth_configured(Conn& c) {
  json out = json::object();
  // Every known provider is listed, false unless an app is stored. Providers of stored apps
  // outside this list are added as true.
  for (const char* provider : {"slack", "x", "google", "github", "notion", "linear"}) out[provider] = false;
  for (const auto& a : repo::oauth::apps(c)) out[a.provider] = true;
  return out;
}

// Marks every oauth entry of this provider as connected unless it already is. For "google" this
// covers those of gmail, gcal and drive that the catalogue lists as oauth.
void mark_signed_in(Conn& c, const std::string& provider) {
  auto links = repo::connectors::links(c);
  for (const auto& e : catalog(c)) {
    std::string id = e.value("id", "");
    if (e.value("transport", "") != "oauth" || provider_of(id) != provider) continue;
    auto it = links.find(id);
    if (it != links.end() && it->second.connected) continue;
    repo::connectors::set_link(c, id, repo::connectors::Link{true, std::nullopt, std::nullopt, now_ms()});
  }
}

json connect(App& app, const std::string& id, const contract::ConnectPluginRequest& rq) {
  json entry;
  // The entry is copied in its own read; the link is written later in a separate transaction.
  auto read = app.db->read([&](Conn& c) {
    json list = catalog(c);
    if (const json* e = find_entry(list, id)) entry = *e;
  });
  if (!read) throw std::runtime_error(read.error());
  if (entry.is_null()) not_found();

  const char* field = secret_field(id);
  std::optional<std::string> given;
  // A given field must be this connector's one secret field; any other field throws. So at most
  // one secret gets through.
  for (auto [name, value] : {std::pair{"webhook", &rq.webhook}, std::pair{"apiKey", &rq.apiKey},
                             std::pair{"token", &rq.token}}) {
    if (!*value) continue;
    if (!field || std::string(field) != name)
      throw_field(name, "is not taken by this app", "此应用不接受该字段");
    given = checked_secret(name, **value);
  }
  std::string transport = entry.value("transport", "");
  // Slack always needs its webhook field, whatever its transport; other connectors need their
  // field only when their transport is "secret".
  if (!given && field && (transport == "secret" || id == "slack")) {
    throw_field(field, "is required to connect this app", "连接此应用需要该字段");
  }
  // OAuth without a pasted secret stores nothing. The caller gets the provider to start sign-in
  // with.
  if (!given && transport == "oauth") return {{"oauth2", true}, {"provider", provider_of(id)}};

  repo::connectors::Link link{true, std::nullopt, std::nullopt, now_ms()};
  if (given) {
    link.secret_kind = field;
    // Sealing happens before the write, so the key file is opened outside the transaction.
    link.sealed = secret_box(app).seal(*given, seal_context(id));
  }
  write_or_throw(app, [&](Conn& c) {
    repo::connectors::set_link(c, id, link);
    return true;
  });
  // No sign-in flag is passed here, so realOAuth is always false in this reply.
  return {{"plugin", plugin_of(entry, &link)}};
}

void disconnect(App& app, const std::string& id) {
  write_or_throw(app, [&](Conn& c) {
    // Disconnecting stores a link with connected false and no secret. That overrides plugin_of's
    // default, so a live virtual connector then shows as not connected.
    if (!find_entry(catalog(c), id)) not_found();
    repo::connectors::set_link(c, id, repo::connectors::Link{false, std::nullopt, std::nullopt, now_ms()});
    return true;
  });
}

json instructions(Conn& c) {
  json out = json::object();
  for (auto& [k, v] : repo::connectors::instructions(c)) out[k] = v;
  return out;
}

json set_instructions(App& app, const std::string& key, const std::string& text) {
  std::string t = trim(text);
  // Length is counted in code points after trimming. The 2000 in the messages must match
  // kMaxInstructions.
  if (char_count(t) > kMaxInstructions)
    throw_field("instructions", "must be at most 2000 characters", "最多 2000 个字符");
  if (!storable_text(t)) throw_field("instructions", "is not valid text", "不是有效的文本");
  // "mcp:<server>" keys are not checked against the catalogue. The server name only has to be 1 to
  // 128 printable ASCII bytes without spaces; otherwise the reply is 404.
  bool mcp = key.rfind("mcp:", 0) == 0;
  if (mcp) {
    std::string server = key.substr(4);
    bool ok = !server.empty() && server.size() <= 128;
    for (unsigned char ch : server) ok = ok && ch > ' ' && ch < 0x7f;
    if (!ok) not_found();
  }
  json out;
  write_or_throw(app, [&](Conn& c) {
    if (!mcp && !find_entry(catalog(c), key)) not_found();
    repo::connectors::set_instructions(c, key, t, now_ms());
    out = instructions(c);
    return true;
  });
  return out;
}

json set_source(App& app, const std::optional<std::string>& url) {
  std::optional<std::string> u;
  // A missing or blank url clears the source, so catalog falls back to the bundled list. refresh
  // runs right away in either case.
  if (url && !trim(*url).empty()) {
    u = trim(*url);
    if (auto problem = source_url_problem(*u)) throw_field("url", *problem, "必须是 https:// 地址（或本机的 http:// 地址）");
  }
  write_or_throw(app, [&](Conn& c) {
    repo::connectors::save_catalog_source(c, repo::connectors::CatalogSource{u});
    return true;
  });
  return refresh(app);
}

json refresh(App& app) {
  repo::connectors::CatalogSource s;
  auto read = app.db->read([&](Conn& c) { s = repo::connectors::catalog_source(c); });
  if (!read) throw std::runtime_error(read.error());
  // With no url nothing is fetched, and the write below saves nothing.
  if (s.url) {
    auto got = fetch(*s.url);
    s.checked_at = now_ms();
    // On failure the earlier entries and revision are kept, so the list is served from cache along
    // with the error.
    s.live = got.error.empty();
    if (s.live) {
      s.entries = got.catalog["connectors"].dump();
      s.revision = got.catalog["revision"].get<std::string>();
      s.error.reset();
    } else {
      s.error = got.error;
    }
  }
  json info;
  write_or_throw(app, [&](Conn& c) {
    // Only the fetch's outcome changes; a source changed meanwhile wins.
    auto now = repo::connectors::catalog_source(c);
    // The fetch runs between two transactions. If the url changed meanwhile, for instance through
    // set_source, this stale result is dropped.
    if (now.url == s.url && s.url) repo::connectors::save_catalog_source(c, s);
    info = catalog_info(c);
    return true;
  });
  return info;
}

}  // namespace morvex::service::connectors
