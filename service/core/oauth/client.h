// An OAuth 2 client: authorization code with PKCE (S256), token exchange and refresh,
// and for MCP servers the discovery chain (protected-resource metadata, then the
// authorization server's metadata) and dynamic client registration.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace morvex::service::oauth {

struct Pkce {
  std::string verifier;   // 43 characters of the unreserved set
  std::string challenge;  // BASE64URL(SHA-256(verifier)), no padding
};
Pkce new_pkce();
std::string s256_challenge(const std::string& verifier);

struct ServerMeta {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string registration_endpoint;  // "" when the server takes no registrations
  std::vector<std::string> scopes;    // scopes_supported
};

struct Discovery {
  std::string resource;  // the protected resource's identifier
  ServerMeta server;
  std::vector<std::string> scopes;  // what to ask for
};

// For an MCP server at `server_url`: the metadata named by the 401 challenge
// (`resource_metadata`, may be empty) or the well-known one, then its first
// authorization server's metadata (RFC 8414, then OpenID discovery).
Result<Discovery> discover(const std::string& server_url, const std::string& resource_metadata);

struct ClientRegistration {
  std::string client_id;
  std::string client_secret;
};
Result<ClientRegistration> register_client(const ServerMeta& server, const std::string& redirect_uri);

struct AuthorizeRequest {
  std::string endpoint, client_id, redirect_uri, state, challenge, resource;
  std::vector<std::string> scopes;
};
std::string authorize_url(const AuthorizeRequest& r);

struct Tokens {
  std::string access_token;
  std::string refresh_token;
  int64_t expires_at_ms = 0;  // 0: not said
  std::string scope;
};

struct TokenRequest {
  std::string endpoint, client_id, client_secret, resource;
  // authorization_code
  std::string code, redirect_uri, verifier;
  // refresh_token
  std::string refresh_token;
};
// The token endpoint's answer; an error names what the server said.
Result<Tokens> exchange_code(const TokenRequest& r);
Result<Tokens> refresh(const TokenRequest& r);

// A token endpoint's JSON answer read into Tokens (now_ms for expires_in).
Result<Tokens> parse_token_reply(int status, const std::string& body, int64_t now_ms);

}  // namespace morvex::service::oauth
