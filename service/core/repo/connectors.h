// Which connectors are connected (with their sealed secret), the bots' instructions
// per connector, and the state of the connector catalogue's outside source.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/db.h"

namespace morvex::service::repo::connectors {

struct Link {
  bool connected = false;
  std::optional<std::string> secret_kind;  // "webhook", "apiKey", "token"
  std::optional<std::string> sealed;       // crypto::SecretBox output, never the plain value
  int64_t updated_at = 0;
};

std::map<std::string, Link> links(Conn& c);
// Records a connection (with its sealed secret, or none) or a disconnection, which
// drops any sealed secret with it.
void set_link(Conn& c, const std::string& id, const Link& link);

std::map<std::string, std::string> instructions(Conn& c);
// Blank text removes the entry.
void set_instructions(Conn& c, const std::string& key, const std::string& text, int64_t now);

struct CatalogSource {
  std::optional<std::string> url;       // none: the built-in catalogue only
  std::optional<std::string> revision;  // of the stored copy
  std::optional<std::string> entries;   // the last good copy fetched (JSON text)
  std::optional<std::string> error;     // why the last fetch failed
  int64_t checked_at = 0;
  bool live = false;  // the last fetch succeeded
};

CatalogSource catalog_source(Conn& c);
void save_catalog_source(Conn& c, const CatalogSource& s);

}  // namespace morvex::service::repo::connectors
