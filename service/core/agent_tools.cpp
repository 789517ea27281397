/*
 * Builds the fixed table of tools a staff bot can call and the functions behind each row.
 * tool_table() creates the rows once; find_tool() and tool_schemas() only read them. Free tools
 * run at once: they read or write store records through the app's db callbacks, or work on files
 * in the bot's workspace folder. Every workspace path passes through confine(), and inside()
 * writes an audit record when a path tries to leave the folder. AskFirst rows first build an
 * approval with an allowKey and run only afterwards, fetching a page with libcurl or calling an
 * MCP server. The UserComputer row only builds a request for the user's machine.
 */
#include "core/agent_tools.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/ids.h"
#include "core/mcp/client.h"
#include "core/mcp/servers.h"
#include "core/repo/governance.h"
#include "core/store.h"

namespace morvex::service::agent {

namespace fs = std::filesystem;

namespace {

// Gives "" for a non-object args, a missing key or a non-string value, so a wrongly typed argument
// counts the same as an absent one, and callers treat empty as "not given".
std::string str_arg(const json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return "";
  return args[key];
}

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values, which
// tolower does not accept.
std::string lower(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// The model reads the reason with an "Error: " prefix, while the card log gets the bare reason:
// failed("read failed") gives content "Error: read failed" and log "read failed".
ToolResult failed(const std::string& why) { return {false, "Error: " + why, why}; }

// additionalProperties false tells the model that no keys outside `properties` are accepted.
// `required` is empty unless given.
json object_schema(json properties, json required = json::array()) {
  return {{"type", "object"},
          {"properties", std::move(properties)},
          {"required", std::move(required)},
          {"additionalProperties", false}};
}

json string_prop(const std::string& description) {
  return {{"type", "string"}, {"description", description}};
}

// ---- plan

ToolResult update_plan(const ToolContext& cx, const json& args) {
  if (!args.contains("steps") || !args["steps"].is_array() || args["steps"].empty()) {
    return failed("`steps` must be a non-empty list of strings");
  }
  json plan = json::array();
  for (const auto& s : args["steps"]) {
    if (!s.is_string() || s.get<std::string>().empty()) return failed("each step must be a text");
    // Every step is checked, but only the first 12 are kept, each clipped to 200 bytes. With 15
    // valid steps the plan has 12 and the log says "12 steps". A bad 13th step still fails the
    // whole call.
    if (plan.size() < 12) plan.push_back(store::clip(s.get<std::string>(), 200));
  }
  cx.emit({{"type", "plan"}, {"plan", plan}});
  return {true, "The plan is shown to the user.", std::to_string(plan.size()) + " steps"};
}

// ---- memory

bool memory_of(const json& m, const std::string& bot_id) {
  // A memory with no botId, or a non-string one, counts as shared and is visible to every bot.
  // Otherwise only the bot that owns it sees it.
  return !m.contains("botId") || !m["botId"].is_string() || m["botId"] == bot_id;
}

ToolResult memory_read(const ToolContext& cx, const json& args) {
  // The query and each text are lowercased and compared as a substring. An empty query returns all
  // of this bot's memories.
  std::string query = lower(str_arg(args, "query"));
  json found = json::array();
  cx.app.db->read([&](Conn& c) {
    for (auto& m : store::records(c, "memory")) {
      if (!memory_of(m, cx.bot_id)) continue;
      std::string text = m.value("text", std::string());
      if (!query.empty() && lower(text).find(query) == std::string::npos) continue;
      found.push_back({{"id", m["id"]}, {"text", text}});
    }
  });
  if (found.empty()) return {true, "No memories match.", "0 memories"};
  // The model gets a JSON array of {id, text} only. Other fields of the record are not included.
  return {true, found.dump(), std::to_string(found.size()) + " memories"};
}

ToolResult memory_write(const ToolContext& cx, const json& args) {
  std::string text = str_arg(args, "text");
  if (text.empty()) return failed("`text` is required");
  // The limit counts bytes, so multi-byte UTF-8 text reaches it with fewer characters.
  if (text.size() > 2000) return failed("a memory is at most 2000 bytes");
  json m = {{"id", new_id("mem_")},
            {"text", text},
            {"hits", 0},
            {"scope", "bot"},
            {"tier", "note"},
            {"botId", cx.bot_id},
            {"createdAt", iso_time(now_ms())}};
  auto r = cx.app.db->write([&](Conn& c) {
    store::save_record(c, "memory", m);
    return true;
  });
  if (!r) return failed("could not save: " + r.error());
  return {true, "Saved as " + m["id"].get<std::string>() + ".", "remembered"};
}

// ---- desk: goals and tasks

ToolResult desk_read(const ToolContext& cx, const json&) {
  // Goals are listed for every bot without filtering. Tasks are filtered by bot below.
  json goals = json::array(), tasks = json::array();
  cx.app.db->read([&](Conn& c) {
    for (auto& g : store::records(c, "goal")) {
      goals.push_back({{"id", g["id"]},
                       {"title", g.value("title", "")},
                       {"status", g.value("status", "")},
                       {"nextAction", g.value("nextAction", "")},
                       {"lastProgress", g.value("lastProgress", "")}});
    }
    for (auto& t : store::records(c, "task")) {
      // A task with no botId falls back to this bot's id, so it is listed for every bot.
      if (t.value("botId", cx.bot_id) != cx.bot_id) continue;
      tasks.push_back(t);
    }
  });
  return {true, json{{"goals", goals}, {"tasks", tasks}}.dump(),
          std::to_string(goals.size()) + " goals, " + std::to_string(tasks.size()) + " tasks"};
}

ToolResult goal_update(const ToolContext& cx, const json& args) {
  std::string id = str_arg(args, "id");
  if (id.empty()) return failed("`id` is required");
  std::string status = str_arg(args, "status");
  if (!status.empty() && status != "active" && status != "paused" && status != "done") {
    return failed("`status` must be active, paused or done");
  }
  // The write callback sets `found` only when the goal exists. The callback returns false without
  // saving when the goal is missing.
  bool found = false;
  auto r = cx.app.db->write([&](Conn& c) {
    auto g = store::record(c, "goal", id);
    if (!g) return false;
    found = true;
    if (!status.empty()) (*g)["status"] = status;
    // Only non-empty values change these fields, each clipped to 300 bytes, so an empty string
    // leaves the old text in place.
    for (const char* k : {"nextAction", "lastProgress"}) {
      std::string v = str_arg(args, k);
      if (!v.empty()) (*g)[k] = store::clip(v, 300);
    }
    store::save_record(c, "goal", *g);
    return true;
  });
  if (!r) return failed("could not save: " + r.error());
  if (!found) return failed("no goal " + id);
  return {true, "Goal " + id + " updated.", id};
}

ToolResult task_add(const ToolContext& cx, const json& args) {
  std::string title = str_arg(args, "title");
  if (title.empty()) return failed("`title` is required");
  json t = {{"id", new_id("task_")},
            {"title", store::clip(title, 200)},
            {"status", "open"},
            {"botId", cx.bot_id},
            {"createdAt", iso_time(now_ms())}};
  std::string goal = str_arg(args, "goalId");
  // The goal id is stored as given, without looking up the goal.
  if (!goal.empty()) t["goalId"] = goal;
  auto r = cx.app.db->write([&](Conn& c) {
    store::save_record(c, "task", t);
    return true;
  });
  if (!r) return failed("could not save: " + r.error());
  return {true, "Task " + t["id"].get<std::string>() + " added.", title};
}

// ---- skills

ToolResult skill_instructions(const ToolContext& cx, const json& args) {
  std::string id = str_arg(args, "skillId");
  // Without a `skillId` argument, the skill chosen for the turn is used. If neither is set, the
  // call fails.
  if (id.empty()) id = cx.skill_id;
  if (id.empty()) return failed("no skill was chosen for this turn; give `skillId`");
  std::optional<json> skill;
  cx.app.db->read([&](Conn& c) { skill = store::record(c, "skill", id); });
  if (!skill) return failed("no skill " + id);
  return {
      true,
      "Skill “" + skill->value("name", id) + "”:\n" + skill->value("instructions", std::string()),
      skill->value("name", id)};
}

// ---- the bot's own folder

// A path the model gave inside the bot's folder. One that leads out of it is refused,
// and the refusal is written to the audit log as a blocked action.
Result<fs::path> inside(const ToolContext& cx, const fs::path& root, const std::string& rel) {
  // confine() sets `escaped` only for paths that lead out of the root: absolute, leading "~",
  // "..", or through a link. Refusals for an empty path, a long path, a NUL byte or the root
  // itself are not audited.
  bool escaped = false;
  auto p = confine(root, rel, &escaped);
  if (!p && escaped) {
    // The result of the audit write is not checked. The refusal is returned either way.
    cx.app.db->write([&](Conn& c) {
      repo::governance::append_audit(c, {"action_blocked", "Kept out of a path outside its folder: " +
                                                   store::clip(rel, 200),
                             cx.bot_id, cx.bot_id, ""});
      return true;
    });
  }
  return p;
}

ToolResult files_list(const ToolContext& cx, const json& args) {
  fs::path root = bot_workspace(cx.app, cx.bot_id);
  std::string rel = str_arg(args, "path");
  fs::path dir = root;
  // An empty path or "." lists the root itself without calling confine(), which would refuse both
  // (empty path, or "give a file name").
  if (!rel.empty() && rel != ".") {
    auto p = inside(cx, root, rel);
    if (!p) return failed(p.error());
    dir = p.value();
  }
  std::error_code ec;
  // The error_code overloads turn filesystem errors into a false result or an empty loop, so no
  // exception is thrown.
  if (!fs::is_directory(dir, ec)) return failed("no folder " + (rel.empty() ? "." : rel));
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    // Links are left out of the listing entirely. Folders get a trailing "/".
    if (e.is_symlink(ec)) continue;
    if (e.is_directory(ec)) name += "/";
    names.push_back(name);
    // The 500-entry cap applies in directory order, before sorting. A larger folder therefore
    // yields a sorted subset, not the first 500 names.
    if (names.size() >= 500) break;
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (auto& n : names) out += n + "\n";
  return {true, out.empty() ? "(empty)" : out, std::to_string(names.size()) + " entries"};
}

ToolResult file_read(const ToolContext& cx, const json& args) {
  fs::path root = bot_workspace(cx.app, cx.bot_id);
  auto p = inside(cx, root, str_arg(args, "path"));
  if (!p) return failed(p.error());
  // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link, even one made
  // after confine() looked.
  int fd = ::open(p.value().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failed("cannot open " + str_arg(args, "path") + ": " + std::strerror(errno));
  struct stat st {};
  // fstat checks the file that was actually opened, so folders, devices and pipes are refused.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return failed(str_arg(args, "path") + " is not a file");
  }
  // The buffer is the file size capped at 64 KiB, and a single read fills it. `n` may be shorter,
  // and the string is cut to it.
  std::string data(static_cast<size_t>(std::min<off_t>(st.st_size, 64 * 1024)), '\0');
  ssize_t n = ::read(fd, data.data(), data.size());
  ::close(fd);
  if (n < 0) return failed("read failed");
  data.resize(static_cast<size_t>(n));
  // For a 100000-byte file, 65536 bytes are read and the note "… (100000 bytes in all)" is added.
  // The log gives the full size.
  if (st.st_size > n) data += "\n… (" + std::to_string(st.st_size) + " bytes in all)";
  return {true, data, std::to_string(st.st_size) + " bytes"};
}

ToolResult file_write(const ToolContext& cx, const json& args) {
  fs::path root = bot_workspace(cx.app, cx.bot_id);
  std::string rel = str_arg(args, "path");
  auto p = inside(cx, root, rel);
  if (!p) return failed(p.error());
  if (!args.contains("content") || !args["content"].is_string()) {
    return failed("`content` is required");
  }
  std::string content = args["content"];
  // 1u << 20 is 1048576 bytes.
  if (content.size() > (1u << 20)) return failed("at most 1 MiB per write");
  // Only a JSON boolean true appends. Any other value truncates the file.
  bool append =
      args.contains("append") && args["append"].is_boolean() && args["append"].get<bool>();
  std::error_code ec;
  // Errors from creating the folders are ignored. A missing folder makes the open below fail
  // instead.
  fs::create_directories(p.value().parent_path(), ec);
  // The parent folders were created after the check: look again for links on the way.
  auto again = inside(cx, root, rel);
  if (!again) return failed(again.error());
  // Mode 0644 applies only when the file is created. O_TRUNC empties an existing file before any
  // byte is written.
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  int fd = ::open(p.value().c_str(), flags, 0644);
  if (fd < 0) return failed("cannot write " + rel + ": " + std::strerror(errno));
  size_t done = 0;
  // The loop resumes after partial writes. A write that returns 0 or fails ends it, and the
  // shortfall is reported as "write failed".
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (done < content.size()) return failed("write failed");
  return {true, "Wrote " + std::to_string(done) + " bytes to " + rel + ".",
          std::to_string(done) + " bytes"};
}

// ---- the user's computer

Result<json> local_request(const ToolContext&, const json& args) {
  // Nothing runs here. The result is the request the user's computer receives, after validation.
  std::string op = str_arg(args, "op");
  if (op != "list_dir" && op != "read_file" && op != "run_command") {
    return fail("`op` must be list_dir, read_file or run_command");
  }
  json req = {{"op", op}};
  std::string path = str_arg(args, "path"), command = str_arg(args, "command");
  if (op == "run_command") {
    if (command.empty()) return fail("`command` is required for run_command");
    req["command"] = store::clip(command, 500);
  } else {
    if (path.empty()) return fail("`path` is required for " + op);
    req["path"] = store::clip(path, 1000);
    // Paths are clipped to 1000 bytes and commands to 500. The limit is 8000 for read_file and 40
    // for list_dir.
    req["limit"] = op == "read_file" ? 8000 : 40;
  }
  std::string reason = str_arg(args, "reason");
  // Without a reason, run_command with "df -h" gets "Run df -h", and list_dir of "~/Downloads"
  // gets "list_dir ~/Downloads".
  req["reason"] = reason.empty() ? (op == "run_command" ? "Run " + command : op + " " + path)
                                 : store::clip(reason, 200);
  return req;
}

// ---- the web

std::string host_of(const std::string& url) {
  static const std::regex re(R"(^https?://([^/?#@]*@)?([^/?#]+))", std::regex::icase);
  std::smatch m;
  if (!std::regex_search(url, m, re)) return "";
  return lower(m[2].str());
}

Result<json> ask_fetch(const ToolContext&, const json& args) {
  std::string url = str_arg(args, "url");
  std::string l = lower(url);
  // rfind with position 0 only matches at the start, so this is a prefix test on the lowercased
  // URL.
  if (l.rfind("http://", 0) != 0 && l.rfind("https://", 0) != 0) {
    return fail("`url` must be an http or https address");
  }
  if (url.size() > 2000 || host_of(url).empty()) return fail("`url` is not a usable address");
  // The allowKey carries the host, so an approval keyed on it covers every page on that host and
  // port.
  return json{{"kind", "web_fetch"},   {"title", "Fetch a web page"},
              {"titleZh", "读取网页"}, {"detail", url},
              {"detailZh", url},       {"allowKey", "web_fetch:" + host_of(url)}};
}

// `cancelled` points at the caller's function, which must outlive curl_easy_perform. `stopped`
// records that the progress callback aborted the transfer.
struct FetchState {
  std::string body;
  const std::function<bool()>* cancelled = nullptr;
  bool stopped = false;
};

// At most 512 KiB of the body is kept, and the rest is dropped. The full length is still returned,
// because returning less makes libcurl end the transfer with a write error.
size_t fetch_write(char* data, size_t size, size_t n, void* user) {
  auto& s = *static_cast<FetchState*>(user);
  size_t len = size * n;
  if (s.body.size() < 512 * 1024) s.body.append(data, std::min(len, 512 * 1024 - s.body.size()));
  return len;
}

// A non-zero return aborts the transfer. `stopped` lets fetch_url report "stopped" rather than
// libcurl's abort error. `*s.cancelled` checks that the function is not empty before calling it.
int fetch_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& s = *static_cast<FetchState*>(user);
  if (*s.cancelled && (*s.cancelled)()) {
    s.stopped = true;
    return 1;
  }
  return 0;
}

std::string page_text(const std::string& html) {
  // Script and style blocks are removed with their contents (\1 matches the same closing tag),
  // then every other tag becomes a space. Runs of spaces or tabs shrink to one, and runs of blank
  // lines to one blank line. Entities stay as written.
  static const std::regex blocks(R"(<(script|style)[^>]*>[\s\S]*?</\1>)", std::regex::icase);
  static const std::regex tags(R"(<[^>]*>)");
  static const std::regex spaces(R"([ \t]+)");
  static const std::regex lines(R"(\n\s*\n+)");
  std::string s = std::regex_replace(html, blocks, " ");
  s = std::regex_replace(s, tags, " ");
  s = std::regex_replace(s, spaces, " ");
  s = std::regex_replace(s, lines, "\n\n");
  return s;
}

// ---- tools of the connected MCP servers

ToolResult mcp_list(const ToolContext& cx, const json&) {
  auto servers = mcp::connected_tools(cx.app);
  if (servers.empty()) return {true, "No MCP server is connected.", "none connected"};
  std::string out;
  size_t count = 0;
  for (const auto& s : servers) {
    out += "server " + s.id + " (" + s.name + "):";
    for (const auto& t : s.tools) out += " " + t;
    out += "\n";
    count += s.tools.size();
  }
  // For 7 tools on 2 servers the log reads "7 tools on 2 servers".
  return {true, out,
          std::to_string(count) + " tools on " + std::to_string(servers.size()) +
              (servers.size() == 1 ? " server" : " servers")};
}

// The connected server named by the arguments, when it offers the named tool.
Result<mcp::ServerTools> mcp_server_of(const ToolContext& cx, const json& args) {
  std::string server = str_arg(args, "server");
  std::string tool = str_arg(args, "tool");
  if (server.empty() || tool.empty()) return fail("give `server` and `tool` from mcp_tools");
  // Both ask_mcp and mcp_run call this, so the server and tool are checked again at run time
  // against the servers connected then.
  for (auto& s : mcp::connected_tools(cx.app)) {
    if (s.id != server) continue;
    if (std::find(s.tools.begin(), s.tools.end(), tool) == s.tools.end()) {
      return fail("server " + server + " has no tool " + tool);
    }
    return s;
  }
  return fail("no connected MCP server " + server);
}

Result<json> ask_mcp(const ToolContext& cx, const json& args) {
  auto s = mcp_server_of(cx, args);
  if (!s) return fail(s.error());
  std::string detail = s->name + ": " + str_arg(args, "tool");
  return json{{"kind", "mcp_call"},
              {"title", "Use a connected app"},
              {"titleZh", "使用已连接的应用"},
              {"detail", detail},
              {"detailZh", detail},
              {"allowKey", "mcp:" + s->id + ":" + str_arg(args, "tool")}};
}

// What a tools/call result says, as text for the model: its text parts, a mark for
// each other part, or the structured content when there is no text.
std::string mcp_result_text(const json& result) {
  std::string text;
  // Missing or non-array content counts as empty. Parts that are not objects, or have no string
  // type, add nothing.
  auto content = result.contains("content") ? result["content"] : json::array();
  if (!content.is_array()) content = json::array();
  for (const auto& part : content) {
    if (!part.is_object()) continue;
    std::string type = part.contains("type") && part["type"].is_string() ? part["type"].get<std::string>() : "";
    if (type == "text" && part.contains("text") && part["text"].is_string()) {
      text += part["text"].get<std::string>() + "\n";
    } else if (!type.empty()) {
      text += "[" + type + "]\n";
    }
  }
  // structuredContent is used only when no part produced text or a mark.
  if (text.empty() && result.contains("structuredContent")) text = result["structuredContent"].dump();
  return text;
}

ToolResult mcp_run(const ToolContext& cx, const json& args) {
  auto s = mcp_server_of(cx, args);
  // These failures skip failed(), so the model's text carries no "Error: " prefix.
  if (!s) return {false, s.error(), s.error()};
  auto target = mcp::target_of(cx.app, s->id);
  // The server can disappear between the check above and this lookup.
  if (!target) return {false, "the server was removed", "server removed"};
  json arguments = args.contains("arguments") && args["arguments"].is_object() ? args["arguments"]
                                                                                : json::object();
  std::string tool = str_arg(args, "tool");
  auto r = mcp::call_tool(*target, tool, arguments);
  if (!r.ok) return {false, "The server did not run it: " + r.error, store::clip(r.error, 120)};
  std::string text = mcp_result_text(r.result);
  // A result with isError true still goes back to the model, clipped to 8000 bytes, but marked not
  // ok. A success log reads like "search, 120 characters".
  bool failed = r.result.is_object() && r.result.contains("isError") && r.result["isError"] == true;
  return {!failed, store::clip(text, 8000),
          tool + (failed ? " reported an error" : ", " + std::to_string(text.size()) + " characters")};
}

}  // namespace

ToolResult fetch_url(const std::string& url, const std::function<bool()>& cancelled) {
  CURL* curl = curl_easy_init();
  if (!curl) return failed("could not start a request");
  FetchState s;
  s.cancelled = &cancelled;
  char* ctype = nullptr;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Only http and https are allowed, for the first request and for redirects. At most 3 redirects
  // are followed.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 3L);
  // NOSIGNAL keeps libcurl from using signals for its time-outs: 10 s to connect and 30 s for the
  // whole transfer.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 30000L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "MorvexBot/1 (staff bot fetch)");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, fetch_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &s);
  // Progress must be switched on, or libcurl never calls the xferinfo callback that handles
  // cancellation.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, fetch_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &s);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The content type points into the handle's memory, so it is lowercased into a std::string
  // before cleanup frees it.
  curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &ctype);
  std::string type = ctype ? lower(ctype) : "";
  curl_easy_cleanup(curl);
  // Cancellation is checked before the curl code, so a stopped turn reads "stopped" and not an
  // abort error.
  if (s.stopped) return failed("stopped");
  if (rc != CURLE_OK) return failed(std::string("fetch failed: ") + curl_easy_strerror(rc));
  // Only a content type containing "html" is stripped to text. Clipping to 8000 bytes happens
  // after stripping.
  std::string text = type.find("html") != std::string::npos ? page_text(s.body) : s.body;
  text = store::clip(text, 8000);
  // A 4xx or 5xx status still returns the page text, but marked not ok. The log's byte count is of
  // the kept body, up to 512 KiB, not the clipped text.
  bool ok = status >= 200 && status < 400;
  return {ok, "HTTP " + std::to_string(status) + "\n\n" + text,
          "HTTP " + std::to_string(status) + ", " + std::to_string(s.body.size()) + " bytes"};
}

fs::path bot_workspace(const App& app, const std::string& bot_id) {
  // Bot ids come from the service; still, keep only safe characters in the folder name.
  std::string safe;
  for (char ch : bot_id) {
    // Every character other than a letter, digit, "-" or "_" becomes "_", so "a.b" and "a_b" share
    // one folder.
    safe += (std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_') ? ch : '_';
  }
  fs::path p = fs::path(app.options.data_dir) / "bots" / safe / "workspace";
  std::error_code ec;
  // The folder is created on every call, and errors are ignored.
  fs::create_directories(p, ec);
  return p;
}

Result<fs::path> confine(const fs::path& root, const std::string& rel, bool* escaped) {
  if (rel.empty()) return fail("`path` is required");
  if (rel.size() > 1000) return fail("the path is too long");
  if (rel.find('\0') != std::string::npos) return fail("the path has a NUL byte");
  auto escape = [&](const std::string& why) {
    if (escaped) *escaped = true;
    return fail(why);
  };
  fs::path p(rel);
  // "~" is not expanded by std::filesystem. A leading "~" is refused as leaving the folder, the
  // same as an absolute path.
  if (p.is_absolute() || rel[0] == '~') return escape("give a path inside your folder, not " + rel);
  fs::path out = root;
  // Empty parts (from a trailing "/") and "." are skipped. Any ".." is refused, even "a/../b",
  // which would stay inside.
  for (const auto& part : p) {
    std::string s = part.string();
    if (s.empty() || s == ".") continue;
    if (s == "..") return escape("`..` is not allowed in a path");
    out /= part;
    struct stat st {};
    // Each prefix is checked with lstat. Parts that do not exist yet pass, so new files and
    // folders can be named, but an existing link anywhere on the way is refused.
    if (::lstat(out.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return escape(rel + " goes through a link; links are not followed");
    }
  }
  // A path such as "." or "./" resolves to the root. It is refused, but not counted as leaving the
  // folder.
  if (out == root) return fail("give a file name");
  return out;
}

const std::vector<Tool>& tool_table() {
  // The lambda runs once, on the first call, under the language's guarded static initialization.
  // The table never changes afterwards, so pointers returned by find_tool stay valid.
  static const std::vector<Tool> table = [] {
    std::vector<Tool> t;
    // Builds a card summary that shows one string argument clipped to 120 bytes.
    auto arg = [](const char* key) {
      return [key](const json& a) { return store::clip(str_arg(a, key), 120); };
    };
    // Each row gives, in order: name, title, Chinese title, description, schema, gate, in_plan,
    // summary, ask and run.
    t.push_back({"update_plan", "Plan", "计划",
                 "Show the user your plan as a short list of steps before you start the work.",
                 object_schema({{"steps",
                                 {{"type", "array"},
                                  {"items", {{"type", "string"}}},
                                  {"description", "the steps, in order"}}}},
                               {"steps"}),
                 Gate::Free, true,
                 [](const json& a) {
                   return a.contains("steps") && a["steps"].is_array()
                              ? std::to_string(a["steps"].size()) + " steps"
                              : std::string();
                 },
                 nullptr, update_plan});
    t.push_back({"memory_read", "Read memory", "读取记忆",
                 "Read what you remember about the user and the work; optional text filter.",
                 object_schema({{"query", string_prop("words to look for (optional)")}}),
                 Gate::Free, true, arg("query"), nullptr, memory_read});
    t.push_back({"memory_write", "Remember", "记住", "Remember one short fact for later turns.",
                 object_schema({{"text", string_prop("the fact, one or two sentences")}}, {"text"}),
                 Gate::Free, false, arg("text"), nullptr, memory_write});
    t.push_back({"desk_read", "Read goals and tasks", "查看目标与任务",
                 "List the goals of the desk and your open tasks.", object_schema(json::object()),
                 Gate::Free, true, [](const json&) { return std::string(); }, nullptr, desk_read});
    t.push_back(
        {"goal_update", "Update a goal", "更新目标",
         "Update a goal's status, next action or last progress.",
         object_schema({{"id", string_prop("the goal id")},
                        {"status", {{"type", "string"}, {"enum", {"active", "paused", "done"}}}},
                        {"nextAction", string_prop("what comes next")},
                        {"lastProgress", string_prop("what was just done")}},
                       {"id"}),
         Gate::Free, false, arg("id"), nullptr, goal_update});
    t.push_back({"task_add", "Add a task", "添加任务", "Add a task to your list on the desk.",
                 object_schema({{"title", string_prop("the task")},
                                {"goalId", string_prop("the goal it serves (optional)")}},
                               {"title"}),
                 Gate::Free, false, arg("title"), nullptr, task_add});
    t.push_back({"skill_instructions", "Read the skill", "读取技能",
                 "Read the instructions of the skill chosen for this turn (or of a skill id).",
                 object_schema({{"skillId", string_prop("a skill id (optional)")}}), Gate::Free,
                 true, arg("skillId"), nullptr, skill_instructions});
    t.push_back({"files_list", "List my files", "列出文件",
                 "List the notes and files in your own workspace folder.",
                 object_schema({{"path", string_prop("a folder inside it (optional)")}}),
                 Gate::Free, true, arg("path"), nullptr, files_list});
    t.push_back(
        {"file_read", "Read a file", "读取文件",
         "Read a note or file from your own workspace folder.",
         object_schema({{"path", string_prop("relative path inside your folder")}}, {"path"}),
         Gate::Free, true, arg("path"), nullptr, file_read});
    t.push_back({"file_write", "Write a file", "写入文件",
                 "Write (or append to) a note or file in your own workspace folder.",
                 object_schema({{"path", string_prop("relative path inside your folder")},
                                {"content", string_prop("the text to write")},
                                {"append", {{"type", "boolean"}}}},
                               {"path", "content"}),
                 Gate::Free, false, arg("path"), nullptr, file_write});
    // This row has an ask function and no run function. Its schema requires `reason`, although
    // local_request supplies a default.
    t.push_back(
        {"local_computer", "Ask your computer", "访问你的电脑",
         "Ask the user's own computer to list a folder, read a file or run a small "
         "command. The user sees the request and decides; you get the result.",
         object_schema(
             {{"op", {{"type", "string"}, {"enum", {"list_dir", "read_file", "run_command"}}}},
              {"path", string_prop("for list_dir and read_file, e.g. ~/Downloads")},
              {"command", string_prop("for run_command, e.g. df -h")},
              {"reason", string_prop("why, in a few words, shown to the user")}},
             {"op", "reason"}),
         Gate::UserComputer, false,
         [](const json& a) {
           std::string op = str_arg(a, "op");
           return op + " " + (op == "run_command" ? str_arg(a, "command") : str_arg(a, "path"));
         },
         local_request, nullptr});
    t.push_back({"fetch_url", "Fetch a web page", "读取网页",
                 "Fetch a web page and read its text. The user approves it first.",
                 object_schema({{"url", string_prop("an http or https address")}}, {"url"}),
                 Gate::AskFirst, false, arg("url"), ask_fetch,
                 [](const ToolContext& cx, const json& a) {
                   return fetch_url(str_arg(a, "url"), cx.cancelled);
                 }});
    t.push_back({"mcp_tools", "List connected app tools", "列出已连接应用的工具",
                 "List the MCP servers the workspace connected and the tools each offers.",
                 object_schema(json::object()), Gate::Free, true,
                 [](const json&) { return std::string(); }, nullptr, mcp_list});
    t.push_back(
        {"mcp_call", "Use a connected app", "使用已连接的应用",
         "Call a tool of a connected MCP server (see mcp_tools). The user approves it first.",
         object_schema({{"server", string_prop("the server id from mcp_tools")},
                        {"tool", string_prop("the tool name")},
                        {"arguments", {{"type", "object"}, {"description", "the tool's arguments"}}}},
                       {"server", "tool"}),
         Gate::AskFirst, false,
         [](const json& a) { return str_arg(a, "server") + " " + str_arg(a, "tool"); }, ask_mcp,
         mcp_run});
    return t;
  }();
  return table;
}

// Names must match exactly, by a linear scan. An unknown name gives nullptr.
const Tool* find_tool(const std::string& name) {
  for (const auto& t : tool_table()) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

json tool_schemas(const std::string& mode) {
  json out = json::array();
  for (const auto& t : tool_table()) {
    // Only the exact mode "plan" drops rows not marked in_plan. Any other mode gets every tool.
    if (mode == "plan" && !t.in_plan) continue;
    out.push_back(
        {{"type", "function"},
         {"function",
          {{"name", t.name}, {"description", t.description}, {"parameters", t.parameters}}}});
  }
  return out;
}

}  // namespace morvex::service::agent
