/*
 * Checks whether a domain publishes a given TXT value, by way of the system resolver with short
 * timeouts, and recognises domain names reserved from public DNS.
 */
#include "core/mail/dns.h"

#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <netdb.h>

#include <cstring>

namespace morvex::service::mail {

DnsAnswer txt_record_present(const std::string& name, const std::string& value) {
  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) != 0) return DnsAnswer::Unreachable;
  // A 2-second retry interval and a single retry keep the lookup from waiting long.
  state.retrans = 2;
  state.retry = 1;
  unsigned char answer[4096];
  int len = res_nquery(&state, name.c_str(), ns_c_in, ns_t_txt, answer, sizeof answer);
  int herr = state.res_h_errno;
  DnsAnswer out = DnsAnswer::Missing;
  if (len < 0) {
    // Only "no such name" and "no data" mean the record is absent; any other failure counts as
    // unreachable.
    out = (herr == HOST_NOT_FOUND || herr == NO_DATA) ? DnsAnswer::Missing
                                                       : DnsAnswer::Unreachable;
  } else {
    ns_msg msg;
    // An answer that cannot be parsed, or that has no matching TXT record, leaves Missing.
    if (ns_initparse(answer, len, &msg) == 0) {
      for (int i = 0; i < ns_msg_count(msg, ns_s_an) && out != DnsAnswer::Found; ++i) {
        ns_rr rr;
        if (ns_parserr(&msg, ns_s_an, i, &rr) != 0 || ns_rr_type(rr) != ns_t_txt) continue;
        const unsigned char* p = ns_rr_rdata(rr);
        const unsigned char* end = p + ns_rr_rdlen(rr);
        std::string text;
        while (p < end) {  // character-strings joined, as one TXT value
          size_t n = *p++;
          // A length byte that points past the record's end stops the join, leaving the text
          // collected so far.
          if (p + n > end) break;
          text.append(reinterpret_cast<const char*>(p), n);
          p += n;
        }
        // The joined text must equal the value exactly.
        if (text == value) out = DnsAnswer::Found;
      }
    }
  }
  res_nclose(&state);
  return out;
}

bool reserved_domain(const std::string& d) {
  for (const char* tld : {".test", ".example", ".invalid", ".localhost", ".local"}) {
    std::string t(tld);
    // The name must be longer than the suffix, so "mail.test" matches but ".test" alone does not.
    if (d.size() > t.size() && d.compare(d.size() - t.size(), t.size(), t) == 0) return true;
  }
  return false;
}

}  // namespace morvex::service::mail
