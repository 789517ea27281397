// Absolute URL parsing the way browsers do it (special schemes in full: host
// lower-casing, IDNA, IPv4 and IPv6 literals, ports, user info, dot segments,
// percent-encoding), with the parser's own error texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace morvex::transport {

enum class HostKind { kNone, kEmpty, kDomain, kIpv4, kIpv6, kOpaque };

struct Url {
  std::string scheme;  // lower case, without ':'
  std::string username;
  std::string password;
  HostKind host_kind = HostKind::kNone;
  std::string host;         // serialised: lower-case ASCII domain, dotted IPv4, "[v6]"
  std::optional<int> port;  // absent when not given or the scheme's default
  std::string path;         // serialised path ("/a/b"), or the opaque path
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const;
  // The whole URL in normalised form.
  std::string href() const;
  // The URL as sent on the wire: without its fragment.
  std::string href_without_fragment() const;
};

// Parses `input` as an absolute URL. Errors are the parser's texts, e.g.
// "relative URL without a base", "invalid domain character",
// "invalid port number", "empty host".
morvex::Result<Url> parse_url(std::string_view input);

}  // namespace morvex::transport
