/*
 * Decides where mail goes. authenticated reads Authentication-Results values after dropping
 * comments and lower-casing. It splits each value at ';' into an authserv-id and method results,
 * and uses only the first header whose id matches the trusted one. hold_reason combines the
 * allow/block rules with that result to choose the inbox or a hold reason. normalise_pattern turns
 * typed rule text into the stored form. domain_covers is shared by both checks: a domain covers
 * itself and its subdomains, on label boundaries only.
 */
#include "core/mail/policy.h"

#include <algorithm>
#include <cctype>

#include "core/mail/smtp_session.h"

namespace morvex::service::mail {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Drops (comments) from a header value; RFC 8601 allows them anywhere.
std::string without_comments(std::string_view v) {
  // Tracks nesting depth, so "x (a (b)) ;y" gives "x  ;y". An unclosed '(' drops the rest, and a
  // ')' at depth 0 is kept. CR, LF and tab become spaces so later splitting on ' ' handles folded
  // headers.
  std::string out;
  int depth = 0;
  for (char c : v) {
    if (c == '(') ++depth;
    else if (c == ')' && depth > 0) --depth;
    else if (depth == 0) out += c == '\r' || c == '\n' || c == '\t' ? ' ' : c;
  }
  return out;
}

// For example, "example.com" covers "mail.example.com" but not "badexample.com", because the byte
// before the match must be '.'.
bool domain_covers(std::string_view signer, std::string_view from_domain) {
  if (signer.empty()) return false;
  if (signer == from_domain) return true;
  return from_domain.size() > signer.size() &&
         from_domain.substr(from_domain.size() - signer.size()) == signer &&
         from_domain[from_domain.size() - signer.size() - 1] == '.';
}

// Keeps empty pieces, each trimmed; with no separator the result is the whole trimmed input.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.emplace_back(trim(s.substr(start, at == std::string_view::npos ? s.npos : at - start)));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

}  // namespace

bool authenticated(const std::vector<std::string>& auth_results, std::string_view trusted_id,
                   std::string_view from_domain) {
  if (trusted_id.empty() || from_domain.empty()) return false;
  std::string id = lower(trusted_id);
  std::string from = lower(from_domain);
  for (const auto& header : auth_results) {
    auto parts = split(lower(without_comments(header)), ';');
    // authserv-id, optionally followed by a version number.
    std::string serv = parts.empty() ? "" : parts[0].substr(0, parts[0].find(' '));
    // A header with another id is skipped, and the search moves on to the next header.
    if (serv != id) continue;
    for (size_t i = 1; i < parts.size(); ++i) {
      std::vector<std::string> words;
      for (auto& w : split(parts[i], ' ')) {
        if (!w.empty()) words.push_back(w);
      }
      if (words.empty()) continue;
      std::string method = words[0];
      std::string prop_domain;
      // header.d and header.from give the domain directly. header.i and smtp.mailfrom give the
      // part after the last '@'. When several appear, the last one wins.
      for (size_t k = 1; k < words.size(); ++k) {
        auto eq = words[k].find('=');
        if (eq == std::string::npos) continue;
        std::string key = words[k].substr(0, eq), value = words[k].substr(eq + 1);
        if (key == "header.d" || key == "header.from") prop_domain = value;
        if (key == "header.i" || key == "smtp.mailfrom") {
          auto at = value.rfind('@');
          prop_domain = at == std::string::npos ? value : value.substr(at + 1);
        }
      }
      // dmarc needs the exact From domain. dkim and spf may name a parent, so "dkim=pass
      // header.d=example.com" authenticates "mail.example.com".
      if (method == "dmarc=pass" && prop_domain == from) return true;
      if ((method == "dkim=pass" || method == "spf=pass") && domain_covers(prop_domain, from)) {
        return true;
      }
    }
    return false;  // only the topmost header of the trusted relay counts
  }
  return false;
}

std::string hold_reason(const std::vector<Rule>& rules, const std::string& from,
                        bool is_authenticated, bool too_large) {
  // Size is checked before any rule, so even an allowed sender is held.
  if (too_large) return "too_large";
  std::string addr = lower(from);
  auto at = addr.rfind('@');
  std::string domain = at == std::string::npos ? "" : addr.substr(at + 1);
  bool allowed = false;
  // A block rule matching the address, or a covering domain, returns at once in any position, so a
  // block always beats an allow. Patterns containing '@' match only whole addresses.
  for (const auto& r : rules) {
    bool exact = r.pattern == addr;
    bool by_domain = r.pattern.find('@') == std::string::npos && domain_covers(r.pattern, domain);
    if (r.effect == "block" && exact) return "blocked_address";
    if (r.effect == "block" && by_domain) return "blocked_domain";
    if (r.effect == "allow" && (exact || by_domain)) allowed = true;
  }
  if (!allowed) return "unknown_sender";
  return is_authenticated ? "" : "unauthenticated";
}

std::string normalise_pattern(std::string_view pattern) {
  std::string p = lower(trim(pattern));
  // "@example.com" is stored as "example.com". A domain must also contain a dot.
  if (!p.empty() && p[0] == '@') p.erase(0, 1);
  if (p.find('@') != std::string::npos) return valid_mailbox(p) ? p : "";
  // A domain: reuse the mailbox check on a stand-in local part.
  return valid_mailbox("x@" + p) && p.find('.') != std::string::npos ? p : "";
}

}  // namespace morvex::service::mail
