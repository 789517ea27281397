#include "routes/area.h"

#include <map>

namespace morvex::service {

namespace {
std::map<std::string, AreaFn>& areas() {
  static std::map<std::string, AreaFn> list;
  return list;
}
}  // namespace

AreaRegistrar::AreaRegistrar(const char* name, AreaFn fn) { areas()[name] = fn; }

RouteTable build_routes() {
  RouteTable table;
  for (auto& [name, fn] : areas()) fn(table);
  return table;
}

bool write_or_500(Ctx& c, const std::function<bool(Conn&)>& fn) {
  auto r = c.app.db->write(fn);
  if (!r.ok()) {
    c.server_error("storage failure: " + r.error());
    return false;
  }
  return r.value();
}

bool read_or_500(Ctx& c, const std::function<void(Conn&)>& fn) {
  auto r = c.app.db->read(fn);
  if (!r.ok()) {
    c.server_error("storage failure: " + r.error());
    return false;
  }
  return true;
}

}  // namespace morvex::service

namespace morvex::service {
bool write_found(Ctx& c, const std::string& what, const std::function<bool(Conn&)>& fn) {
  auto r = c.app.db->write(fn);
  if (!r.ok()) {
    c.server_error("storage failure: " + r.error());
    return false;
  }
  if (!r.value()) {
    c.not_found(what);
    return false;
  }
  return true;
}
}  // namespace morvex::service
