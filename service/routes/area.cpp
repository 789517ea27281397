/*
 * Holds a registry of route areas, filled by static `AreaRegistrar` objects before `main` runs.
 * `build_routes` lets each area add its routes. The other helpers turn database reads and writes
 * into 500 or 404 replies, feed event streams, and edit reaction lists.
 */
#include "routes/area.h"

#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "core/repo/bots.h"

namespace morvex::service {

namespace {
std::map<std::string, AreaFn>& areas() {
  // A function-local static is built on first use. Registrars in other files can therefore run
  // before this file's globals would exist.
  static std::map<std::string, AreaFn> list;
  return list;
}
}  // namespace

AreaRegistrar::AreaRegistrar(const char* name, AreaFn fn) { areas()[name] = fn; }

RouteTable build_routes() {
  RouteTable table;
  // Areas run in std::map order, which is alphabetical by area name. Registering a name twice
  // keeps only the last function.
  for (auto& [name, fn] : areas()) fn(table);
  return table;
}

bool write_or_500(Ctx& c, const std::function<bool(Conn&)>& fn) {
  auto r = c.app.db->write(fn);
  if (!r.ok()) {
    c.server_error("storage failure: " + r.error());
    return false;
  }
  // The transaction's own result is passed through. When fn returns false no reply has been sent,
  // so the caller must answer.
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
  // A false from fn means the record was missing and is answered 404.
  if (!r.value()) {
    c.not_found(what);
    return false;
  }
  return true;
}
std::optional<json> load_or_404(Ctx& c, const std::string& what,
                                const std::function<std::optional<json>(Conn&)>& fn) {
  std::optional<json> found;
  // A storage failure has already been answered 500. Both failure paths yield nothing with a reply
  // sent.
  if (!read_or_500(c, [&](Conn& conn) { found = fn(conn); })) return std::nullopt;
  if (!found) c.not_found(what);
  return found;
}

std::optional<json> bot_or_404(Ctx& c) {
  return load_or_404(c, "bot", [&](Conn& conn) { return repo::bots::find(conn, c.param("id")); });
}

void stream_events(Ctx& c, const std::string& what, std::function<void(const Emit&)> run) {
  c.res.set_header("Cache-Control", "no-store");
  // Tells a buffering reverse proxy such as nginx to pass events through at once.
  c.res.set_header("X-Accel-Buffering", "no");
  c.res.set_chunked_content_provider(
      "text/event-stream", [what, run = std::move(run)](size_t, httplib::DataSink& sink) {
        Emit emit = [&](const json& ev) {
          // Invalid UTF-8 in event text is replaced rather than making `dump` throw.
          std::string line =
              "data: " + ev.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
          return sink.is_writable() && sink.write(line.data(), line.size());
        };
        std::string failure;
        try {
          run(emit);
        } catch (const std::exception& e) {
          failure = e.what();
        } catch (...) {
          failure = "unknown exception";
        }
        // The error event goes out only if the reader is still connected. Otherwise `emit` just
        // returns false.
        if (!failure.empty()) {
          std::string id = new_request_id();
          std::cerr << "morvex-bot-service: " << what << " (request " << id
                    << ") failed: " << failure << std::endl;
          emit({{"type", "error"},
                {"message", "Something went wrong on the service (request " + id + ")."},
                {"messageZh", "服务出错了（请求 " + id + "）。"},
                {"code", "internal"},
                {"status", 500},
                {"requestId", id}});
        }
        // The whole stream is written in this one provider call and then closed.
        sink.done();
        return true;
      });
}

const std::string& one_emoji(const std::string& emoji) {
  // The limit counts bytes, not characters.
  if (emoji.size() > 32) throw_field("emoji", "must be one emoji", "必须是一个表情");
  return emoji;
}

json toggle_reaction(const json& reactions, const std::string& emoji, const std::string& by,
                     const std::optional<std::string>& name) {
  json kept = json::array();
  bool had = false;
  for (const auto& r : reactions) {
    // Every entry with the same emoji and reactor is removed. Adding happens only when none
    // matched, so a second toggle undoes the first.
    if (r.value("emoji", "") == emoji && r.value("by", "") == by)
      had = true;
    else
      kept.push_back(r);
  }
  if (!had) {
    json added = {{"emoji", emoji}, {"by", by}};
    if (name) added["name"] = *name;
    kept.push_back(std::move(added));
  }
  return kept;
}

}  // namespace morvex::service
