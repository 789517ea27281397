/*
 * Keeps named command bodies in the order added and routes each call to the first body whose name
 * matches exactly, rejecting unknown names before anything runs. The argument helpers report every
 * failure through argument_error, so each rejection names the command and the key.
 */
#include "host/command_table.h"

#include <algorithm>

namespace morvex::host {

void CommandTable::add(std::string name, CommandBody body) {
  entries_.push_back(Entry{std::move(name), std::move(body)});
}

void CommandTable::dispatch(std::string_view name, const nlohmann::json& args, Reply reply) const {
  // A linear scan, so when a name was added twice the first entry answers and the later one is
  // never reached.
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.name == name; });
  if (it == entries_.end()) {
    reply(fail(unknown_command_error(name)));
    return;
  }
  // Turning null into an empty object means a call without arguments fails in read_arg with
  // "missing required key" rather than "arguments must be an object, got null".
  if (args.is_null()) {
    it->body(nlohmann::json::object(), std::move(reply));
  } else {
    it->body(args, std::move(reply));
  }
}

bool CommandTable::contains(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return e.name == name; });
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& e : entries_) out.push_back(e.name);
  return out;
}

std::string unknown_command_error(std::string_view name) {
  return "unknown command \"" + std::string(name) + "\" (command names are case-sensitive)";
}

std::string argument_error(std::string_view command, std::string_view argument,
                           std::string_view detail) {
  // For example ("open", "path", "missing required key") gives: invalid argument "path" for
  // command "open": missing required key.
  return "invalid argument \"" + std::string(argument) + "\" for command \"" +
         std::string(command) + "\": " + std::string(detail);
}

Result<nlohmann::json> read_arg(std::string_view command, const nlohmann::json& args,
                                std::string_view key) {
  if (!args.is_object()) {
    return fail(argument_error(
        command, key, std::string("arguments must be an object, got ") + args.type_name()));
  }
  auto it = args.find(key);
  if (it == args.end()) return fail(argument_error(command, key, "missing required key"));
  return *it;
}

Result<std::string> read_string_arg(std::string_view command, const nlohmann::json& args,
                                    std::string_view key) {
  auto value = read_arg(command, args, key);
  // read_arg's text is passed on unchanged, since it already names the command and the key.
  if (!value) return fail(value.error());
  if (!value->is_string()) {
    return fail(
        argument_error(command, key, std::string("expected a string, got ") + value->type_name()));
  }
  return value->get<std::string>();
}

}  // namespace morvex::host
