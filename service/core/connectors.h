// Connectors ("apps"): the catalogue (built in, or fetched from an outside source and
// kept), which ones are connected, the secrets some need (sealed at rest, never
// answered), and the bots' instructions per connector.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "contract/requests.gen.h"
#include "core/connector_catalog.h"
#include "core/app.h"

namespace morvex::service::connectors {

using json = nlohmann::json;

constexpr size_t kMaxInstructions = 2000;  // characters

// The catalogue in effect: the stored copy from the outside source, else the built-in one.
json catalog(Conn& c);
// {source ("remote", "cache", "bundled"), revision, url?, error?, checkedAt?}
json catalog_info(Conn& c);

// Every connector of the catalogue with its connection (no secret, only `hasSecret`);
// an OAuth connector is real OAuth when its provider has a sign-in app (`configured`,
// as oauth_configured gives it).
json plugins(Conn& c, const json& configured);
// Provider → whether the workspace has a sign-in app (OAuth client keys) for it.
json oauth_configured(Conn& c);
// After a finished sign-in with `provider`: its OAuth connectors count as connected.
void mark_signed_in(Conn& c, const std::string& provider);

// Connects `id` (throws HttpError for an unknown id or a missing or bad secret). The
// reply of the connect operation: {plugin}, or {oauth2, provider} when the user must
// sign in with the provider first.
json connect(App& app, const std::string& id, const contract::ConnectPluginRequest& rq);
void disconnect(App& app, const std::string& id);

// The instructions map; setting blank text removes an entry. Keys are connector ids or
// "mcp:" and a server id.
json instructions(Conn& c);
json set_instructions(App& app, const std::string& key, const std::string& text);

// Sets (or, with nothing, clears) the outside source and fetches it; answers the info.
json set_source(App& app, const std::optional<std::string>& url);
// Fetches the outside source again when there is one; answers the info.
json refresh(App& app);

}  // namespace morvex::service::connectors
