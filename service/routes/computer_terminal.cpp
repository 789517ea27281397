// The terminal of a bot's computer: open, read by offset, write keys, resize, close.
// Anyone signed in may watch (open an existing terminal, read); only the device that
// drives the computer may start a shell, type, resize or close it, and a guest never.
// Refusals the page shows above the terminal come back as { ok: false, error }.
#include "contract/requests.gen.h"
#include "core/computer/manager.h"
#include "core/computer/operations.h"
#include "core/computer/terminal.h"
#include "core/ids.h"
#include "routes/area.h"

namespace morvex::service {

namespace {

using computer::Terminals;

void refuse(Ctx& c, const std::string& code, const std::string& en, const std::string& zh) {
  c.reply({{"ok", false}, {"error", code}, {"message", en}, {"messageZh", zh}});
}

void not_open(Ctx& c) {
  refuse(c, "terminal_not_open", "The terminal is not open.", "终端尚未打开。");
}

// Input reaches a bot's computer only from the device that holds its control lease.
// When nobody drives, a signed-in device's first input claims it (as "Start driving"
// would); a guest never drives.
bool may_drive(Ctx& c, const std::string& bot_id) {
  auto who = computer::driver_of(c);
  if (who.guest) return false;
  std::optional<repo::computers::Lease> lease;
  std::string key = computer::computer_key(c.app, bot_id);
  auto read = c.app.db->read([&](Conn& conn) {
    lease = computer::live_lease(repo::computers::lease(conn, key), now_ms());
  });
  if (!read.ok()) return false;  // unsure who drives: no input
  if (lease) return lease->holder == who.holder;
  try {
    computer::claim_control(c.app, who, bot_id, false);
    return true;
  } catch (const HttpError&) {
    return false;  // another device claimed it at the same moment
  }
}

void reply_chunk(Ctx& c, const computer::Terminal::Chunk& ch) {
  c.reply({{"ok", true}, {"output", ch.output}, {"offset", ch.offset}, {"alive", ch.alive}});
}

void terminal(Ctx& c) {
  auto bot = bot_or_404(c);
  if (!bot) return;
  auto body = c.body();
  if (!body) return;
  auto rq = contract::ComputerTerminalRequest::from(*body);
  const std::string& bot_id = c.param("id");
  auto& all = Terminals::get();
  auto current = all.find(bot_id);

  if (rq.op == "read") {
    if (!current) return not_open(c);
    return reply_chunk(c, current->read(rq.since.value_or(0)));
  }
  if (rq.op == "open" && current && current->alive() && !may_drive(c, bot_id)) {
    // A watcher joins the running shell without changing it.
    return reply_chunk(c, current->read(0));
  }
  if (!may_drive(c, bot_id)) {
    return refuse(c, "control_required",
                  "Only the device driving this computer can use its terminal.",
                  "只有正在控制这台电脑的设备才能使用它的终端。");
  }
  if (rq.op == "open") {
    auto folder = computer::start_folder(rq.cwd.value_or(""));
    if (!folder) throw_field("cwd", "must be a folder inside the bot's folder", "必须是机器人文件夹内的目录");
    if (!computer::sandbox_available()) {
      return refuse(c, "sandbox_unavailable",
                    "The bot's sandbox (bubblewrap) cannot run on this machine.",
                    "此电脑无法运行机器人的沙盒（bubblewrap）。");
    }
    auto spec = computer::bot_sandbox(c.app, bot_id, *bot);
    spec.cwd = *folder;
    std::error_code ec;
    std::filesystem::create_directories(spec.home / spec.cwd, ec);
    auto t = all.open(bot_id, spec, static_cast<int>(rq.cols.value_or(80)),
                      static_cast<int>(rq.rows.value_or(24)));
    if (!t) {
      return refuse(c, "terminal_failed", "The terminal could not start: " + t.error(),
                    "终端无法启动：" + t.error());
    }
    return reply_chunk(c, t.value()->read(0));
  }
  if (rq.op == "close") {
    all.close(bot_id);
    return c.reply({{"ok", true}, {"alive", false}});
  }
  if (!current) return not_open(c);
  if (rq.op == "resize") {
    if (!rq.cols) throw_field("cols", "is required", "不能为空");
    if (!rq.rows) throw_field("rows", "is required", "不能为空");
    current->resize(static_cast<int>(*rq.cols), static_cast<int>(*rq.rows));
    return c.reply({{"ok", true}, {"alive", current->alive()}});
  }
  // write
  if (!rq.data) throw_field("data", "is required", "不能为空");
  if (!current->alive()) {
    return refuse(c, "terminal_exited", "The terminal has exited.", "终端已退出。");
  }
  if (!current->write(*rq.data)) {
    return refuse(c, "terminal_busy", "The terminal is not taking input right now.",
                  "终端暂时无法接收输入。");
  }
  // Someone typing keeps the computer, and with it the terminal, from sleeping as idle.
  if (c.app.computers) c.app.computers->touch(computer::computer_key(c.app, bot_id));
  c.reply({{"ok", true}, {"alive", true}});
}

void register_computer_terminal(RouteTable& t) {
  t.add("computerTerminal", "POST", "/v1/bots/{id}/computer/terminal", Access::Session, terminal);
}

}  // namespace

MORVEX_ROUTE_AREA("computer_terminal", register_computer_terminal);

}  // namespace morvex::service
