/*
 * Builds the table that maps each native command name to a handler taking JSON arguments and a
 * Reply callback. make_native_command_table registers the cloud fetch, the local computer and the
 * permission commands. The first two get a working handler only when their build flag is set;
 * otherwise a stub still checks the "request" argument and then fails with "not available yet".
 * Most handlers reply before they return, but the working cloud fetch hands its reply to the
 * transport, which answers later.
 */
#include "host/native_commands.h"

#include <memory>

#include "host/permissions.h"

#if MORVEX_HAVE_TRANSPORT
#include "transport/transport.h"
#endif
#if MORVEX_HAVE_LOCAL_COMPUTER
#include "local_computer/local_computer.h"
#endif

namespace morvex::host {

namespace {

constexpr const char* kNotAvailable = "not available yet";

// Text that never fails to serialise: invalid UTF-8 in a string becomes U+FFFD.
template <class Json>
std::string to_text(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void add_permission_commands(CommandTable& table) {
  // One handler serves three commands: it ignores its arguments and always replies with the same
  // permission_status object, so the two request commands change nothing.
  auto status = [](const nlohmann::json&, Reply reply) { reply(to_text(permission_status())); };
  table.add("os_permission_status", status);
  table.add("os_request_accessibility", status);
  table.add("os_request_screen_recording", status);
  table.add("os_open_permission_settings", [](const nlohmann::json& args, Reply reply) {
    // Only the pane argument is validated, and a valid call replies with the JSON text null.
    auto pane = read_string_arg("os_open_permission_settings", args, "pane");
    if (!pane) return reply(fail(pane.error()));
    reply(std::string("null"));
  });
}

void add_cloud_fetch(CommandTable& table) {
#if MORVEX_HAVE_TRANSPORT
  // Created on first use: a program that never calls the service starts no
  // worker thread.
  auto transport = std::make_shared<std::unique_ptr<transport::CloudTransport>>();
  table.add("direct_cloud_fetch", [transport](const nlohmann::json& args, Reply reply) {
    auto request = read_arg("direct_cloud_fetch", args, "request");
    if (!request) return reply(fail(request.error()));
    auto parsed = transport::parse_request(request.value());
    if (!parsed)
      return reply(fail(argument_error("direct_cloud_fetch", "request", parsed.error())));
    if (!*transport) *transport = std::make_unique<transport::CloudTransport>();
    (*transport)->fetch(std::move(parsed).value(), std::move(reply));
  });
#else
  table.add("direct_cloud_fetch", [](const nlohmann::json& args, Reply reply) {
    auto request = read_arg("direct_cloud_fetch", args, "request");
    if (!request) return reply(fail(request.error()));
    // The stub repeats the argument check, so a call with no request gets the same error here as
    // in the full build.
    reply(fail(std::string("direct_cloud_fetch: ") + kNotAvailable));
  });
#endif
}

void add_local_computer(CommandTable& table) {
#if MORVEX_HAVE_LOCAL_COMPUTER
  table.add("local_computer_exec", [](const nlohmann::json& args, Reply reply) {
    auto request = read_arg("local_computer_exec", args, "request");
    if (!request) return reply(fail(request.error()));
    auto parsed = local_computer::parse_request(request.value());
    if (!parsed) {
      return reply(fail(argument_error("local_computer_exec", "request", parsed.error())));
    }
    // exec runs to completion on the calling thread before the reply is sent.
    reply(to_text(local_computer::exec(parsed.value())));
  });
#else
  table.add("local_computer_exec", [](const nlohmann::json& args, Reply reply) {
    auto request = read_arg("local_computer_exec", args, "request");
    if (!request) return reply(fail(request.error()));
    reply(fail(std::string("local_computer_exec: ") + kNotAvailable));
  });
#endif
}

}  // namespace

// Each add_ helper registers its names into the same table, and the finished table is returned by
// value.
CommandTable make_native_command_table() {
  CommandTable table;
  add_cloud_fetch(table);
  add_local_computer(table);
  add_permission_commands(table);
  return table;
}

}  // namespace morvex::host
