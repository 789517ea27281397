// The service's own capabilities (the model upstream): health, use and the breaker.
#include "core/capabilities.h"
#include "core/ids.h"
#include "routes/area.h"

namespace morvex::service {

namespace {

void reply_overview(Ctx& c, bool with_fallback) {
  json out;
  int64_t now = now_ms();
  if (!read_or_500(c, [&](Conn& conn) { out = capabilities::overview(c.app.options, conn, now); }))
    return;
  if (!with_fallback) out.erase("serviceFallback");
  c.reply(out);
}

void register_capabilities(RouteTable& t) {
  // `refresh` asks for a re-check; every answer is computed afresh anyway.
  t.add("capabilities", "GET", "/v1/capabilities", Access::Session,
        [](Ctx& c) { reply_overview(c, true); });
  t.add("resetCapability", "POST", "/v1/capabilities/{id}/reset", Access::Session, [](Ctx& c) {
    if (c.param("id") != "model") {
      return c.error(404, "not_found", "capability not found", "找不到该能力");
    }
    capabilities::upstream_breaker().reset();
    reply_overview(c, false);
  });
}

}  // namespace

MORVEX_ROUTE_AREA("capabilities", register_capabilities);

}  // namespace morvex::service
