// The native command table: the page calls a command by exact name with one
// argument object and gets one answer back (a JSON value or a rejection text).
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace morvex::host {

// Answers one call: the result as JSON text, or the rejection text. Called
// exactly once, possibly on another thread (asynchronous commands).
using Reply = std::function<void(Result<std::string>)>;

// A command body. It reads its arguments first (see read_arg) and replies
// with the argument error without doing anything else when one can't be read.
using CommandBody = std::function<void(const nlohmann::json& args, Reply reply)>;

class CommandTable {
 public:
  void add(std::string name, CommandBody body);

  // Picks the command by exact, case-sensitive name. A name not in the table
  // is rejected and nothing runs. Null arguments count as an empty object.
  void dispatch(std::string_view name, const nlohmann::json& args, Reply reply) const;

  bool contains(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  struct Entry {
    std::string name;
    CommandBody body;
  };
  std::vector<Entry> entries_;
};

// The bridge's own rejection texts.
std::string unknown_command_error(std::string_view name);
std::string argument_error(std::string_view command, std::string_view argument,
                           std::string_view detail);

// Reads a declared argument; the error is the argument error naming both.
Result<nlohmann::json> read_arg(std::string_view command, const nlohmann::json& args,
                                std::string_view key);
Result<std::string> read_string_arg(std::string_view command, const nlohmann::json& args,
                                    std::string_view key);

}  // namespace morvex::host
