/*
 * Speaks OAuth 2 over HTTP for the rest of the service. discover finds a protected resource's
 * authorization server and reads its metadata through get_json, register_client obtains a client
 * id, and authorize_url builds the browser address. exchange_code and refresh post to the token
 * endpoint through token_call, and parse_token_reply turns the answer into Tokens. new_pkce makes
 * the PKCE pair: the challenge is the unpadded base64url SHA-256 of a random verifier. Every fetch
 * has a timeout and a size cap, endpoint addresses from remote metadata go through
 * net::allowed_url before use, and failures come back as Result errors naming the address or the
 * server's reason.
 */
#include "core/oauth/client.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include "core/ids.h"
#include "core/mcp/http.h"

namespace morvex::service::oauth {

using json = nlohmann::json;

namespace {

// Turns standard base64 from EVP_EncodeBlock into the URL alphabet and strips the padding. The
// buffer holds 4 characters per started group of 3 bytes, plus the NUL the call writes. For 32
// bytes that is 44 characters with one '=', so the result has 43.
std::string base64url(const unsigned char* data, size_t len) {
  std::string out(4 * ((len + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(len));
  out.resize(n);
  for (auto& ch : out) {
    if (ch == '+') ch = '-';
    else if (ch == '/') ch = '_';
  }
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// Keeps only the string elements of a JSON array, so a missing, non-array or malformed field gives
// an empty list.
std::vector<std::string> strings(const json& v) {
  std::vector<std::string> out;
  if (v.is_array())
    for (auto& s : v)
      if (s.is_string()) out.push_back(s.get<std::string>());
  return out;
}

// GETs a JSON document with a 10 s limit and a 256 KiB cap. The parse does not throw, so an
// unparsable body and a non-object body give the same error. A failed call reports the transport
// error, or else the HTTP status.
Result<json> get_json(const std::string& url) {
  net::HttpCall call;
  call.url = url;
  call.headers = {{"Accept", "application/json"}};
  call.total_timeout_ms = 10000;
  call.max_bytes = 256 * 1024;
  auto r = net::send(call);
  if (!r.ok()) return fail(url + ": " + (r.error.empty() ? "HTTP " + std::to_string(r.status) : r.error));
  auto v = json::parse(r.body, nullptr, false);
  if (!v.is_object()) return fail(url + ": not a JSON object");
  return v;
}

// The well-known addresses of `kind` for an issuer or resource URL with a path:
// the path-inserted form first, then the root form.
std::vector<std::string> well_known(const std::string& url, const std::string& kind) {
  std::string origin = net::url_origin(url);
  std::string path = url.substr(origin.size());
  path = path.substr(0, path.find_first_of("?#"));
  while (!path.empty() && path.back() == '/') path.pop_back();
  std::vector<std::string> out;
  if (!path.empty()) out.push_back(origin + "/.well-known/" + kind + path);
  out.push_back(origin + "/.well-known/" + kind);
  return out;
}

// Tries the RFC 8414 addresses first, then the OpenID ones. Only a fetch failure moves on to the
// next address. The first JSON object found decides, and if it lacks usable endpoints or S256 the
// whole lookup fails. A missing issuer field falls back to the issuer asked for.
Result<ServerMeta> server_meta(const std::string& issuer) {
  std::vector<std::string> tries = well_known(issuer, "oauth-authorization-server");
  for (auto& u : well_known(issuer, "openid-configuration")) tries.push_back(u);
  std::string last = "no metadata";
  for (const auto& url : tries) {
    auto doc = get_json(url);
    if (!doc) {
      last = doc.error();
      continue;
    }
    ServerMeta m;
    m.issuer = doc->value("issuer", issuer);
    m.authorization_endpoint = doc->value("authorization_endpoint", "");
    m.token_endpoint = doc->value("token_endpoint", "");
    m.registration_endpoint = doc->value("registration_endpoint", "");
    m.scopes = strings(doc->value("scopes_supported", json::array()));
    auto methods = strings(doc->value("code_challenge_methods_supported", json::array()));
    if (!net::allowed_url(m.authorization_endpoint) || !net::allowed_url(m.token_endpoint))
      return fail("the authorization server's metadata lacks usable endpoints");
    // An unusable registration address is treated as none, so register_client later answers that
    // registrations are not taken.
    if (!m.registration_endpoint.empty() && !net::allowed_url(m.registration_endpoint)) m.registration_endpoint.clear();
    if (std::find(methods.begin(), methods.end(), "S256") == methods.end())
      return fail("the authorization server does not offer PKCE with S256");
    return m;
  }
  return fail("authorization server metadata: " + last);
}

// Only transport failures stop here. An HTTP error status goes on to parse_token_reply, so the
// server's own error fields can be reported. The secret is added to the form only when there is
// one.
Result<Tokens> token_call(const std::string& endpoint, std::map<std::string, std::string> form,
                          const std::string& client_id, const std::string& client_secret) {
  if (!net::allowed_url(endpoint)) return fail("the token endpoint is not an http(s) address");
  form["client_id"] = client_id;
  net::HttpCall call;
  call.method = "POST";
  call.url = endpoint;
  call.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  if (!client_secret.empty()) form["client_secret"] = client_secret;
  call.body = net::form_encode(form);
  call.total_timeout_ms = 15000;
  call.max_bytes = 256 * 1024;
  auto r = net::send(call);
  if (!r.error.empty()) return fail("token endpoint: " + r.error);
  return parse_token_reply(r.status, r.body, now_ms());
}

}  // namespace

std::string s256_challenge(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(digest, sizeof digest);
}

// 32 random bytes give a 43-character verifier; the challenge is derived from exactly that string.
Pkce new_pkce() {
  unsigned char bytes[32];
  RAND_bytes(bytes, sizeof bytes);
  Pkce p;
  p.verifier = base64url(bytes, sizeof bytes);
  p.challenge = s256_challenge(p.verifier);
  return p;
}

// Candidates, in order: the challenge's metadata address, then the well-known protected-resource
// addresses. The first document whose first authorization server is an allowed URL supplies the
// issuer, the resource (defaulting to server_url) and the scopes. Later servers in its list are
// never tried.
Result<Discovery> discover(const std::string& server_url, const std::string& resource_metadata) {
  std::vector<std::string> tries;
  // The challenge may only point at metadata on the server's own origin.
  if (!resource_metadata.empty() && net::url_origin(resource_metadata) == net::url_origin(server_url))
    tries.push_back(resource_metadata);
  for (auto& u : well_known(server_url, "oauth-protected-resource")) tries.push_back(u);
  Discovery d;
  std::string issuer;
  for (const auto& url : tries) {
    auto doc = get_json(url);
    if (!doc) continue;
    auto servers = strings(doc->value("authorization_servers", json::array()));
    if (servers.empty() || !net::allowed_url(servers.front())) continue;
    issuer = servers.front();
    d.resource = doc->value("resource", server_url);
    d.scopes = strings(doc->value("scopes_supported", json::array()));
    break;
  }
  if (issuer.empty()) {
    // Older servers: the authorization server lives at the server's own origin.
    issuer = net::url_origin(server_url);
    d.resource = server_url;
  }
  auto meta = server_meta(issuer);
  if (!meta) return fail(meta.error());
  d.server = meta.value();
  // Scopes named by the resource win; the authorization server's supported list is only the
  // fallback.
  if (d.scopes.empty()) d.scopes = d.server.scopes;
  return d;
}

// Registers a public client (auth method none) for the code and refresh grants, with a single
// redirect address. A missing client_secret in the answer becomes "", which token_call then leaves
// out of the form.
Result<ClientRegistration> register_client(const ServerMeta& server, const std::string& redirect_uri) {
  if (server.registration_endpoint.empty()) return fail("the authorization server takes no client registrations");
  net::HttpCall call;
  call.method = "POST";
  call.url = server.registration_endpoint;
  call.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  call.body = json{{"client_name", "Morvex Bot"},
                   {"redirect_uris", {redirect_uri}},
                   {"grant_types", {"authorization_code", "refresh_token"}},
                   {"response_types", {"code"}},
                   {"token_endpoint_auth_method", "none"}}
                  .dump();
  call.total_timeout_ms = 10000;
  call.max_bytes = 64 * 1024;
  auto r = net::send(call);
  if (!r.ok()) return fail("client registration: " + (r.error.empty() ? "HTTP " + std::to_string(r.status) : r.error));
  auto v = json::parse(r.body, nullptr, false);
  if (!v.is_object() || !v.contains("client_id") || !v["client_id"].is_string())
    return fail("client registration: no client_id in the answer");
  return ClientRegistration{v["client_id"].get<std::string>(), v.value("client_secret", "")};
}

// Joins the scopes with single spaces. The parameters sit in a std::map, so they are encoded in
// key order. The query is appended with '&' when the endpoint already has one, and scope and
// resource appear only when non-empty.
std::string authorize_url(const AuthorizeRequest& r) {
  std::string scope;
  for (const auto& s : r.scopes) scope += (scope.empty() ? "" : " ") + s;
  std::map<std::string, std::string> q = {{"response_type", "code"},
                                          {"client_id", r.client_id},
                                          {"redirect_uri", r.redirect_uri},
                                          {"state", r.state},
                                          {"code_challenge", r.challenge},
                                          {"code_challenge_method", "S256"}};
  if (!scope.empty()) q["scope"] = scope;
  if (!r.resource.empty()) q["resource"] = r.resource;
  return r.endpoint + (r.endpoint.find('?') == std::string::npos ? "?" : "&") + net::form_encode(q);
}

Result<Tokens> exchange_code(const TokenRequest& r) {
  std::map<std::string, std::string> form = {{"grant_type", "authorization_code"},
                                             {"code", r.code},
                                             {"redirect_uri", r.redirect_uri},
                                             {"code_verifier", r.verifier}};
  if (!r.resource.empty()) form["resource"] = r.resource;
  return token_call(r.endpoint, form, r.client_id, r.client_secret);
}

// When the answer carries no refresh token, the one just used is put into the result, so callers
// that store the result still hold a refresh token.
Result<Tokens> refresh(const TokenRequest& r) {
  std::map<std::string, std::string> form = {{"grant_type", "refresh_token"}, {"refresh_token", r.refresh_token}};
  if (!r.resource.empty()) form["resource"] = r.resource;
  auto t = token_call(r.endpoint, form, r.client_id, r.client_secret);
  if (t && t->refresh_token.empty()) {
    Tokens kept = t.value();
    kept.refresh_token = r.refresh_token;  // the old one stays valid unless rotated
    return kept;
  }
  return t;
}

// A 2xx body that is not a JSON object is reported as such. Any other status, or an error field,
// is a refusal: the error code (or the HTTP status) plus up to 300 characters of
// error_description. expires_in counts only strictly between 0 and 1e9 seconds. With now 1,000,000
// ms and expires_in 3600, the expiry is 4,600,000; otherwise expires_at_ms stays 0.
Result<Tokens> parse_token_reply(int status, const std::string& body, int64_t now) {
  auto v = json::parse(body, nullptr, false);
  if (status >= 200 && status < 300 && !v.is_object()) return fail("the token endpoint's answer is not JSON");
  if (status < 200 || status >= 300 || !v.is_object() || v.contains("error")) {
    std::string why = v.is_object() && v.contains("error") && v["error"].is_string() ? v["error"].get<std::string>()
                                                                                      : "HTTP " + std::to_string(status);
    if (v.is_object() && v.contains("error_description") && v["error_description"].is_string())
      why += ": " + v["error_description"].get<std::string>().substr(0, 300);
    return fail("the token endpoint refused: " + why);
  }
  if (!v.contains("access_token") || !v["access_token"].is_string() || v["access_token"].get<std::string>().empty())
    return fail("the token endpoint sent no access token");
  Tokens t;
  t.access_token = v["access_token"].get<std::string>();
  if (v.contains("refresh_token") && v["refresh_token"].is_string()) t.refresh_token = v["refresh_token"].get<std::string>();
  if (v.contains("expires_in") && v["expires_in"].is_number() && v["expires_in"].get<double>() > 0 &&
      v["expires_in"].get<double>() < 1e9)
    t.expires_at_ms = now + static_cast<int64_t>(v["expires_in"].get<double>() * 1000);
  if (v.contains("scope") && v["scope"].is_string()) t.scope = v["scope"].get<std::string>();
  return t;
}

}  // namespace morvex::service::oauth
