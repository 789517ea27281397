// Each routes/<area>.cpp registers its routes with MORVEX_ROUTE_AREA; build_routes
// collects every area, so a new area needs no edit anywhere else.
#pragma once

#include <optional>
#include <string>

#include "core/app.h"
#include "core/router.h"
#include "core/store.h"

namespace morvex::service {

using AreaFn = void (*)(RouteTable&);

struct AreaRegistrar {
  AreaRegistrar(const char* name, AreaFn fn);
};

#define MORVEX_ROUTE_AREA(name, fn) \
  static ::morvex::service::AreaRegistrar morvex_area_registrar_##fn(name, fn)

// Runs a write transaction; on a database failure answers 500 and returns false.
bool write_or_500(Ctx& c, const std::function<bool(Conn&)>& fn);
// Runs a read; on a database failure answers 500 and returns false.
bool read_or_500(Ctx& c, const std::function<void(Conn&)>& fn);

}  // namespace morvex::service

namespace morvex::service {
// Reads one record: fn yields it, or nothing when it does not exist. Answers 404
// "<what> not found" (or 500 on a storage failure) and yields nothing then.
std::optional<json> load_or_404(Ctx& c, const std::string& what,
                                const std::function<std::optional<json>(Conn&)>& fn);
// The bot of the request's {id}; answers 404 "bot not found" otherwise.
std::optional<json> bot_or_404(Ctx& c);

// Writes one `data:` event of a stream; false once the reader has gone.
using Emit = std::function<bool(const json&)>;
// Answers with an event stream fed by `run` on the server's thread. Whatever `run`
// throws ends the stream with an error event that carries only a request id (the
// detail goes to the log).
void stream_events(Ctx& c, const std::string& what, std::function<void(const Emit&)> run);

// Runs a write transaction whose fn returns false when the record is missing:
// answers 404 "<what> not found" then, or 500 on a storage failure; true on success.
bool write_found(Ctx& c, const std::string& what, const std::function<bool(Conn&)>& fn);

// The request's body read into its operation's generated request struct. The catalogue's
// rules for the body (types, required fields, limits) were checked before the handler
// ran; answers 400 and yields nothing when the body is not a JSON object.
template <class Request>
std::optional<Request> read_request(Ctx& c) {
  auto body = c.body();
  if (!body) return std::nullopt;
  return Request::from(*body);
}

// The `emoji` of a reaction request; throws a 400 naming the field when it is longer
// than one emoji can be.
const std::string& one_emoji(const std::string& emoji);

// A message's reactions after `by` toggles `emoji`: removed when that person already
// reacted with it, otherwise appended (with the reactor's `name` when given).
json toggle_reaction(const json& reactions, const std::string& emoji, const std::string& by,
                     const std::optional<std::string>& name = std::nullopt);
}  // namespace morvex::service
