// Sending through the relay given with --smtp-relay (libcurl's SMTP, STARTTLS; user
// and password from MORVEX_SMTP_USER / MORVEX_SMTP_PASSWORD).
#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace morvex::service::mail {

struct Outgoing {
  std::string from;                 // a mailbox of ours
  std::vector<std::string> to;      // checked mailboxes
  std::string subject, text;
};

// The message as sent (RFC 5322, UTF-8 text, encoded-word subject) and its Message-ID.
struct Composed {
  std::string data;
  std::string message_id;
};
Composed compose(const Outgoing& m);

// Hands the message to the relay; fails with the relay's or libcurl's words.
Result<bool> send_via_relay(const std::string& relay_url, const Outgoing& m,
                            const Composed& composed);

// "a@x.com, b@y.org" → the mailboxes, or nothing when one is not a plain address
// (CR and LF never pass).
Result<std::vector<std::string>> recipients(const std::string& text);

}  // namespace morvex::service::mail
