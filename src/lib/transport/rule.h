// The transport rule: only HTTPS to the service's own domain, bare or "www.".
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "transport/url.h"

namespace morvex::transport {

inline constexpr const char* kRuleRefusal =
    "direct cloud transport only allows Morvex HTTPS API requests";

// The bare domain of a service origin such as "https://www.example.com:8443":
// its host without a leading "www.". Fails when the origin has no domain host.
morvex::Result<std::string> domain_of_origin(std::string_view origin);

// True when `url` is https and its host is `domain` or "www." + `domain`.
// Port, path, query, fragment and user information are not looked at.
bool rule_allows(const Url& url, std::string_view domain);

// Parses `url` and applies the rule: the parsed URL, the parser's error text,
// or kRuleRefusal.
morvex::Result<Url> check_url(std::string_view url, std::string_view domain);

}  // namespace morvex::transport
