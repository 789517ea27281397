/*
 * Keeps the list of MCP servers and their connection verdicts. Stored servers live in the
 * database, while servers from MORVEX_MCP_SERVERS are parsed again on each use and their verdicts
 * are kept only in process memory. Each change to a stored server marks it loading and starts a
 * detached thread that probes it and writes the verdict back, unless the server changed meanwhile.
 * Configured servers are first probed on the first listing and again on refresh_all. Bearers are
 * unsealed on demand, and OAuth access tokens are refreshed and sealed again shortly before they
 * expire.
 */
#include "core/mcp/servers.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "core/ids.h"
#include "core/mcp/http.h"
#include "core/oauth/client.h"
#include "core/oauth/signin.h"

namespace morvex::service::mcp {

namespace {

// What a background check needs, kept alive by the thread itself.
struct Where {
  // Holding the database by shared_ptr keeps it alive for as long as the detached thread that
  // copied this struct runs.
  std::shared_ptr<Db> db;
  std::string data_dir;
};

Where where(App& app) { return Where{app.db, app.options.data_dir}; }

// The verdicts of the configured servers (they are not stored).
struct ConfiguredState {
  // Detached threads write verdicts while listings read them, so all three fields are touched only
  // under mu. checked stays false until the first listing or refresh starts the checks.
  std::mutex mu;
  std::map<std::string, repo::mcp::Server> verdicts;
  bool checked = false;
};
ConfiguredState& configured_state() {
  static ConfiguredState s;
  return s;
}

// The variable is parsed again on every call, so a configured server's id depends on its position
// among the valid entries.
std::vector<Configured> configured() {
  const char* env = std::getenv("MORVEX_MCP_SERVERS");
  return env ? parse_configured(env) : std::vector<Configured>{};
}

// An access token is treated as run out 30 seconds early, so it does not expire during the request
// it is used for.
constexpr int64_t kRefreshSkewMs = 30000;

std::string token_context(const std::string& id) { return "mcp-token:" + id; }
std::string auth_context(const std::string& id) { return "mcp-auth:" + id; }

// The bearer of a stored server: its token, or its OAuth access token (refreshed and
// stored again when it ran out).
std::string bearer_of(const Where& w, const repo::mcp::Server& s) {
  // A missing secrets store, or a value that fails to unseal or parse, gives an empty bearer, and
  // the server is then called without authorization.
  auto box = oauth::secrets_in(w.data_dir);
  if (!box) return "";
  // A plain token wins over an OAuth record.
  if (!s.token_sealed.empty()) return box->unseal(s.token_sealed, token_context(s.id)).value_or("");
  if (s.auth_sealed.empty()) return "";
  auto plain = box->unseal(s.auth_sealed, auth_context(s.id));
  if (!plain) return "";
  json auth = json::parse(*plain, nullptr, false);
  if (!auth.is_object()) return "";
  int64_t expires = auth.value("expires_at", int64_t{0});
  std::string refresh_token = auth.value("refresh_token", "");
  // A refresh needs a known expiry and a refresh token. With expires_at 100000 and a clock of
  // 75000, 75000 > 70000, so the token is refreshed; an expires_at of 0 never triggers a refresh.
  if (expires && now_ms() > expires - kRefreshSkewMs && !refresh_token.empty()) {
    oauth::TokenRequest r;
    r.endpoint = auth.value("token_endpoint", "");
    r.client_id = auth.value("client_id", "");
    r.client_secret = auth.value("client_secret", "");
    r.resource = auth.value("resource", "");
    r.refresh_token = refresh_token;
    auto fresh = oauth::refresh(r);
    // A failed refresh leaves the stored record unchanged and returns the old access token.
    if (fresh) {
      auth["access_token"] = fresh->access_token;
      auth["refresh_token"] = fresh->refresh_token;
      auth["expires_at"] = fresh->expires_at_ms;
      // The whole record is sealed and stored again, so the next call uses the new refresh token.
      std::string sealed = box->seal(auth.dump(), auth_context(s.id));
      w.db->write([&](Conn& c) {
        repo::mcp::set_auth(c, s.id, sealed);
        return true;
      });
    }
  }
  return auth.value("access_token", "");
}

repo::mcp::Server with_verdict(repo::mcp::Server s, const Probe& p) {
  s.state = p.state;
  s.detail = p.detail;
  s.tools = p.tools;
  s.missing_scopes = p.missing_scopes;
  s.scope_gap_unknown = p.scope_gap_unknown;
  return s;
}

void check_stored(const Where& w, const std::string& id) {
  std::optional<repo::mcp::Server> s;
  w.db->read([&](Conn& c) { s = repo::mcp::find(c, id); });
  if (!s) return;
  // The probe runs over the network outside any transaction, between the read and the write.
  Probe p = probe(Target{s->url, s->transport, bearer_of(w, *s)});
  repo::mcp::Server v = with_verdict(*s, p);
  w.db->write([&](Conn& c) {
    // A server changed or removed meanwhile keeps what it has now.
    auto now = repo::mcp::find(c, id);
    // Only url and transport are compared, so a change of name alone does not discard the verdict.
    if (!now || now->url != s->url || now->transport != s->transport) return false;
    repo::mcp::set_verdict(c, v);
    return true;
  });
}

// The verdict goes onto a fresh Server that holds only the id; list_json adds name, url and
// transport from the configuration. The lock is taken only after the probe ends.
void check_configured(const Configured& cfg) {
  Probe p = probe(Target{cfg.url, cfg.transport, cfg.token});
  repo::mcp::Server s;
  s.id = cfg.id;
  auto& st = configured_state();
  std::lock_guard<std::mutex> lock(st.mu);
  st.verdicts[cfg.id] = with_verdict(s, p);
}

void check_configured_later(const std::vector<Configured>& list) {
  auto& st = configured_state();
  {
    std::lock_guard<std::mutex> lock(st.mu);
    // Old verdicts are erased first, so these servers show no state until their own detached
    // threads finish.
    st.checked = true;
    for (const auto& cfg : list) st.verdicts.erase(cfg.id);
  }
  for (const auto& cfg : list) std::thread([cfg] { check_configured(cfg); }).detach();
}

// Only whether a token or an OAuth record exists is reported; no secret is put in the output.
json server_json(const repo::mcp::Server& s, const std::string& source, bool has_token) {
  json out = {{"id", s.id},
              {"name", s.name},
              {"url", s.url},
              {"state", s.state},
              {"detail", s.detail},
              {"source", source},
              {"hasToken", has_token},
              {"hasOAuth", !s.auth_sealed.empty()},
              {"missingScopes", s.missing_scopes},
              {"scopeGapUnknown", s.scope_gap_unknown},
              {"tools", s.tools}};
  if (!s.transport.empty()) out["transport"] = s.transport;
  return out;
}

}  // namespace

std::vector<Configured> parse_configured(const std::string& text) {
  std::vector<Configured> out;
  // Malformed JSON parses to a discarded value instead of throwing, so bad input gives an empty
  // list.
  auto v = json::parse(text, nullptr, false);
  if (!v.is_array()) return out;
  for (size_t i = 0; i < v.size() && out.size() < 50; ++i) {
    Configured c;
    if (v[i].is_string()) {
      c.url = v[i].get<std::string>();
    } else if (v[i].is_object()) {
      auto str = [&](const char* k) {
        return v[i].contains(k) && v[i][k].is_string() ? v[i][k].get<std::string>() : std::string();
      };
      c.url = str("url");
      c.name = str("name");
      c.token = str("token");
      c.transport = str("transport");
    }
    if (!net::allowed_url(c.url) || c.url.size() > 2000) continue;
    if (c.transport != "streamable" && c.transport != "sse" && c.transport != "http") c.transport.clear();
    if (c.name.empty()) c.name = net::url_origin(c.url).substr(net::url_origin(c.url).find("://") + 3);
    if (c.name.size() > 200) c.name = c.name.substr(0, 200);
    c.id = "env-" + std::to_string(out.size() + 1);
    out.push_back(c);
  }
  return out;
}

json list_json(App& app) {
  json out = json::array();
  std::vector<repo::mcp::Server> stored;
  app.db->read([&](Conn& c) { stored = repo::mcp::list(c); });
  for (const auto& s : stored) out.push_back(server_json(s, "workspace", !s.token_sealed.empty()));
  auto list = configured();
  auto& st = configured_state();
  bool first;
  {
    std::lock_guard<std::mutex> lock(st.mu);
    first = !st.checked;
  }
  // The first listing in the process starts the checks of the configured servers.
  if (first) check_configured_later(list);
  std::lock_guard<std::mutex> lock(st.mu);
  for (const auto& cfg : list) {
    repo::mcp::Server s;
    auto it = st.verdicts.find(cfg.id);
    if (it != st.verdicts.end()) s = it->second;
    s.id = cfg.id;
    s.name = cfg.name;
    s.url = cfg.url;
    s.transport = cfg.transport;
    out.push_back(server_json(s, "env", !cfg.token.empty()));
  }
  return out;
}

Result<std::string> add(App& app, const NewServer& n) {
  auto box = oauth::secrets(app);
  if (!box) return fail(box.error());
  repo::mcp::Server s;
  s.id = new_id("mcp-");
  s.name = n.name;
  s.url = n.url;
  s.transport = n.transport;
  if (!n.token.empty()) s.token_sealed = box->seal(n.token, token_context(s.id));
  s.created_at = now_ms();
  auto done = app.db->write([&](Conn& c) {
    repo::mcp::insert(c, s);
    return true;
  });
  if (!done) return fail(done.error());
  check_later(app, s.id);
  return s.id;
}

// Fields passed as nullopt keep their value, and a token of "" clears the stored token. found
// comes from update_target, and only a found server is checked again.
Result<bool> update(App& app, const std::string& id, const std::optional<std::string>& name,
                    const std::optional<std::string>& url, const std::optional<std::string>& token,
                    const std::optional<std::string>& transport) {
  auto box = oauth::secrets(app);
  if (!box) return fail(box.error());
  bool found = false;
  auto done = app.db->write([&](Conn& c) {
    auto s = repo::mcp::find(c, id);
    if (!s) return false;
    if (name) s->name = *name;
    if (url) s->url = *url;
    if (transport) s->transport = *transport;
    if (token) s->token_sealed = token->empty() ? "" : box->seal(*token, token_context(id));
    found = repo::mcp::update_target(c, *s);
    return found;
  });
  if (!done) return fail(done.error());
  if (found) check_later(app, id);
  return found;
}

Result<bool> remove(App& app, const std::string& id) {
  bool found = false;
  auto done = app.db->write([&](Conn& c) {
    found = repo::mcp::remove(c, id);
    return true;
  });
  if (!done) return fail(done.error());
  return found;
}

// Clears the sealed OAuth record, so the next check uses the plain token if there is one, or no
// bearer at all.
Result<bool> forget_authorization(App& app, const std::string& id) {
  bool found = false;
  auto done = app.db->write([&](Conn& c) {
    auto s = repo::mcp::find(c, id);
    if (!s) return false;
    found = true;
    repo::mcp::set_auth(c, id, "");
    return true;
  });
  if (!done) return fail(done.error());
  if (found) check_later(app, id);
  return found;
}

void check_later(App& app, const std::string& id) {
  // The row is marked loading before the thread starts, so a listing made right after shows
  // loading instead of the old verdict.
  app.db->write([&](Conn& c) {
    repo::mcp::mark_loading(c, id);
    return true;
  });
  Where w = where(app);
  std::thread([w, id] { check_stored(w, id); }).detach();
}

void refresh_all(App& app) {
  std::vector<repo::mcp::Server> stored;
  app.db->read([&](Conn& c) { stored = repo::mcp::list(c); });
  for (const auto& s : stored) check_later(app, s.id);
  check_configured_later(configured());
}

std::optional<Target> target_of(App& app, const std::string& id) {
  // Configured ids are matched first. A stored server's bearer may be refreshed on the way.
  for (const auto& cfg : configured())
    if (cfg.id == id) return Target{cfg.url, cfg.transport, cfg.token};
  std::optional<repo::mcp::Server> s;
  app.db->read([&](Conn& c) { s = repo::mcp::find(c, id); });
  if (!s) return std::nullopt;
  return Target{s->url, s->transport, bearer_of(where(app), *s)};
}

std::vector<ServerTools> connected_tools(App& app) {
  std::vector<ServerTools> out;
  // Going through list_json keeps only servers whose last check said connected, and this call may
  // start the first check of the configured servers.
  json all = list_json(app);
  for (const auto& s : all) {
    if (s.value("state", "") != "connected") continue;
    out.push_back({s["id"], s["name"], s["tools"].get<std::vector<std::string>>()});
  }
  return out;
}

}  // namespace morvex::service::mcp
