// What happens to a message the SMTP listener received: parsed, sorted into the inbox
// or quarantine by the sender policy, stored per recipient mailbox, and, for the
// inbox, the primary bot is told and woken.
#pragma once

#include <string>

#include "core/mail/smtp_session.h"

namespace morvex::service {
struct App;
}

namespace morvex::service::mail {

bool accepts_recipient(App& app, const std::string& rcpt);
// The SMTP reply for the finished message.
std::string deliver(App& app, const Envelope& env, const std::string& data, bool truncated);

}  // namespace morvex::service::mail
