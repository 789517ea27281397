// Session and workspace-wide calls: health, sign-in, the user record, bootstrap,
// models, agent status, the cloud computer and the update manifest.
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "contract/requests.gen.h"
#include "core/audio/audio.h"
#include "core/connectors.h"
#include "core/ids.h"
#include "core/turns.h"
#include "core/repo/users.h"
#include "core/schedule/zone.h"
#include "routes/area.h"

namespace morvex::service {

namespace {

// Escapes the five characters that matter in HTML text and quoted attributes, so a"b<c becomes
// a&quot;b&lt;c; every other byte, UTF-8 included, passes through.
std::string html_escape(const std::string& s) {
  std::string out;
  for (char ch : s) {
    switch (ch) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

// Only the program's own scheme may receive a token, and `next` only a path of
// this origin, so the page cannot be used to hand tokens elsewhere.
bool allowed_next(const std::string& next) {
  // "/" and "/bots?x=1" pass; "", "bots", "//other.host" and "/\other.host" fail, since browsers
  // read a leading double slash or slash-backslash as another host.
  return !next.empty() && next[0] == '/' &&
         (next.size() < 2 || (next[1] != '/' && next[1] != '\\'));
}

json health_body(const App& app) {
  // Upstream counts as configured only when both URL and model are set; then its one model is
  // listed with coolingForMs 0.
  bool upstream = !app.options.upstream_url.empty() && !app.options.upstream_model.empty();
  json models = json::array();
  if (upstream) models.push_back({{"model", app.options.upstream_model}, {"coolingForMs", 0}});
  return {{"ok", true},
          {"service", "morvex-bot-service"},
          {"version", MORVEX_SERVICE_VERSION},
          {"upstreamConfigured", upstream},
          {"upstreamHealth", models},
          {"agentNode", {{"online", true}}}};
}

// Fixed figures, the same on every call, also embedded in the bootstrap body.
json cloud_computer() {
  return {{"virtual",
           {{"vCpu", 8},
            {"memoryGiB", 16},
            {"diskGiB", 0.5},
            {"gpu", "shared-pool"},
            {"blurb", "Local demo computer"},
            {"blurbZh", "本地演示电脑"}}},
          {"hard", {{"maxConcurrentJobs", 1}}}};
}

const char* kPageStyle =
    "body{font-family:system-ui,sans-serif;background:#f6f7f9;color:#1d2026;display:flex;"
    "min-height:100vh;align-items:center;justify-content:center;margin:0}"
    ".card{background:#fff;border-radius:14px;box-shadow:0 4px 24px rgba(0,0,0,.08);"
    "padding:32px 36px;max-width:420px}h1{font-size:20px;margin:0 0 8px}p{color:#555}"
    "button,a.btn{background:#7C3AED;color:#fff;border:0;border-radius:8px;padding:10px 18px;"
    "font-size:15px;cursor:pointer;text-decoration:none;display:inline-block}"
    "code{word-break:break-all;background:#f0f0f3;padding:6px;display:block;border-radius:6px}";

void native_start_page(Ctx& c) {
  std::string scheme = c.query("scheme");
  std::string next = c.query("next");
  // The GET only shows the form and issues no token. An empty scheme is allowed, and both checks
  // run before rendering so a bad value never reaches the page.
  if (!scheme.empty() && scheme != "morvex-bot") {
    c.bad_request(FieldProblem{"scheme", "scheme must be morvex-bot", "scheme 只能是 morvex-bot"});
    return;
  }
  if (!next.empty() && !allowed_next(next)) {
    c.bad_request(FieldProblem{"next", "next must be a path on this site", "next 必须是本站的路径"});
    return;
  }
  // The form posts back to this same path with scheme, platform and next as hidden fields; every
  // request value goes through html_escape.
  std::string page = std::string("<!doctype html><html><head><meta charset=\"utf-8\">") +
                     "<title>Sign in · Morvex Bot</title><style>" + kPageStyle +
                     "</style></head><body><div class=\"card\"><h1>✦ Sign in to Morvex Bot</h1>"
                     "<p>This is the local workspace service on this computer. Continue to sign "
                     "in as its owner.</p><form method=\"post\" action=\"" +
                     html_escape(c.req.path) + "\">" +
                     "<input type=\"hidden\" name=\"scheme\" value=\"" + html_escape(scheme) +
                     "\"><input type=\"hidden\" name=\"platform\" value=\"" +
                     html_escape(c.query("platform")) +
                     "\"><input type=\"hidden\" name=\"next\" value=\"" + html_escape(next) +
                     "\"><button type=\"submit\" id=\"continue\">Continue</button></form>"
                     "</div></body></html>";
  c.res.set_content(page, "text/html; charset=utf-8");
}

void native_start_confirm(Ctx& c) {
  std::string scheme = c.req.has_param("scheme") ? c.req.get_param_value("scheme") : "";
  std::string next = c.req.has_param("next") ? c.req.get_param_value("next") : "";
  // A post with neither field defaults to the app scheme; the checks repeat because a POST can
  // arrive without the GET page.
  if (scheme.empty() && next.empty()) scheme = "morvex-bot";
  if (!scheme.empty() && scheme != "morvex-bot") {
    c.bad_request(FieldProblem{"scheme", "scheme must be morvex-bot", "scheme 只能是 morvex-bot"});
    return;
  }
  if (!next.empty() && !allowed_next(next)) {
    c.bad_request(FieldProblem{"next", "next must be a path on this site", "next 必须是本站的路径"});
    return;
  }
  std::string token;
  if (!write_or_500(c, [&](Conn& conn) {
        // An owner token for source "local" is issued in its own write, and only after validation
        // passed.
        token = store::issue_token(conn, "owner", "local");
        return true;
      })) {
    return;
  }
  std::string target;
  if (!scheme.empty()) {
    target = scheme + "://auth?token=" + token;
  } else {
    target = next + (next.find('?') == std::string::npos ? "?" : "&") + "token=" + token;
  }
  // dump makes target a quoted, escaped JavaScript string literal for the redirect, while the link
  // and the token shown for pasting use html_escape.
  std::string page =
      std::string("<!doctype html><html><head><meta charset=\"utf-8\">") +
      "<title>Signed in · Morvex Bot</title><style>" + kPageStyle +
      "</style></head><body><div class=\"card\"><h1>✦ Signed in</h1>"
      "<p>Returning to Morvex Bot…</p><p><a class=\"btn\" id=\"open\" href=\"" +
      html_escape(target) +
      "\">Open Morvex Bot</a></p><p>If the app did not open, paste this token into it:</p>"
      "<code id=\"token\">" +
      html_escape(token) + "</code></div><script>location.href=" + json(target).dump() +
      ";</script></body></html>";
  // no-store keeps the page holding the token out of caches.
  c.res.set_header("Cache-Control", "no-store");
  c.res.set_content(page, "text/html; charset=utf-8");
}

void me(Ctx& c) {
  json out;
  if (!read_or_500(c, [&](Conn& conn) {
        // A session whose user record is missing still gets 200 with an empty user object.
        out["user"] = store::user(conn, c.session->user_id).value_or(json::object());
      })) {
    return;
  }
  out["source"] = c.session->source;
  c.reply(out);
}

void update_me(Ctx& c) {
  auto rq = read_request<contract::UpdateMeRequest>(c);
  if (!rq) return;
  json changes = json::object();
  // Only sent fields enter changes, so omitted ones keep their stored values.
  if (rq->displayName) changes["displayName"] = *rq->displayName;
  if (rq->locale) changes["locale"] = *rq->locale;
  if (rq->timezone) changes["timezone"] = *rq->timezone;
  if (rq->email) changes["email"] = *rq->email;
  // Empty follows the device's zone; anything else must be a zone the scheduler knows.
  if (changes.contains("timezone") && changes["timezone"] != "" &&
      !schedule::known_zone(changes["timezone"])) {
    // The request ends here, before any write.
    throw_field("timezone", "is not a known IANA time zone (e.g. Asia/Shanghai)",
                "不是已知的 IANA 时区（例如 Asia/Shanghai）");
  }
  if (rq->theme) changes["theme"] = *rq->theme;
  if (rq->autoBackground) changes["autoBackground"] = *rq->autoBackground;
  if (rq->notificationSettings) changes["notificationSettings"] = *rq->notificationSettings;
  json user;
  // A null from update_profile is answered as a 404 for "user".
  if (!write_found(c, "user", [&](Conn& conn) {
        auto u = repo::users::update_profile(conn, c.session->user_id, changes);
        if (u) user = std::move(*u);
        return u.has_value();
      })) {
    return;
  }
  c.reply({{"user", user}});
}

void notification_settings(Ctx& c) {
  auto rq = read_request<contract::SetNotificationSettingsRequest>(c);
  if (!rq) return;
  const json& settings = rq->settings;
  if (!write_found(c, "user", [&](Conn& conn) {
        return repo::users::update_profile(conn, c.session->user_id,
                                           {{"notificationSettings", settings}})
            .has_value();
      })) {
    return;
  }
  // The reply echoes the settings as sent, not a re-read of the profile.
  c.reply({{"settings", settings}});
}

// The last bootstrap body per user and source, kept while nothing was written and
// for at most a few seconds (the roster's age texts move with the clock).
struct BootstrapCache {
  // mu guards bodies across request threads. Keys are user id and source joined by a newline; each
  // tuple holds the database generation, the build time in ms and the serialized body.
  std::mutex mu;
  std::map<std::string, std::tuple<uint64_t, int64_t, std::string>> bodies;
};

BootstrapCache& bootstrap_cache() {
  // A function-local static, built once on first use.
  static BootstrapCache cache;
  return cache;
}

void bootstrap(Ctx& c) {
  if (c.app.options.bootstrap_delay_ms > 0) {
    // An optional fixed delay from options, applied before the cache is even checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(c.app.options.bootstrap_delay_ms));
  }
  std::string key = c.session->user_id + "\n" + c.session->source;
  uint64_t gen = c.app.db->generation();
  int64_t now = now_ms();
  {
    auto& cache = bootstrap_cache();
    std::lock_guard lock(cache.mu);
    auto it = cache.bodies.find(key);
    // A hit needs the same generation and an age under 5000 ms: a body stored at 10000 is served
    // until now is 14999 and rebuilt at 15000. The cached text is sent as is, skipping every read.
    if (it != cache.bodies.end() && std::get<0>(it->second) == gen &&
        now - std::get<1>(it->second) < 5000) {
      c.res.status = 200;
      c.res.set_content(std::get<2>(it->second), "application/json; charset=utf-8");
      return;
    }
  }
  // The lock is not held during these reads, so concurrent misses for one key each build a body
  // and the last one stored wins.
  json out;
  if (!read_or_500(c, [&](Conn& conn) {
        out["user"] = store::user(conn, c.session->user_id).value_or(json::object());
        json bots = json::array();
        for (auto& b : store::bots(conn)) bots.push_back(std::move(b));
        out["bots"] = bots;
        json acts = json::array();
        for (auto& a : store::activity(conn, 20)) acts.push_back(std::move(a));
        out["activity"] = acts;
        json aps = json::array();
        for (auto& a : store::approvals(conn, "pending")) aps.push_back(std::move(a));
        out["approvals"] = aps;
        out["plugins"] = connectors::plugins(conn, connectors::oauth_configured(conn));
        json rooms = json::array();
        for (auto& r : store::records(conn, "room")) rooms.push_back(std::move(r));
        out["groups"] = rooms;
      })) {
    return;
  }
  out["source"] = c.session->source;
  out["role"] = c.session->role;
  out["workspace"] = {{"id", "local"}, {"name", "Local workspace"}};
  out["quotaShared"] = false;
  // cloudAsr and voiceTts report what the upstream URL and key allow; audio.configured is true
  // when either holds.
  audio::Upstream up{c.app.options.upstream_url, c.app.options.upstream_key};
  bool asr = audio::can_transcribe(up), tts = audio::can_speak(up);
  out["features"] = {{"sharedQuota", false}, {"cloudAsr", asr}, {"voiceTts", tts}};
  out["audio"] = {{"configured", asr || tts}};
  out["cloudComputer"] = cloud_computer();
  c.reply(out);
  auto& cache = bootstrap_cache();
  std::lock_guard lock(cache.mu);
  // Cached only if no write moved the generation since gen was read, so a body built during a
  // write is not kept; the text comes from c.res.body after reply set it.
  if (c.app.db->generation() == gen) cache.bodies[key] = {gen, now, c.res.body};
}

void register_session(RouteTable& t) {
  t.add("health", "GET", "/health", Access::Public, [](Ctx& c) { c.reply(health_body(c.app)); });
  t.add("nativeAuthStart", "GET", "/v1/auth/native-start", Access::Public, native_start_page);
  t.add("nativeAuthConfirm", "POST", "/v1/auth/native-start", Access::Public, native_start_confirm);
  t.add("applySessionToken", "POST", "/v1/auth/token", Access::Public, [](Ctx& c) {
    auto rq = read_request<contract::ApplySessionTokenRequest>(c);
    if (!rq) return;
    const std::string& token = rq->token;
    json found;
    if (!read_or_500(c, [&](Conn& conn) {
          // Tokens are looked up by their SHA-256 hex digest; a guest token counts as unknown
          // while guests are disabled.
          auto owner = repo::users::token_owner(conn, sha256_hex(token));
          if (owner && owner->source == "guest" && !c.app.options.allow_guests) owner.reset();
          if (owner) {
            found = {{"user", repo::users::find(conn, owner->user_id).value_or(json::object())},
                     {"source", owner->source}};
          }
        })) {
      return;
    }
    // An unknown or refused token gets 401 with a "login" action; a good one is echoed back with
    // its user and source.
    if (found.is_null()) {
      return c.error(401, "unauthorized", "This token is not valid.", "登录令牌无效。",
                     {{"actions", json::array({"login"})}});
    }
    found["token"] = token;
    c.reply(found);
  });
  t.add("logout", "POST", "/v1/auth/logout", Access::Session, [](Ctx& c) {
    if (!write_or_500(c, [&](Conn& conn) {
          // Revokes only the current session's token, by its hash.
          repo::users::revoke_token(conn, c.session->token_hash);
          return true;
        })) {
      return;
    }
    c.reply({{"ok", true}});
  });
  t.add("authMorvex", "POST", "/v1/auth/morvex", Access::Public, [](Ctx& c) {
    // Membership sign-in needs the hosted account site, which a local workspace has not.
    c.error(401, "unauthorized", "No membership sign-in on the local service.",
            "本地服务不支持会员登录。");
  });
  t.add("authGuest", "POST", "/v1/auth/guest", Access::Public, [](Ctx& c) {
    if (!c.app.options.allow_guests) {
      // loginUrl points at the sign-in page with next=%2F, the encoded "/", so sign-in returns to
      // the root path.
      return c.error(403, "guests_disabled",
                     "Guest sessions are off on this service. Sign in to open the workspace.",
                     "此服务未开放访客会话。请登录后打开工作区。",
                     {{"loginUrl", c.origin() + "/v1/auth/native-start?next=%2F"},
                      {"actions", json::array({"login"})}});
    }
    std::string token;
    json user;
    if (!write_or_500(c, [&](Conn& conn) {
          // Each call issues a token for the fixed "guest" user and returns that user's record, or
          // an empty object if it is missing.
          token = store::issue_token(conn, "guest", "guest");
          user = store::user(conn, "guest").value_or(json::object());
          return true;
        })) {
      return;
    }
    c.reply({{"token", token}, {"user", user}, {"source", "guest"}});
  });
  t.add("me", "GET", "/v1/me", Access::Session, me);
  t.add("updateMe", "PATCH", "/v1/me", Access::Session, update_me);
  t.add("setNotificationSettings", "PUT", "/v1/me/notification-settings", Access::Session,
        notification_settings);
  t.add("bootstrap", "GET", "/v1/bootstrap", Access::Session, bootstrap);
  t.add("models", "GET", "/v1/models", Access::Session, [](Ctx& c) {
    const auto& o = c.app.options;
    // "auto" is always first and the default; the upstream model is added only when both URL and
    // model are set, as in health_body.
    json data = json::array({{{"id", "auto"}}});
    if (!o.upstream_model.empty() && !o.upstream_url.empty()) {
      data.push_back({{"id", o.upstream_model}});
    }
    c.reply({{"default", "auto"}, {"data", data}});
  });
  t.add("cloudComputer", "GET", "/v1/cloud-computer", Access::Session,
        [](Ctx& c) { c.reply(cloud_computer()); });
  t.add("updateManifest", "GET", "/bot/desktop/latest-desktop.json", Access::Public, [](Ctx& c) {
    const std::string& v = c.app.options.offer_version;
    std::string base = c.origin() + "/bot/desktop/";
    c.res.set_header("Cache-Control", "no-store");
    // Offers offer_version for three platforms, with download URLs under this origin's
    // /bot/desktop/ and pub_date set to the service start time; no-store keeps clients from
    // reusing an old manifest.
    c.reply(
        {{"product", "morvex-bot"},
         {"version", v},
         {"notes", "Local build"},
         {"pub_date", iso_time(c.app.started_ms)},
         {"platforms",
          {{"win32-x64-nsis", {{"version", v}, {"url", base + "Morvex-Bot-" + v + "-setup.exe"}}},
           {"darwin-aarch64", {{"version", v}, {"url", base + "Morvex-Bot-" + v + ".dmg"}}},
           {"linux-x86_64", {{"version", v}, {"url", base + "morvex-bot-" + v + ".tar.gz"}}}}}});
  });
}

}  // namespace

MORVEX_ROUTE_AREA("session", register_session);

}  // namespace morvex::service
