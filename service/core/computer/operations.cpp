/*
 * Carries out the computer requests of the HTTP routes by joining the Manager, the computers and
 * bots tables, the terminals and the viewer. Every bot resolves to a computer key through the
 * stored mode ("shared" or one computer per bot). Database reads and writes go through small
 * helpers that turn failures into exceptions, and user-facing failures are thrown as HttpError
 * with an English and a Chinese message. Control leases are read, decided and stored inside one
 * write call, and computer_record is the common reply shape, including a viewer pass when the
 * computer is awake.
 */
#include "core/computer/operations.h"

#include <filesystem>
#include <fstream>

#include "core/agent_tools.h"
#include "core/computer/manager.h"
#include "core/computer/terminal.h"
#include "core/computer/viewer.h"
#include "core/ids.h"
#include "core/repo/bots.h"
#include "core/repo/computers.h"
#include "core/router.h"

namespace morvex::service::computer {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How long ensure and reset wait for a desktop before answering with whatever phase it is in.
constexpr auto kStartWait = 15s;

Manager& manager(App& app) {
  // The service may run without a Manager; every operation that needs one then answers 409.
  if (!app.computers) {
    throw HttpError(409, "computer_unavailable", "Bot computers are not available on this service.",
                    "此服务不提供机器人电脑。");
  }
  return *app.computers;
}

void refuse_guest(const Driver& who) {
  if (who.guest) {
    throw HttpError(403, "forbidden", "Guests can watch a bot's computer but not change it.",
                    "访客可以观看机器人的电脑，但不能操作它。");
  }
}

template <class T>
T read(App& app, const std::function<T(Conn&)>& fn) {
  // out is value-initialized, so a read whose callback does not run still returns T{} before the
  // error is checked.
  T out{};
  auto ok = app.db->read([&](Conn& c) { out = fn(c); });
  if (!ok) throw std::runtime_error(ok.error());
  return out;
}

void write(App& app, const std::function<void(Conn&)>& fn) {
  auto ok = app.db->write([&](Conn& c) {
    fn(c);
    // The write callback must return a value; true is enough because failures come back through
    // ok.
    return true;
  });
  if (!ok) throw std::runtime_error(ok.error());
}

void wake_or_throw(App& app, const std::string& key) {
  auto woke = manager(app).wake(key);
  if (woke) return;
  // Matches the "quota: …" message from Manager::wake by its prefix; every other failure becomes
  // computer_unavailable.
  if (woke.error().rfind("quota", 0) == 0) {
    throw HttpError(409, "computer_quota",
                    "The most computers this workspace keeps awake are running (" +
                        std::to_string(manager(app).config().quota) + "). Put one to sleep first.",
                    "已达到同时运行的电脑上限，请先让一台休眠。");
  }
  throw HttpError(409, "computer_unavailable", "This computer cannot start: " + woke.error(),
                  "这台电脑无法启动：" + woke.error());
}

bool awake(Phase p) { return p == Phase::Starting || p == Phase::Running || p == Phase::Resetting; }

json take_screenshot(App& app, const Driver& who, const std::string& bot_id, const std::string& key) {
  auto png = manager(app).screenshot(key);
  if (!png) {
    throw HttpError(409, "computer_not_running",
                    "Wake the computer first: " + png.error(), "请先唤醒这台电脑。");
  }
  std::string id = new_id("m_");
  // The file is written before the database points at it, so a stored screenshot id always has its
  // file.
  fs::create_directories(app.media_dir);
  {
    std::ofstream out(fs::path(app.media_dir) / (id + ".png"), std::ios::binary);
    out << png.value();
    if (!out) throw std::runtime_error("cannot write the screenshot");
  }
  std::string old;
  write(app, [&](Conn& c) {
    old = repo::computers::set_screenshot(c, bot_id, id, who.user_id,
                                          static_cast<int64_t>(png->size()));
  });
  // set_screenshot returns the previous media name, and its file is removed once the new one is
  // recorded; a failed removal is ignored.
  if (!old.empty()) {
    std::error_code ec;
    fs::remove(fs::path(app.media_dir) / old, ec);
  }
  return json();
}

}  // namespace

void end_terminals(const std::string& key) {
  // In shared mode every bot's terminal runs on the one computer, so all terminals are closed.
  if (key == "shared") {
    Terminals::get().close_all();
  } else {
    Terminals::get().close(key);
  }
}

Driver driver_of(const Ctx& c) {
  Driver d;
  d.user_id = c.session->user_id;
  d.guest = c.session->role == "guest";
  // Header values are cut to 200 characters. The holder joins the session's token hash with the
  // device, so one session on two devices counts as two holders.
  std::string device = c.req.get_header_value("X-Morvex-Device").substr(0, 200);
  d.holder = c.session->token_hash + "|" + device;
  d.device_name = c.req.get_header_value("X-Morvex-Device-Name").substr(0, 200);
  // An empty or unstorable name falls back to a fixed label.
  if (d.device_name.empty() || !storable_text(d.device_name)) d.device_name = "This computer";
  d.platform = platform_name(c.req.get_header_value("X-Morvex-Platform"));
  return d;
}

void merge_screen(App& app, const Ctx& c, const std::string& bot_id, json& screen) {
  // Without a session there is no driver to build, so the screen is left as it is.
  if (!c.session) return;
  json rec = computer_record(app, driver_of(c), c.session->token_hash, bot_id);
  if (rec.contains("phase")) screen["computerPhase"] = rec["phase"];
  if (rec.contains("lastScreenshotUrl")) screen["screenshotUrl"] = rec["lastScreenshotUrl"];
  if (!rec["vncUrl"].is_null()) screen["vncUrl"] = rec["vncUrl"];
  screen["nodeId"] = rec["nodeId"];
  if (rec.contains("error")) screen["computerError"] = rec["error"];
  if (rec.contains("handoff")) screen["handoff"] = rec["handoff"];
  screen["browserSession"] = {{"profileKey", "bot-" + bot_id}, {"hasSession", false}, {"cookieCount", 0}};
}

std::string computer_key(App& app, const std::string& bot_id) {
  auto mode = read<std::string>(app, [](Conn& c) { return repo::computers::mode(c); });
  // Example: in shared mode bot "b1" maps to "shared", otherwise to "b1".
  return mode == "shared" ? "shared" : bot_id;
}

json computer_record(App& app, const Driver& who, const std::string& token_hash,
                     const std::string& bot_id) {
  std::string key = computer_key(app, bot_id);
  auto stored = read<repo::computers::Stored>(app, [&](Conn& c) { return repo::computers::find(c, bot_id); });
  // Without a Manager the status is the default Off, so no phase is reported.
  Status st = app.computers ? app.computers->status(key) : Status{};
  json rec = {{"runtime", stored.runtime}, {"nodeId", "local"}, {"vncUrl", nullptr}};
  std::string phase = phase_name(st.phase);
  bool user_holds = stored.handoff.is_object() && stored.handoff.value("status", "") == "user";
  // While the user holds the handoff, a running computer is reported as "local".
  if (user_holds && st.phase == Phase::Running) phase = "local";
  if (!phase.empty()) rec["phase"] = phase;
  if (!st.error.empty()) rec["error"] = st.error;
  if (!stored.screenshot_media.empty()) rec["lastScreenshotUrl"] = "/v1/media/" + stored.screenshot_media;
  if (!stored.handoff.is_null()) rec["handoff"] = stored.handoff;
  // Only an awake computer gets a viewer link. grant() hands back the same token while it has over
  // five minutes left, so repeated polling keeps one link.
  if (awake(st.phase)) {
    ViewerGrant g{key, bot_id, token_hash, who.holder, who.guest, 0};
    std::string t = app.computers->grant(g);
    // exp is the pass's expiry in seconds, converted from milliseconds.
    auto exp = app.computers->check_grant(t)->expires_at / 1000;
    rec["vncUrl"] = "/v1/bots/" + bot_id + "/computer/live?t=" + t + "&exp=" + std::to_string(exp);
  }
  return rec;
}

json computer_action(App& app, const Driver& who, const std::string& token_hash,
                     const std::string& bot_id, const std::string& action, const json& body) {
  refuse_guest(who);
  std::string key = computer_key(app, bot_id);
  Manager& m = manager(app);
  if (action == "ensure") {
    wake_or_throw(app, key);
    // The result of the wait is not checked; the returned record shows whether it is running,
    // starting or in error.
    m.wait_running(key, kStartWait);
  } else if (action == "sleep") {
    // Terminals are closed before the desktop stops.
    end_terminals(key);
    m.sleep(key, "user");
  } else if (action == "reset") {
    end_terminals(key);
    // The bot's files live in its own folder, outside the desktop, so a reset keeps
    // them whatever `preserveData` says; only the desktop starts afresh.
    auto reset = m.reset(key);
    if (!reset) {
      throw HttpError(409, "computer_unavailable", "This computer cannot start: " + reset.error(),
                      "这台电脑无法启动：" + reset.error());
    }
    m.wait_running(key, kStartWait);
  } else if (action == "screenshot") {
    take_screenshot(app, who, bot_id, key);
  } else if (action == "handoff") {
    auto instruction = opt_str(body, "instruction", 4000);
    auto act = opt_enum(body, "action", {"back", "dismiss"});
    // At least one field is required. An action ("back" or "dismiss") clears the handoff to null
    // even when an instruction is also sent; an instruction alone sets status "user".
    if (!instruction && !act) throw_field("instruction", "or `action` is required", "或 `action` 为必填");
    json handoff = nullptr;
    if (!act) handoff = {{"status", "user"}, {"instruction", *instruction}};
    write(app, [&](Conn& c) { repo::computers::set_handoff(c, bot_id, handoff); });
    // A handoff counts as use, so the idle time starts again.
    m.touch(key);
  } else {
    throw HttpError(404, "not_found", "No computer action " + action, "没有这个电脑操作：" + action);
  }
  return computer_record(app, who, token_hash, bot_id);
}

void start_computer(App& app, const Driver& who, const std::string& bot_id) {
  refuse_guest(who);
  wake_or_throw(app, computer_key(app, bot_id));
}

void stop_computer(App& app, const Driver& who, const std::string& bot_id) {
  refuse_guest(who);
  std::string key = computer_key(app, bot_id);
  end_terminals(key);
  manager(app).sleep(key, "user");
}

json computers_state(App& app) {
  auto mode = read<std::string>(app, [](Conn& c) { return repo::computers::mode(c); });
  json sessions = json::array();
  bool programs = display_programs_present().ok();
  if (app.computers) {
    for (auto& [key, st] : app.computers->list()) {
      if (st.phase == Phase::Off) continue;
      // Only computers of the current arrangement are listed: in shared mode just the "shared"
      // key, otherwise just per-bot keys.
      if ((mode == "shared") != (key == "shared")) continue;
      // Starting and Resetting both show as "starting"; Sleeping shows as "stopped".
      std::string status = st.phase == Phase::Running ? "running"
                           : awake(st.phase)          ? "starting"
                           : st.phase == Phase::Error ? "error"
                                                      : "stopped";
      // Missing desktop programs override every phase.
      if (!programs) status = "unavailable";
      json s = {{"botId", key}, {"status", status}, {"nodeId", "local"}};
      auto bot = read<std::optional<json>>(app, [&](Conn& c) { return repo::bots::find(c, key); });
      // The "shared" key matches no bot, so it gets the fixed name.
      s["botName"] = bot ? bot->value("name", key) : std::string("Shared PC");
      if (!st.error.empty()) s["error"] = st.error;
      // A stop reason is shown only for stopped computers, because an Error's reason is in error
      // instead.
      if (!st.stop_reason.empty() && status == "stopped") s["stopReason"] = st.stop_reason;
      sessions.push_back(std::move(s));
    }
  }
  int awake_count = app.computers ? app.computers->awake() : 0;
  return {{"mode", mode},
          {"usage",
           {{"active", awake_count},
            {"quota", app.computers ? app.computers->config().quota : 0},
            {"idleMs", app.computers ? app.computers->config().idle_ms : 0}}},
          {"nodeOnline", programs && app.computers != nullptr},
          {"sessions", std::move(sessions)}};
}

void set_mode(App& app, const Driver& who, const std::string& mode) {
  refuse_guest(who);
  std::string before;
  // The old mode is read and the new one stored in the same write call.
  write(app, [&](Conn& c) {
    before = repo::computers::mode(c);
    repo::computers::set_mode(c, mode);
  });
  // Computers of the other arrangement would only sit there: they go to sleep.
  if (before != mode && app.computers) {
    for (auto& [key, st] : app.computers->list()) {
      if (awake(st.phase)) app.computers->sleep(key, "mode");
    }
    Terminals::get().close_all();
  }
}

json get_control(App& app, const Driver& who, const std::string& bot_id) {
  std::string key = computer_key(app, bot_id);
  auto l = read<std::optional<repo::computers::Lease>>(
      app, [&](Conn& c) { return live_lease(repo::computers::lease(c, key), now_ms()); });
  return {{"control", l ? control_json(*l, who.holder) : json()}};
}

json claim_control(App& app, const Driver& who, const std::string& bot_id, bool takeover) {
  std::string key = computer_key(app, bot_id);
  ClaimAnswer answer = ClaimAnswer::Granted;
  repo::computers::Lease lease;
  std::optional<repo::computers::Lease> held;
  // The claim is decided and stored inside one write call, so the lease cannot change between the
  // check and the store.
  write(app, [&](Conn& c) {
    int64_t now = now_ms();
    auto current = repo::computers::lease(c, key);
    answer = decide_claim(current, who, takeover, now);
    if (answer == ClaimAnswer::Held) held = current;
    if (answer != ClaimAnswer::Granted) return;
    // The lease runs kLeaseMs past now; each heartbeat pushes it forward again.
    lease = {who.holder, who.user_id, who.device_name, who.platform, now + kLeaseMs};
    repo::computers::put_lease(c, key, lease);
  });
  if (answer == ClaimAnswer::Refused) {
    throw HttpError(403, "forbidden", "Guests can watch a bot's computer but not drive it.",
                    "访客可以观看机器人的电脑，但不能操控它。");
  }
  if (answer == ClaimAnswer::Held) {
    throw HttpError(409, "control_held", held->device_name + " is driving this computer.",
                    held->device_name + " 正在操控这台电脑。",
                    {{"holder", control_json(*held, who.holder)}});
  }
  // Touched only for a granted claim; the errors are thrown before this.
  if (app.computers) app.computers->touch(key);
  return {{"control", control_json(lease, who.holder)}};
}

json heartbeat_control(App& app, const Driver& who, const std::string& bot_id) {
  std::string key = computer_key(app, bot_id);
  bool ok = false;
  std::optional<repo::computers::Lease> now_held;
  write(app, [&](Conn& c) {
    int64_t now = now_ms();
    now_held = live_lease(repo::computers::lease(c, key), now);
    // Only the holder's own live lease is extended. Anyone else gets ok false together with the
    // current control, so the page can show who drives.
    if (!who.guest && now_held && now_held->holder == who.holder) {
      now_held->expires_at = now + kLeaseMs;
      repo::computers::put_lease(c, key, *now_held);
      ok = true;
    }
  });
  if (ok && app.computers) app.computers->touch(key);
  return {{"ok", ok}, {"control", now_held ? control_json(*now_held, who.holder) : json()}};
}

void release_control(App& app, const Driver& who, const std::string& bot_id) {
  std::string key = computer_key(app, bot_id);
  write(app, [&](Conn& c) { repo::computers::drop_lease(c, key, who.holder); });
}

std::string viewer_location(App& app, const std::string& bot_id, const std::string& token,
                            const std::string& host, bool https, bool view_only) {
  auto g = app.computers ? app.computers->check_grant(token) : std::nullopt;
  // The pass must be live and made for this same bot.
  if (!g || g->bot_id != bot_id) {
    throw HttpError(401, "unauthorized", "This viewer link has expired. Open the computer again.",
                    "查看链接已过期，请重新打开电脑。");
  }
  if (!app.viewer) {
    throw HttpError(409, "computer_unavailable", "The computer viewer is not running on this service.",
                    "此服务没有运行电脑查看器。");
  }
  return app.viewer->page_url(host, https, token, view_only);
}

void demo_work(App& app, const std::string& bot_id, const std::vector<std::string>& lines) {
  if (!app.computers || lines.empty()) return;
  std::string runtime;
  std::string key;
  // The demo is best effort: a failed lookup ends it quietly instead of failing the caller.
  try {
    runtime = read<std::string>(app, [&](Conn& c) { return repo::computers::find(c, bot_id).runtime; });
    key = computer_key(app, bot_id);
  } catch (...) {
    return;
  }
  // A local-docker bot runs each line as a queued exec operation instead of typing it on a
  // desktop.
  if (runtime == "local-docker") {
    write(app, [&](Conn& c) {
      for (auto& l : lines) repo::computers::enqueue_op(c, bot_id, "exec", {{"command", l}});
    });
    return;
  }
  // Typing runs in the background and only happens if this computer is Running when the job
  // starts.
  app.computers->type_lines(key, agent::bot_workspace(app, bot_id).string(), lines);
}

}  // namespace morvex::service::computer
