// The built app at "/" (other app paths fall back to it in the server).
#include "core/server.h"
#include "routes/area.h"

namespace morvex::service {

namespace {
void register_app_documents(RouteTable& t) {
  t.add("appDocuments", "GET", "/", Access::Public,
        [](Ctx& c) { serve_app_file(c.app, c.origin(), "/", c.res); });
}
}  // namespace

MORVEX_ROUTE_AREA("app-documents", register_app_documents);

}  // namespace morvex::service
