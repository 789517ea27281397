// The bots' computers: records and actions, the workspace's computers, the control
// lease, the local box's operation queue, the cloud browser session and the viewer.
#include "core/computer/operations.h"
#include "core/repo/computers.h"
#include "routes/area.h"

namespace morvex::service {

namespace {

using computer::driver_of;

// The bot of the path exists; then fn answers.
void for_bot(Ctx& c, const std::function<void(const std::string&)>& fn) {
  // Sends the 404 itself through bot_or_404 and skips fn when the path's bot does not exist.
  // Otherwise it passes the {id} path value, so every handler below works only on an existing bot.
  if (!bot_or_404(c)) return;
  fn(c.param("id"));
}

void get_computer(Ctx& c) {
  for_bot(c, [&](const std::string& bot) {
    // The record depends on who asks: the driver identity and the session's token hash go in with
    // the bot id.
    c.reply({{"computer", computer::computer_record(c.app, driver_of(c), c.session->token_hash, bot)}});
  });
}

void computer_action(Ctx& c) {
  // The body is read before the bot check, so a malformed body fails before an unknown bot would
  // give 404.
  auto body = c.body();
  if (!body) return;
  for_bot(c, [&](const std::string& bot) {
    c.reply({{"computer", computer::computer_action(c.app, driver_of(c), c.session->token_hash, bot,
                                                     c.param("action"), *body)}});
  });
}

void set_runtime(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  // Only "cloud" or "local-docker" get through; when opt_enum yields nothing, the caller gets 400
  // "is required".
  auto runtime = opt_enum(*body, "runtime", {"cloud", "local-docker"});
  if (!runtime) return c.bad_field("runtime", "is required", "为必填");
  // The guest check comes before the bot lookup, so a guest gets 403 even for a bot that does not
  // exist.
  if (driver_of(c).guest) {
    return c.error(403, "forbidden", "Guests can watch a bot's computer but not change it.",
                   "访客可以观看机器人的电脑，但不能操作它。");
  }
  for_bot(c, [&](const std::string& bot) {
    if (write_or_500(c, [&](Conn& conn) {
          repo::computers::set_runtime(conn, bot, *runtime);
          return true;
        })) {
      c.reply({{"ok", true}, {"runtime", *runtime}});
    }
  });
}

void claim_ops(Ctx& c) {
  for_bot(c, [&](const std::string& bot) {
    json ops = json::array();
    if (!write_or_500(c, [&](Conn& conn) {
          // Claims the bot's queued operations with 60 * 1000 = 60000 ms passed as the window. The
          // reply is an empty array when none are waiting.
          for (auto& op : repo::computers::claim_ops(conn, bot, 60 * 1000)) ops.push_back(std::move(op));
          return true;
        })) {
      return;
    }
    c.reply({{"ops", ops}});
  });
}

void complete_op(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  // `ok` is required; `error` goes through opt_str with a 20000 limit and defaults to "", and
  // `result` is JSON null when absent.
  auto ok = opt_bool(*body, "ok");
  if (!ok) return c.bad_field("ok", "is required", "为必填");
  std::string error = opt_str(*body, "error", 20000).value_or("");
  json result = body->contains("result") ? (*body)["result"] : json();
  for_bot(c, [&](const std::string& bot) {
    // Starts as Done and is overwritten by the write. Missing maps to 404, Already to 409, and
    // anything else to { ok: true }.
    auto done = repo::computers::Completed::Done;
    if (!write_or_500(c, [&](Conn& conn) {
          done = repo::computers::complete_op(conn, bot, c.param("opId"), *ok, result, error);
          return true;
        })) {
      return;
    }
    if (done == repo::computers::Completed::Missing) return c.not_found("operation");
    if (done == repo::computers::Completed::Already) {
      return c.conflict("This operation was already completed.", "这个操作已经完成。");
    }
    c.reply({{"ok", true}});
  });
}

void live(Ctx& c) {
  for_bot(c, [&](const std::string& bot) {
    std::string host = c.req.get_header_value("Host");
    // Drops the port from Host before building the viewer address. A bracketed IPv6 host keeps its
    // brackets, so "[::1]:8080" becomes "[::1]", while "box.example:8443" is cut at the last colon
    // to "box.example".
    if (!host.empty() && host.front() == '[') {
      host = host.substr(0, host.find(']') + 1);
    } else if (auto colon = host.rfind(':'); colon != std::string::npos) {
      host = host.substr(0, colon);
    }
    // Only "1" or "true" turn view-only on; any other value, or none, leaves it off.
    std::string view_only = c.query("view_only");
    // Answers with a 302 to the viewer; whether the request came over TLS is read from req.ssl
    // being non-null.
    c.res.status = 302;
    c.res.set_header("Location",
                     computer::viewer_location(c.app, bot, c.query("t"), host, c.req.ssl != nullptr,
                                               view_only == "1" || view_only == "true"));
    // The redirect must not be cached, and the page's address, which carries the `t` pass, is not
    // sent on as a referrer.
    c.res.set_header("Cache-Control", "no-store");
    c.res.set_header("Referrer-Policy", "no-referrer");
  });
}

// Nearly all routes need a session; the local box's op claim and complete, and the browser-session
// reset, need Owner, and the live viewer is public.
void register_computers(RouteTable& t) {
  t.add("computer", "GET", "/v1/bots/{id}/computer", Access::Session, get_computer);
  t.add("computerAction", "POST", "/v1/bots/{id}/computer/{action}", Access::Session, computer_action);
  t.add("setComputerRuntime", "POST", "/v1/bots/{id}/computer/runtime", Access::Session, set_runtime);
  t.add("startBotComputer", "POST", "/v1/bots/{id}/computer/start", Access::Session, [](Ctx& c) {
    for_bot(c, [&](const std::string& bot) {
      computer::start_computer(c.app, driver_of(c), bot);
      c.reply({{"ok", true}});
    });
  });
  t.add("stopBotComputer", "POST", "/v1/bots/{id}/computer/stop", Access::Session, [](Ctx& c) {
    for_bot(c, [&](const std::string& bot) {
      computer::stop_computer(c.app, driver_of(c), bot);
      c.reply({{"ok", true}});
    });
  });
  t.add("botComputers", "GET", "/v1/computers", Access::Session,
        [](Ctx& c) { c.reply(computer::computers_state(c.app)); });
  // The mode must be "per_bot" or "shared"; set_mode receives the caller's driver identity along
  // with it.
  t.add("setComputerMode", "PUT", "/v1/computers/mode", Access::Session, [](Ctx& c) {
    auto body = c.body();
    if (!body) return;
    auto mode = opt_enum(*body, "mode", {"per_bot", "shared"});
    if (!mode) return c.bad_field("mode", "is required", "为必填");
    computer::set_mode(c.app, driver_of(c), *mode);
    c.reply({{"ok", true}, {"mode", *mode}});
  });
  t.add("getControl", "GET", "/v1/bots/{id}/computer/control", Access::Session, [](Ctx& c) {
    for_bot(c, [&](const std::string& bot) { c.reply(computer::get_control(c.app, driver_of(c), bot)); });
  });
  t.add("claimControl", "POST", "/v1/bots/{id}/computer/control", Access::Session, [](Ctx& c) {
    auto body = c.body();
    if (!body) return;
    // Without `takeover` true, the claim does not take over from a device that already holds
    // control.
    bool takeover = opt_bool(*body, "takeover").value_or(false);
    for_bot(c, [&](const std::string& bot) {
      c.reply(computer::claim_control(c.app, driver_of(c), bot, takeover));
    });
  });
  t.add("heartbeatControl", "POST", "/v1/bots/{id}/computer/control/heartbeat", Access::Session,
        [](Ctx& c) {
          for_bot(c, [&](const std::string& bot) {
            c.reply(computer::heartbeat_control(c.app, driver_of(c), bot));
          });
        });
  t.add("releaseControl", "DELETE", "/v1/bots/{id}/computer/control", Access::Session, [](Ctx& c) {
    for_bot(c, [&](const std::string& bot) {
      computer::release_control(c.app, driver_of(c), bot);
      c.reply({{"ok", true}});
    });
  });
  t.add("claimComputerOps", "POST", "/v1/bots/{id}/computer/ops/claim", Access::Owner, claim_ops);
  t.add("completeComputerOp", "POST", "/v1/bots/{id}/computer/ops/{opId}/complete", Access::Owner,
        complete_op);
  // This computer keeps no browser sign-in of its own: there is never a session to
  // report or clear.
  t.add("browserSession", "GET", "/v1/bots/{id}/browser-session", Access::Session, [](Ctx& c) {
    for_bot(c, [&](const std::string& bot) {
      // A fixed answer built from the bot id: bot "b1" gives profileKey "bot-b1", with no session
      // and zero cookies.
      c.reply({{"profileKey", "bot-" + bot}, {"hasSession", false}, {"cookieCount", 0}});
    });
  });
  t.add("resetBrowserSession", "POST", "/v1/bots/{id}/browser-session/reset", Access::Owner,
        [](Ctx& c) { for_bot(c, [&](const std::string&) { c.reply({{"ok", true}}); }); });
  // Opened by a frame, which cannot send the bearer token: the pass in `t` stands for it.
  t.add("computerLive", "GET", "/v1/bots/{id}/computer/live", Access::Public, live);
}

}  // namespace

MORVEX_ROUTE_AREA("computers", register_computers);

}  // namespace morvex::service
