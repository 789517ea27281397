#include "core/options.h"

#include "core/db.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace morvex::service {

namespace {
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

Result<int64_t> to_int(const std::string& flag, const std::string& text) {
  try {
    size_t used = 0;
    long long v = std::stoll(text, &used);
    if (used != text.size() || v < 0) throw std::invalid_argument(text);
    return static_cast<int64_t>(v);
  } catch (...) {
    return fail(flag + " needs a whole number, got \"" + text + "\"");
  }
}
}  // namespace

std::string default_data_dir() {
  std::string base = env("XDG_DATA_HOME");
  if (base.empty()) {
    std::string home = env("HOME");
    base = (home.empty() ? std::string("/tmp") : home) + "/.local/share";
  }
  return base + "/morvex-bot-service";
}

std::string usage_text() {
  return R"(morvex-bot-service — the local Morvex Bot workspace service

Usage:
  morvex-bot-service [flags]           run the service
  morvex-bot-service token [--data-dir DIR]
                                       print a fresh owner token for the workspace
  morvex-bot-service routes            print the route table (one JSON object a line)

Flags:
  --data-dir DIR        workspace folder (SQLite file, uploads); default
                        $XDG_DATA_HOME/morvex-bot-service (~/.local/share/…)
  --database URL        keep the workspace in PostgreSQL instead of the SQLite file, e.g.
                        postgresql://user:pass@host/dbname (env MORVEX_DATABASE); several
                        service processes may share one database
  --media-dir DIR       folder of uploads, default <data-dir>/media (env MORVEX_MEDIA_DIR);
                        processes sharing a database must share this folder too
  --http ADDR:PORT      plain HTTP listener, default 127.0.0.1:3040; "off" disables; port 0 = any
  --https ADDR:PORT     HTTPS listener, default 127.0.0.1:3443; "off" disables; port 0 = any
  --tls-cert FILE       certificate for HTTPS, default <build>/pki/localhost.pem
  --tls-key FILE        its private key, default <build>/pki/localhost-key.pem
  --ui DIR              built app served at "/", default the repository's ui/dist
  --allow-remote        allow listening on addresses other than loopback
  --allow-guests        hand out guest sessions (POST /v1/auth/guest); without it that call
                        is refused and guest tokens are not accepted
  --offer-version V     version offered by the update manifest (env MORVEX_OFFER_VERSION)
  --bootstrap-delay-ms N  delay every /v1/bootstrap reply (tests; env MORVEX_TEST_BOOTSTRAP_DELAY_MS)
  --turn-step-ms N      pause between demo turn events, default 40 (env MORVEX_TURN_STEP_MS)
  --max-body BYTES      largest request body, default 20971520; larger ones get 413
  --smtp ADDR:PORT      mail intake (SMTP) for the workspace's addresses, default
                        127.0.0.1:2525; "off" disables; port 0 = any
  --smtp-relay URL      send mail through this relay (smtp://host:port, STARTTLS when
                        offered; MORVEX_SMTP_USER / MORVEX_SMTP_PASSWORD log in, and then
                        TLS is required); without it nothing is sent
  --mail-auth-relay ID  trust the Authentication-Results header this relay (its authserv-id)
                        adds; without it no sender counts as authenticated
  --mail-max-bytes N    largest message kept whole, default 10485760; larger ones are held
                        as too large with their headers only
  --computer-idle-ms N  a bot's computer nobody uses or watches for this long goes to sleep,
                        default 900000 (env MORVEX_COMPUTER_IDLE_MS)
  --computer-quota N    bot computers awake at once, default 8
  --quiet               no request log
  --help                this text

Environment: MORVEX_UPSTREAM_URL (an OpenAI-compatible chat-completions URL) and
MORVEX_UPSTREAM_MODEL make chat-mode replies come from that model (MORVEX_UPSTREAM_KEY,
when set, is sent as its bearer token); without them the bots run the demo engine.
On start the service prints one line "morvex-bot-service listening http=URL https=URL".
)";
}

Result<Options> parse_options(const std::vector<std::string>& args) {
  Options o;
  o.data_dir = default_data_dir();
  o.ui_dir = MORVEX_DEFAULT_UI_DIR;
  o.tls_cert = std::string(MORVEX_DEFAULT_PKI_DIR) + "/localhost.pem";
  o.tls_key = std::string(MORVEX_DEFAULT_PKI_DIR) + "/localhost-key.pem";
  o.offer_version = env("MORVEX_OFFER_VERSION");
  if (o.offer_version.empty()) o.offer_version = MORVEX_SERVICE_VERSION;
  if (auto d = env("MORVEX_TEST_BOOTSTRAP_DELAY_MS"); !d.empty()) {
    auto v = to_int("MORVEX_TEST_BOOTSTRAP_DELAY_MS", d);
    if (!v) return fail(v.error());
    o.bootstrap_delay_ms = v.value();
  }
  if (auto d = env("MORVEX_TURN_STEP_MS"); !d.empty()) {
    auto v = to_int("MORVEX_TURN_STEP_MS", d);
    if (!v) return fail(v.error());
    o.turn_step_ms = v.value();
  }
  if (auto d = env("MORVEX_COMPUTER_IDLE_MS"); !d.empty()) {
    auto v = to_int("MORVEX_COMPUTER_IDLE_MS", d);
    if (!v) return fail(v.error());
    o.computer_idle_ms = v.value();
  }
  o.database = env("MORVEX_DATABASE");
  o.media_dir = env("MORVEX_MEDIA_DIR");
  o.upstream_url = env("MORVEX_UPSTREAM_URL");
  o.upstream_model = env("MORVEX_UPSTREAM_MODEL");
  o.upstream_key = env("MORVEX_UPSTREAM_KEY");

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) -> std::optional<std::string> {
      if (i + 1 >= args.size()) return a + " needs a value";
      out = args[++i];
      return std::nullopt;
    };
    std::optional<std::string> err;
    std::string v;
    if (a == "--data-dir")
      err = value(o.data_dir);
    else if (a == "--database")
      err = value(o.database);
    else if (a == "--media-dir")
      err = value(o.media_dir);
    else if (a == "--http")
      err = value(o.http);
    else if (a == "--https") {
      err = value(o.https);
      o.https_explicit = true;
    } else if (a == "--tls-cert")
      err = value(o.tls_cert);
    else if (a == "--tls-key")
      err = value(o.tls_key);
    else if (a == "--ui")
      err = value(o.ui_dir);
    else if (a == "--smtp") {
      err = value(o.smtp);
      o.smtp_explicit = true;
    } else if (a == "--smtp-relay")
      err = value(o.smtp_relay);
    else if (a == "--mail-auth-relay")
      err = value(o.mail_auth_relay);
    else if (a == "--offer-version")
      err = value(o.offer_version);
    else if (a == "--allow-remote")
      o.allow_remote = true;
    else if (a == "--allow-guests")
      o.allow_guests = true;
    else if (a == "--quiet")
      o.quiet = true;
    else if (a == "--bootstrap-delay-ms" || a == "--turn-step-ms" || a == "--max-body" ||
             a == "--mail-max-bytes" || a == "--computer-idle-ms" || a == "--computer-quota") {
      err = value(v);
      if (!err) {
        auto n = to_int(a, v);
        if (!n) return fail(n.error());
        if (a == "--bootstrap-delay-ms")
          o.bootstrap_delay_ms = n.value();
        else if (a == "--turn-step-ms")
          o.turn_step_ms = n.value();
        else if (a == "--computer-idle-ms")
          o.computer_idle_ms = n.value();
        else if (a == "--computer-quota")
          o.computer_quota = std::max<int64_t>(n.value(), 1);
        else if (a == "--mail-max-bytes")
          o.mail_max_bytes = static_cast<size_t>(std::max<int64_t>(n.value(), 1024));
        else
          o.max_body = static_cast<size_t>(n.value());
      }
    } else {
      return fail("unknown flag " + a + " (see --help)");
    }
    if (err) return fail(*err);
  }
  if (o.data_dir.empty()) return fail("--data-dir must not be empty");
  if (!o.smtp_relay.empty() && o.smtp_relay.rfind("smtp://", 0) != 0 &&
      o.smtp_relay.rfind("smtps://", 0) != 0) {
    return fail("--smtp-relay must be smtp://host:port or smtps://host:port");
  }
  if (!o.database.empty() && !Db::is_postgres_url(o.database)) {
    return fail("--database takes a postgresql:// URL (without it the workspace is the SQLite "
                "file in --data-dir)");
  }
  if (o.media_dir.empty()) o.media_dir = o.data_dir + "/media";
  return o;
}

Result<Address> parse_address(const std::string& text) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return fail("address must be ADDR:PORT: " + text);
  Address a;
  a.host = text.substr(0, colon);
  if (a.host.size() > 2 && a.host.front() == '[' && a.host.back() == ']') {
    a.host = a.host.substr(1, a.host.size() - 2);
  }
  try {
    size_t used = 0;
    int p = std::stoi(text.substr(colon + 1), &used);
    if (used != text.size() - colon - 1 || p < 0 || p > 65535) throw std::invalid_argument("");
    a.port = p;
  } catch (...) {
    return fail("bad port in " + text);
  }
  return a;
}

bool is_loopback(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace morvex::service
