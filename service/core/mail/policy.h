// Who may reach the inbox: the sender allow/block rules, and whether the From:
// address was authenticated.
//
// Authentication: the service does not verify DKIM itself. It trusts the
// Authentication-Results header (RFC 8601) that a relay it is told about
// (--mail-auth-relay, that relay's authserv-id) added in front of the message: the
// topmost such header with that id counts, and it authenticates the From: domain when
// it says dmarc=pass for that domain, or dkim=pass / spf=pass for that domain or a
// parent of it. Headers from any other id, and anything below the first one with the
// trusted id, are ignored. Without a trusted relay nothing counts as authenticated.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvex::service::mail {

struct Rule {
  std::string pattern;  // "person@example.com" or "example.com"
  std::string effect;   // "allow" or "block"
};

// True when the header values (top first) authenticate from_domain.
bool authenticated(const std::vector<std::string>& auth_results, std::string_view trusted_id,
                   std::string_view from_domain);

// "" for the inbox, otherwise the reason it is held: "too_large", "blocked_address",
// "blocked_domain", "unknown_sender" or "unauthenticated".
std::string hold_reason(const std::vector<Rule>& rules, const std::string& from, bool is_authenticated,
                        bool too_large);

// A rule pattern as stored (trimmed, lower-case), or "" when it is neither an address
// nor a domain.
std::string normalise_pattern(std::string_view pattern);

}  // namespace morvex::service::mail
