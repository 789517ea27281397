// The local computer command: list a folder, read a file's text, or run one of a
// few fixed commands, confined to the home folder and the temporary folder.
// Every well-formed request is answered with a result record; only a request
// record that does not fit is an error.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/common/result.h"

namespace morvex::local_computer {

struct LocalRequest {
  std::string op;
  std::optional<std::string> path;
  std::optional<std::string> command;
  std::optional<uint64_t> limit;
  std::optional<std::string> reason;  // accepted, not used
};

// Reads the `request` argument, given either as an object or as a list in the
// order op, path, command, limit, reason. Null counts as absent; other keys are
// ignored. The error text says which field does not fit.
morvex::Result<LocalRequest> parse_request(const nlohmann::json& request);

// The folders a path must lie under.
struct Roots {
  std::optional<std::string> home;  // as reported; nullopt when it cannot be determined
  std::vector<std::string> temp;    // the temporary folder as given, then its canonical form
};

// Home from $HOME, else the password database; temporary folder from $TMPDIR,
// else "/tmp".
Roots roots_from_environment();

// Runs the request to the end and returns the result record, keys in the order
// ok, op, path, summary, detail, error.
nlohmann::ordered_json exec(const LocalRequest& req);
nlohmann::ordered_json exec(const LocalRequest& req, const Roots& roots);

// Building blocks, exposed for the tests and the fuzzer.

// "~" and "~/rest" become the home folder (joined with rest); anything else,
// and every path when home is unknown, stays as it is.
std::string expand_tilde(const std::string& path, const Roots& roots);

// True when the path equals or lies inside a root, comparing whole path
// components of the resolved path: an existing path resolved whole; a missing
// one through its deepest existing folder, with the missing rest appended (a
// ".." in that rest is refused). Relative paths count from the current folder.
// Nothing passes when home is unknown.
bool is_under_roots(const std::string& path, const Roots& roots);

// The folder argument rules of "dir <folder>".
bool dir_argument_allowed(std::string_view arg, const Roots& roots);

// Maps an allowed command line (trimmed here) to the program and its arguments;
// nullopt when the line is not on the allowlist.
std::optional<std::vector<std::string>> map_command(std::string_view command_line,
                                                    const Roots& roots);

}  // namespace morvex::local_computer
