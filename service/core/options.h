// Command-line flags and environment settings of the service.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace morvex::service {

struct Options {
  std::string data_dir;                  // --data-dir
  std::string database;                  // --database / MORVEX_DATABASE: a postgresql:// URL
  std::string media_dir;                 // --media-dir / MORVEX_MEDIA_DIR, default <data-dir>/media
  std::string http = "127.0.0.1:3040";   // --http ADDR:PORT, or "off"
  std::string https = "127.0.0.1:3443";  // --https ADDR:PORT, or "off"
  bool https_explicit = false;
  std::string tls_cert;                // --tls-cert
  std::string tls_key;                 // --tls-key
  std::string ui_dir;                  // --ui
  bool allow_remote = false;           // --allow-remote: bind addresses other than loopback
  bool allow_guests = false;           // --allow-guests: hand out guest sessions
  std::string offer_version;           // --offer-version / MORVEX_OFFER_VERSION
  int64_t bootstrap_delay_ms = 0;      // --bootstrap-delay-ms / MORVEX_TEST_BOOTSTRAP_DELAY_MS
  int64_t turn_step_ms = 40;           // --turn-step-ms / MORVEX_TURN_STEP_MS
  size_t max_body = 20 * 1024 * 1024;  // --max-body BYTES
  std::string upstream_url;            // MORVEX_UPSTREAM_URL
  std::string upstream_model;          // MORVEX_UPSTREAM_MODEL
  std::string upstream_key;            // MORVEX_UPSTREAM_KEY (sent as a bearer token)
  bool quiet = false;                  // --quiet
  std::string smtp = "127.0.0.1:2525";  // --smtp ADDR:PORT, or "off": mail intake
  bool smtp_explicit = false;
  std::string smtp_relay;              // --smtp-relay smtp://host:port: outgoing mail
  std::string mail_auth_relay;         // --mail-auth-relay ID: trusted Authentication-Results
  size_t mail_max_bytes = 10 * 1024 * 1024;  // --mail-max-bytes N
  int64_t computer_idle_ms = 15 * 60 * 1000;  // --computer-idle-ms / MORVEX_COMPUTER_IDLE_MS
  int64_t computer_quota = 8;          // --computer-quota N: bot computers awake at once
};

std::string default_data_dir();
std::string usage_text();

// Parses argv (after any subcommand). Unknown flags are errors.
Result<Options> parse_options(const std::vector<std::string>& args);

// "host:port" → parts; the port may be 0 (any free port).
struct Address {
  std::string host;
  int port = 0;
};
Result<Address> parse_address(const std::string& text);
bool is_loopback(const std::string& host);

}  // namespace morvex::service
