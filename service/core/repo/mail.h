// The workspace's mail: domains, addresses (mailboxes), messages, drafts, notes and
// the sender rules.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/mail/policy.h"
#include "core/repo/page.h"

namespace morvex::service::repo::mail {

using json = nlohmann::json;

// Domains, each with `domain`, `verified`, `primary`, and the DNS `records` to add.
std::vector<json> domains(Conn& c);
std::optional<json> domain(Conn& c, const std::string& name);
// False when it is already registered.
bool add_domain(Conn& c, const std::string& name);
bool set_verified(Conn& c, const std::string& name, bool verified);
// The first verified domain becomes the default when there is none yet.
void promote_first_verified(Conn& c);
bool set_primary(Conn& c, const std::string& name);
// The primary verified domain, or "".
std::string default_domain(Conn& c);
int64_t addresses_on(Conn& c, const std::string& name);
bool remove_domain(Conn& c, const std::string& name);

std::vector<json> addresses(Conn& c);
bool address_exists(Conn& c, const std::string& address);
std::optional<json> address_by_id(Conn& c, const std::string& id);
std::optional<json> address_by_name(Conn& c, const std::string& address);
json add_address(Conn& c, const std::string& address, const std::string& domain);
// Removes the address with its messages and drafts.
bool remove_address(Conn& c, const std::string& id);

struct NewMessage {
  std::string mailbox_id, from, from_name, subject, text, headers, code, reason, folder;
  std::string message_id;
  json attachments = json::array();
  int64_t raw_bytes = 0;
};
json add_message(Conn& c, const NewMessage& m);
struct MessageQuery {
  std::string mailbox_id;
  std::string folder;  // "" with starred
  bool starred = false;
  bool body = false;
};
Page messages(Conn& c, const MessageQuery& q, const PageRequest& page);
std::optional<json> message(Conn& c, const std::string& id, bool body = true);
// Attachment list of a message ([{name, type, bytes}]).
json message_attachments(Conn& c, const std::string& id);
bool set_read(Conn& c, const std::string& id, bool read);
bool set_starred(Conn& c, const std::string& id, bool starred);
bool move(Conn& c, const std::string& id, const std::string& folder);
bool remove_message(Conn& c, const std::string& id);
// count, storedBytes, rawBytes of a mailbox.
json usage(Conn& c, const std::string& mailbox_id);

std::vector<json> drafts(Conn& c);
std::optional<json> draft(Conn& c, const std::string& id);
json save_draft(Conn& c, const std::optional<std::string>& id, const std::string& mailbox_id,
                const std::string& to, const std::string& subject, const std::string& text,
                const json& attachments = json::array());
bool remove_draft(Conn& c, const std::string& id);

std::vector<json> notes(Conn& c);
std::optional<json> save_note(Conn& c, const std::optional<std::string>& id,
                              const std::string& title, const std::string& text);
bool remove_note(Conn& c, const std::string& id);

std::vector<json> rules_json(Conn& c);
std::vector<service::mail::Rule> rules(Conn& c);
// Adds or replaces the rule for this pattern.
json add_rule(Conn& c, const std::string& pattern, const std::string& effect);
bool remove_rule(Conn& c, const std::string& id);

}  // namespace morvex::service::repo::mail
