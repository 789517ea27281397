// The tools a staff bot can call on the connected model, in one table. Each tool is
// a name, a JSON schema for its arguments, a gate (runs at once, asks the user
// through an approval card first, or asks the user's own computer) and a function.
// A new tool is one more row in tool_table().
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/result.h"
#include "core/app.h"

namespace morvex::service::agent {

using json = nlohmann::json;

struct ToolContext {
  App& app;
  std::string bot_id;
  std::string thread_id;
  std::string skill_id;
  std::string mode;
  // True once the turn is stopped: long tools give up.
  std::function<bool()> cancelled;
  // Sends an event of the turn (the plan tool uses it).
  std::function<void(const json&)> emit;
};

enum class Gate {
  Free,          // runs at once
  AskFirst,      // an approval card first; runs once approved (or always allowed)
  UserComputer,  // a local request the user runs on their own computer
};

struct ToolResult {
  bool ok = true;
  std::string content;  // what the model reads
  std::string log;      // one line for the tool card
};

struct Tool {
  std::string name;
  std::string title;
  std::string title_zh;
  std::string description;
  json parameters;  // JSON schema of the arguments
  Gate gate = Gate::Free;
  bool in_plan = false;  // offered in plan mode too (reads and the plan itself)
  // A short text of the arguments for the tool card.
  std::function<std::string(const json& args)> summary;
  // AskFirst: the approval to raise {kind, title, titleZh, detail, allowKey}, or an
  // error when the arguments cannot be asked about. UserComputer: the local request.
  std::function<Result<json>(const ToolContext&, const json& args)> ask;
  // Runs the tool (after approval for AskFirst). Not used for UserComputer.
  std::function<ToolResult(const ToolContext&, const json& args)> run;
};

const std::vector<Tool>& tool_table();
const Tool* find_tool(const std::string& name);
// The `tools` list of a completion request for a work mode.
json tool_schemas(const std::string& mode);

// The bot's own folder for notes and files: <data-dir>/bots/<bot id>/workspace.
std::filesystem::path bot_workspace(const App& app, const std::string& bot_id);
// A path inside root from a relative path the model gave: no absolute paths, no "..",
// no symbolic links on the way (so nothing can lead outside root). `escaped` is set when
// the refusal is because the path leads out of root.
Result<std::filesystem::path> confine(const std::filesystem::path& root, const std::string& rel,
                                      bool* escaped = nullptr);

// Fetches a web page (http/https only) and returns its status and text, clipped.
ToolResult fetch_url(const std::string& url, const std::function<bool()>& cancelled);

}  // namespace morvex::service::agent
