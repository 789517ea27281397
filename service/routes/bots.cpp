// Staff bots and their threads and messages (turns are in turns.cpp).
#include <algorithm>

#include "contract/requests.gen.h"
#include "core/bots.h"
#include "core/computer/operations.h"
#include "core/ids.h"
#include "core/turns.h"
#include "core/repo/bots.h"
#include "core/repo/messages.h"
#include "core/repo/routines.h"
#include "core/repo/threads.h"
#include "routes/area.h"
#include "routes/paging.h"

namespace morvex::service {

namespace {

// A plain-string field is always added.
void add_text(bots::Fields& f, const char* key, const std::string& v) { f.texts.emplace_back(key, v); }
// An optional field is added only when sent, so an edit changes only the fields the request
// carries.
void add_text(bots::Fields& f, const char* key, const std::optional<std::string>& v) {
  if (v) f.texts.emplace_back(key, *v);
}

// The bot fields of a create or edit request (the two carry the same fields).
template <class Request>
bots::Fields fields_of(const Request& rq) {
  bots::Fields f;
// `#k` turns each member name into its key, so the keys match the request struct's member names
// exactly.
#define MORVEX_BOT_TEXT(k) add_text(f, #k, rq.k);
  MORVEX_BOT_TEXT(name) MORVEX_BOT_TEXT(nameZh) MORVEX_BOT_TEXT(nameJa) MORVEX_BOT_TEXT(nameKo)
  MORVEX_BOT_TEXT(role) MORVEX_BOT_TEXT(roleZh) MORVEX_BOT_TEXT(roleJa) MORVEX_BOT_TEXT(roleKo)
  MORVEX_BOT_TEXT(badge) MORVEX_BOT_TEXT(badgeZh) MORVEX_BOT_TEXT(badgeJa)
  MORVEX_BOT_TEXT(badgeKo) MORVEX_BOT_TEXT(preview) MORVEX_BOT_TEXT(previewZh)
  MORVEX_BOT_TEXT(color) MORVEX_BOT_TEXT(icon) MORVEX_BOT_TEXT(shape)
  MORVEX_BOT_TEXT(systemPrompt) MORVEX_BOT_TEXT(model)
#undef MORVEX_BOT_TEXT
  f.pinned = rq.pinned;
  f.hidden = rq.hidden;
  f.unread = rq.unread;
  f.tools = rq.tools;
  // `extraLinks` is converted to JSON only when the request carries it.
  if (rq.extraLinks) f.extra_links = json(*rq.extraLinks);
  return f;
}

void list_bots(Ctx& c) {
  json out = json::array();
  if (!read_or_500(c, [&](Conn& conn) {
        for (auto& b : repo::bots::list(conn, c.query("q"))) out.push_back(std::move(b));
      })) {
    return;
  }
  c.reply({{"bots", out}});
}

void create_bot(Ctx& c) {
  auto rq = read_request<contract::CreateBotRequest>(c);
  if (!rq) return;
  // The bot is built before the transaction. `hire` may return a changed bot, which is the one
  // answered.
  json bot = bots::hired(fields_of(*rq));
  if (!write_or_500(c, [&](Conn& conn) {
        bot = repo::bots::hire(conn, bot, true);
        return true;
      })) {
    return;
  }
  c.reply({{"bot", bot}}, 201);
}

// Every call here passes 0, which gives "idle" with an empty caption. `merge_screen` then adds the
// bot computer's state.
json screen_of(const json& bot, int running) {
  return {{"botId", bot["id"]},
          {"status", running > 0 ? "working" : "idle"},
          {"caption", running > 0 ? "Working" : ""},
          {"steps", json::array()},
          {"screenshotUrl", nullptr}};
}

void bot_detail(Ctx& c) {
  auto bot = load_or_404(c, "bot", [&](Conn& conn) -> std::optional<json> {
    auto b = repo::bots::find(conn, c.param("id"));
    if (!b) return std::nullopt;
    json msgs = json::array();
    // Only the "main" thread's messages come with the detail.
    for (auto& m : store::messages(conn, c.param("id"), "main")) msgs.push_back(std::move(m));
    json routines = json::array();
    for (auto& r : repo::routines::list(conn, c.param("id"))) routines.push_back(std::move(r));
    return json{{"bot", *b}, {"messages", std::move(msgs)}, {"routines", std::move(routines)}};
  });
  if (!bot) return;
  json out = std::move(*bot);
  out["screen"] = screen_of(out["bot"], 0);
  computer::merge_screen(c.app, c, c.param("id"), out["screen"]);
  c.reply(out);
}

void update_bot(Ctx& c) {
  auto rq = read_request<contract::UpdateBotRequest>(c);
  if (!rq) return;
  bots::Fields changes = fields_of(*rq);
  // The changes are checked before the owner-only rule is applied.
  bots::check(changes);
  // Any session may edit, but changes that `owner_edit` flags need the owner role, so the route's
  // Session access is not the whole rule.
  if (bots::owner_edit(changes) && c.session->role != "owner") {
    return c.error(403, "forbidden", "Only the workspace owner can edit bots.",
                   "只有工作区所有者可以编辑 Bot。");
  }
  json bot;
  if (!write_found(c, "bot", [&](Conn& conn) {
        auto b = repo::bots::find(conn, c.param("id"));
        if (!b) return false;
        bot = *b;
        bots::apply_fields(changes, bot);
        store::save_bot(conn, bot);
        return true;
      })) {
    return;
  }
  c.reply({{"bot", bot}});
}

void delete_bot(Ctx& c) {
  // This id is refused before any storage access.
  if (c.param("id") == "chief-of-staff") {
    return c.conflict("The coordinator cannot be deleted.", "不能删除小助理。");
  }
  if (!write_found(c, "bot", [&](Conn& conn) { return store::delete_bot(conn, c.param("id")); })) {
    return;
  }
  // Turns are stopped only after the delete has committed and found the bot.
  c.app.turns->stop_bot(c.param("id"));
  c.no_content();
}

void duplicate_bot(Ctx& c) {
  json bot;
  if (!write_found(c, "bot", [&](Conn& conn) {
        auto b = repo::bots::find(conn, c.param("id"));
        if (!b) return false;
        bot = bots::copy_of(*b);
        // `duplicate_bot` passes false to `hire` where `create_bot` passes true.
        bot = repo::bots::hire(conn, bot, false);
        return true;
      })) {
    return;
  }
  c.reply({{"bot", bot}}, 201);
}

void list_threads(Ctx& c) {
  auto page = page_query(c, 100, 200, 2);
  // `page_query` and `bot_or_404` have already replied when either fails.
  if (!page || !bot_or_404(c)) return;
  Page got;
  if (!read_or_500(c, [&](Conn& conn) {
        got = repo::threads::list(conn, c.param("id"), c.flag("archived"), *page);
      })) {
    return;
  }
  json out = json::array();
  for (auto& t : got.items) out.push_back(std::move(t));
  json reply = {{"threads", std::move(out)}};
  add_next_cursor(reply, got);
  c.reply(reply);
}

void create_thread(Ctx& c) {
  auto rq = read_request<contract::CreateThreadRequest>(c);
  if (!rq) return;
  std::string title = rq->title.value_or("");
  if (!bot_or_404(c)) return;
  std::string id = new_id("t_");
  json thread;
  if (!write_or_500(c, [&](Conn& conn) {
        thread = repo::threads::create(conn, c.param("id"), id, title);
        return true;
      })) {
    return;
  }
  c.reply({{"thread", thread}}, 201);
}

void update_thread(Ctx& c) {
  auto rq = read_request<contract::UpdateThreadRequest>(c);
  if (!rq) return;
  const std::optional<std::string>& title = rq->title;
  const std::optional<bool>& archived = rq->archived;
  const std::string& tid = c.param("threadId");
  // Only archiving "main" is refused. Renaming it or passing archived=false goes through.
  if (tid == "main" && archived.value_or(false)) {
    return c.conflict("The main thread cannot be archived.", "主对话不能归档。");
  }
  json thread;
  if (!write_found(c, "thread", [&](Conn& conn) {
        auto changed = repo::threads::update(conn, c.param("id"), tid, title, archived);
        if (!changed) return false;
        thread = std::move(*changed);
        return true;
      })) {
    return;
  }
  c.reply({{"thread", thread}});
}

void delete_thread(Ctx& c) {
  const std::string& tid = c.param("threadId");
  if (tid == "main") return c.conflict("The main thread cannot be deleted.", "主对话不能删除。");
  if (!write_found(c, "thread", [&](Conn& conn) {
        return repo::threads::remove(conn, c.param("id"), tid);
      })) {
    return;
  }
  c.no_content();
}

void thread_messages(Ctx& c) {
  // A missing or empty threadId both mean "main".
  std::string tid = c.has_query("threadId") ? c.query("threadId") : "main";
  if (tid.empty()) tid = "main";
  // Without a limit: the newest 200, as before paging existed.
  auto page = page_query(c, 200, 500);
  if (!page) return;
  if (!bot_or_404(c)) return;
  Page got;
  // `load_or_404` is used only for its 404 on a missing thread. The page itself lands in `got`,
  // and json(true) just marks success.
  if (!load_or_404(c, "thread", [&](Conn& conn) -> std::optional<json> {
        if (!repo::messages::thread_exists(conn, c.param("id"), tid)) return std::nullopt;
        got = repo::messages::thread_page(conn, c.param("id"), tid, *page);
        return json(true);
      })) {
    return;
  }
  json out = json::array();
  for (auto& m : got.items) out.push_back(std::move(m));
  json reply = {{"messages", std::move(out)}, {"threadId", tid}};
  add_next_cursor(reply, got);
  c.reply(reply);
}

void react_message(Ctx& c) {
  auto rq = read_request<contract::ReactMessageRequest>(c);
  if (!rq) return;
  const std::string& emoji = one_emoji(rq->emoji);
  json msg;
  if (!write_found(c, "message", [&](Conn& conn) {
        auto m = store::message(conn, c.param("messageId"));
        // A message that belongs to another bot is answered 404, the same as a missing one.
        if (!m || (*m)["botId"] != c.param("id")) return false;
        msg = *m;
        auto u = store::user(conn, c.session->user_id);
        // The name is always passed, as "" when the user record is missing, so a new reaction
        // always carries a name field.
        msg["reactions"] = toggle_reaction(msg.value("reactions", json::array()), emoji,
                                           "user:" + c.session->user_id,
                                           u ? u->value("displayName", "") : std::string());
        // The status is written back unchanged. Only the reactions differ.
        store::update_message(conn, msg, msg["status"]);
        return true;
      })) {
    return;
  }
  c.reply({{"message", msg}});
}

void share_message(Ctx& c) {
  // The body must be a JSON object; its content is not read further.
  auto body = c.body();
  if (!body) return;
  // The share id is made before the transaction and is answered only after the write finds the
  // message.
  std::string id = new_id("sh_");
  if (!write_found(c, "message", [&](Conn& conn) {
        return repo::bots::share_message(conn, c.param("id"), c.param("messageId"), id);
      })) {
    return;
  }
  c.reply({{"url", c.origin() + "/s/m/" + id}, {"id", id}});
}

void shared_page(Ctx& c) {
  auto msg = load_or_404(c, "shared message", [&](Conn& conn) {
    return repo::bots::shared_message(conn, c.param("shareId"));
  });
  if (!msg) return;
  std::string text = msg->value("text", "");
  std::string esc;
  // Escaping <, > and & keeps the shared text as element content inside <pre>. Quotes need no
  // escaping there.
  for (char ch : text) {
    if (ch == '<')
      esc += "&lt;";
    else if (ch == '>')
      esc += "&gt;";
    else if (ch == '&')
      esc += "&amp;";
    else
      esc += ch;
  }
  // The policy allows inline styles and nothing else: no scripts, images or outside requests.
  c.res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
  c.res.set_content(
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Shared reply · Morvex Bot"
      "</title><style>body{font-family:system-ui,sans-serif;max-width:720px;margin:40px auto;"
      "padding:0 16px;color:#1d2026}pre{white-space:pre-wrap;font:inherit}</style></head>"
      "<body><p>✦ Morvex Bot · shared reply</p><pre>" +
          esc + "</pre></body></html>",
      "text/html; charset=utf-8");
}

void stop_bot(Ctx& c) {
  if (!bot_or_404(c)) return;
  // The reply carries how many turns were stopped, which is 0 when none ran.
  int n = c.app.turns->stop_bot(c.param("id"));
  c.reply({{"ok", true}, {"stopped", n}});
}

// Creating, deleting and duplicating need the owner role. Updating is open to any session, with
// the owner check done in `update_bot`.
void register_bots(RouteTable& t) {
  t.add("bots", "GET", "/v1/bots", Access::Session, list_bots);
  t.add("createBot", "POST", "/v1/bots", Access::Owner, create_bot);
  t.add("botDetail", "GET", "/v1/bots/{id}", Access::Session, bot_detail);
  t.add("updateBot", "PATCH", "/v1/bots/{id}", Access::Session, update_bot);
  t.add("deleteBot", "DELETE", "/v1/bots/{id}", Access::Owner, delete_bot);
  t.add("duplicateBot", "POST", "/v1/bots/{id}/duplicate", Access::Owner, duplicate_bot);
  t.add("stopBot", "POST", "/v1/bots/{id}/stop", Access::Session, stop_bot);
  t.add("listThreads", "GET", "/v1/bots/{id}/threads", Access::Session, list_threads);
  t.add("createThread", "POST", "/v1/bots/{id}/threads", Access::Session, create_thread);
  t.add("updateThread", "PATCH", "/v1/bots/{id}/threads/{threadId}", Access::Session,
        update_thread);
  t.add("deleteThread", "DELETE", "/v1/bots/{id}/threads/{threadId}", Access::Session,
        delete_thread);
  t.add("threadMessages", "GET", "/v1/bots/{id}/messages", Access::Session, thread_messages);
  t.add("reactMessage", "POST", "/v1/bots/{id}/messages/{messageId}/reactions", Access::Session,
        react_message);
  t.add("shareMessage", "POST", "/v1/bots/{id}/messages/{messageId}/share", Access::Session,
        share_message);
  t.add("sharedMessage", "GET", "/s/m/{shareId}", Access::Public, shared_page);
  // The screen is built the same way as in `bot_detail`, so both answers agree.
  t.add("screen", "GET", "/v1/bots/{id}/screen", Access::Session, [](Ctx& c) {
    auto b = bot_or_404(c);
    if (!b) return;
    json screen = screen_of(*b, 0);
    computer::merge_screen(c.app, c, c.param("id"), screen);
    c.reply({{"screen", screen}});
  });
}

}  // namespace

MORVEX_ROUTE_AREA("bots", register_bots);

}  // namespace morvex::service
