/*
 * Records which device is behind each signed-in call, lists the machines jobs can target, and runs
 * command jobs on them. note_request turns the call's X-Morvex headers into a description of the
 * device. It writes that description only when it changed or a minute has passed, using a
 * process-wide map. run_job checks the caller and the command, then takes one of two paths. A bot
 * node runs the command in that bot's sandbox. The local node reads the asking device's policy and
 * then runs the command, uses up a stored approval, or files a new pending approval and refuses.
 */
#include "core/devices.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "core/computer/sandbox.h"
#include "core/computer/terminal.h"
#include "core/ids.h"
#include "core/repo/approvals.h"
#include "core/repo/bots.h"
#include "core/repo/devices.h"
#include "core/store.h"

namespace morvex::service::devices {

namespace {

// A token that sends the same description again within this many milliseconds is not written
// again.
constexpr int64_t kNoteEveryMs = 60 * 1000;
// Lifetime of a device_exec approval; stored as jobExpiresAt and checked when the approval is
// used.
constexpr int64_t kApprovalMs = 10 * 60 * 1000;
// Time and output limits for both sandboxed and local runs.
constexpr auto kExecLimit = std::chrono::minutes(2);
constexpr size_t kMaxOutput = 256 * 1024;

// The value is clipped to max bytes before it is checked, so a clipped value that storable_text
// rejects also gives the fallback.
std::string header(const httplib::Request& req, const char* name, size_t max, const std::string& fallback) {
  std::string v = req.get_header_value(name).substr(0, max);
  if (v.empty() || !storable_text(v)) return fallback;
  return v;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return s;
}

// Passing one byte less than the buffer keeps its last zero byte, so the name always ends even
// when gethostname cuts it short.
std::string host_name() {
  char buf[256] = {0};
  if (gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "This computer";
  return buf;
}

// The jobId is added only when one was already made, so refusals before routing carry none.
json refusal(const std::string& code, const std::string& message, const std::string& job_id = "") {
  json r = {{"ok", false}, {"error", code}, {"message", message}};
  if (!job_id.empty()) r["jobId"] = job_id;
  return r;
}

// ok is true only for exit code 0 without a timeout, and a timeout takes precedence in error. For
// example, exit code 2 gives "exit code 2", while a timed-out run with any code gives "timed_out".
json finished(const Result<computer::RunOutput>& run, const std::string& job_id) {
  if (!run) return refusal("job_failed", run.error(), job_id);
  json r = {{"ok", run->exit_code == 0 && !run->timed_out},
            {"result", {{"stdout", run->out}, {"stderr", run->err}, {"exitCode", run->exit_code}}},
            {"jobId", job_id}};
  if (run->timed_out) {
    r["error"] = "timed_out";
  } else if (run->exit_code != 0) {
    r["error"] = "exit code " + std::to_string(run->exit_code);
  }
  if (run->truncated) r["result"]["truncated"] = true;
  return r;
}

// A command on this computer, as the service's user, with a small environment of its
// own (the service's secrets stay out).
Result<computer::RunOutput> run_here(const std::string& command) {
  // env -i starts from an empty environment, so the command sees only HOME, PATH and LANG; HOME
  // falls back to "/" when unset, and "cd ~ &&" makes the home folder the working directory.
  const char* home = std::getenv("HOME");
  std::vector<std::string> argv = {"/usr/bin/env", "-i", std::string("HOME=") + (home ? home : "/"),
                                   "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8", "/bin/bash",
                                   "-c", "cd ~ && " + command};
  return computer::run_command(argv, kExecLimit, kMaxOutput);
}

// Whether job `approve_id` approves exactly this run by this device; marks it used.
bool consume_approval(Conn& c, const std::string& approve_id, const std::string& device_id,
                      const Job& job, const std::string& device_name) {
  // The approval must be an unused device_exec approval for the same non-empty device, the
  // identical command text and the same node; any mismatch refuses without changing the record.
  auto a = repo::approvals::find(c, approve_id);
  if (!a || a->data.value("kind", "") != "device_exec" || a->data.value("used", false)) return false;
  if (device_id.empty() || a->data.value("jobDevice", "") != device_id ||
      a->data.value("jobCommand", "") != job.command || a->data.value("jobNode", "") != job.node_id) {
    return false;
  }
  int64_t now = now_ms();
  // A still-pending approval is accepted as decided by the asking device itself, unless its
  // jobExpiresAt has passed. Any status other than pending or approved, such as a refusal, never
  // runs.
  if (a->status == "pending") {
    if (a->data.value("jobExpiresAt", int64_t(0)) <= now) return false;
    a->status = "approved";
    a->data["decidedBy"] = device_name;
    a->data["decidedAt"] = iso_time(now);
  } else if (a->status != "approved") {
    return false;
  }
  // Marking it used makes each approval good for one run; resending the same approve id fails the
  // "used" check.
  a->data["used"] = true;
  repo::approvals::save(c, *a);
  repo::approvals::set_notification_status(c, a->id, "approved", true);
  return true;
}

}  // namespace

void note_request(App& app, const Session& s, const httplib::Request& req) {
  repo::devices::Seen seen{s.token_hash,
                           s.user_id,
                           header(req, "X-Morvex-Device", 200, ""),
                           header(req, "X-Morvex-Device-Name", 200, "Unknown device"),
                           lower(header(req, "X-Morvex-Platform", 40, "unknown")),
                           lower(header(req, "X-Morvex-Surface", 40, "other")),
                           header(req, "X-Morvex-Version", 40, "")};
  // One newline-joined string stands for the whole description, so any changed field forces a new
  // write.
  std::string says = seen.device_id + '\n' + seen.name + '\n' + seen.platform + '\n' + seen.surface +
                     '\n' + seen.app_version;
  int64_t now = now_ms();
  // These statics are shared by all calls in the process, and the mutex guards them.
  static std::mutex mu;
  static std::map<std::string, std::pair<int64_t, std::string>> last;  // token hash → when, what
  {
    std::lock_guard lock(mu);
    auto it = last.find(s.token_hash);
    if (it != last.end() && it->second.second == says && now - it->second.first < kNoteEveryMs) return;
    // Past 10000 tokens the whole map is emptied rather than trimmed, so each token's next call
    // writes again.
    if (last.size() > 10000) last.clear();
    last[s.token_hash] = {now, says};
  }
  // Best effort: a failed note only delays the device's "last seen".
  app.db->write([&](Conn& c) {
    repo::devices::note_seen(c, seen, now);
    return true;
  });
}

// This computer is always reported online. Each bot other than those whose ids start with "room-"
// or "grp-" gets a node "bot:<id>", which is online only when the sandbox can run here. Every
// lastSeenAt is the current time.
json agent_status(App& app) {
  bool sandbox = computer::sandbox_available();
  std::string now = iso_time(now_ms());
  json nodes = json::array();
  nodes.push_back({{"nodeId", kThisMachine}, {"hostname", host_name()}, {"online", true},
                   {"lastSeenAt", now}});
  std::vector<json> bots;
  app.db->read([&](Conn& c) { bots = repo::bots::list(c, ""); });
  for (const auto& b : bots) {
    std::string id = b.value("id", "");
    if (id.empty() || id.rfind("room-", 0) == 0 || id.rfind("grp-", 0) == 0) continue;
    nodes.push_back({{"nodeId", kBotNodePrefix + id},
                     {"hostname", b.value("name", id) + " · computer"},
                     {"online", sandbox},
                     {"lastSeenAt", now}});
  }
  return {{"online", true},
          {"nodes", nodes},
          {"configured", true},
          {"cloudComputer", sandbox ? "online" : "offline"},
          {"primary", {{"nodeId", kThisMachine}}}};
}

// The checks run in a fixed order: guests first, then "acp" jobs, then a blank command, then the
// machine.
json run_job(App& app, const Session& s, const std::string& device_name, const Job& job) {
  if (s.role == "guest") {
    throw HttpError(403, "forbidden", "Guests cannot run jobs on machines.", "访客不能在机器上运行任务。");
  }
  if (job.type == "acp") {
    return refusal("coding_turns_unavailable",
                   "Coding turns are not available on this service's machines; send a command.");
  }
  if (job.command.find_first_not_of(" \t\r\n") == std::string::npos) {
    throw_field("command", "is required for a command job", "命令任务必须提供命令");
  }
  // An empty node id means this computer.
  const std::string node = job.node_id.empty() ? kThisMachine : job.node_id;
  // The id is made before routing, so refusals and pending approvals share it.
  std::string job_id = new_id("job_");

  // For example, node "bot:alpha" gives bot_id "alpha"; an unknown bot is a 404, not a refusal.
  if (node.rfind(kBotNodePrefix, 0) == 0) {
    std::string bot_id = node.substr(std::string(kBotNodePrefix).size());
    std::optional<json> bot;
    app.db->read([&](Conn& c) { bot = repo::bots::find(c, bot_id); });
    if (!bot) throw HttpError(404, "not_found", "No such machine: " + node, "找不到这台机器：" + node);
    if (!computer::sandbox_available()) {
      return refusal("sandbox_unavailable", "The bot's sandbox (bubblewrap) cannot run here.", job_id);
    }
    auto spec = computer::bot_sandbox(app, bot_id, *bot);
    return finished(computer::run_sandboxed(spec, job.command, kExecLimit, kMaxOutput), job_id);
  }
  if (node != kThisMachine) {
    throw HttpError(404, "not_found", "No such machine: " + node, "找不到这台机器：" + node);
  }

  // This computer: the asking device's policy decides whether it asks first.
  Job asked = job;
  asked.node_id = node;
  bool approved = false;
  std::string policy = "ask";
  auto stored = app.db->write([&](Conn& c) {
    std::string device_id;
    // Without a device row for this token, policy stays "ask" and device_id stays empty, which
    // makes consume_approval refuse any approval id.
    if (auto d = repo::devices::by_token(c, s.token_hash)) {
      policy = d->execution_policy;
      device_id = d->id;
    }
    if (!job.approve_job_id.empty()) {
      approved = consume_approval(c, job.approve_job_id, device_id, asked, device_name);
      return true;
    }
    if (policy == "allow") return true;
    int64_t now = now_ms();
    // The approval's id is the job id returned in the refusal; the client resends the job with
    // approve_job_id set to it.
    store::insert_approval(c, {{"id", job_id},
                               {"botId", job.bot_id},
                               {"kind", "device_exec"},
                               {"title", "Run a command on this computer"},
                               {"titleZh", "在这台电脑上运行命令"},
                               {"detail", job.command},
                               {"detailZh", job.command},
                               {"status", "pending"},
                               {"risk", "high"},
                               {"expiresAt", iso_time(now + kApprovalMs)},
                               {"requestedBy", device_name},
                               {"jobCommand", job.command},
                               {"jobNode", node},
                               {"jobDevice", device_id},
                               {"jobExpiresAt", now + kApprovalMs}});
    return true;
  });
  if (!stored.ok()) throw std::runtime_error("storage failure: " + stored.error());
  if (!job.approve_job_id.empty() && !approved) {
    return refusal("approval_invalid",
                   "That approval does not cover this command on this computer (or was used).");
  }
  if (job.approve_job_id.empty() && policy != "allow") {
    return refusal("device_approval_required", "Running a command on this computer needs your approval.",
                   job_id);
  }
  // Under an approval the reply's jobId is the approval's id, tying the result to the request it
  // answered.
  return finished(run_here(job.command), job.approve_job_id.empty() ? job_id : job.approve_job_id);
}

}  // namespace morvex::service::devices
