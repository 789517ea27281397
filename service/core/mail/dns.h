// Looking up a mail domain's verification record in DNS.
#pragma once

#include <string>

namespace morvex::service::mail {

enum class DnsAnswer { Found, Missing, Unreachable };

// Is there a TXT record `value` at `name`? Unreachable when no resolver answered.
DnsAnswer txt_record_present(const std::string& name, const std::string& value);

// Names that can never be in public DNS (RFC 2606 / 6761: .test, .example, .invalid,
// .localhost, and .local).
bool reserved_domain(const std::string& domain);

}  // namespace morvex::service::mail
