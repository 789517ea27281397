// Turns with a staff bot: POST /v1/bots/{id}/chat, streamed or as one JSON reply.
#include "core/turns.h"
#include "routes/area.h"

namespace morvex::service {

namespace {

void chat(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  const json& b = *body;
  for (const char* k : {"text", "mode", "skillId", "model", "locale", "threadId"}) {
    if (auto e = check_string(b, k, false)) return c.bad_request(*e);
  }
  if (auto e = check_bool(b, "stream")) return c.bad_request(*e);
  if (b.contains("attachments") && !b["attachments"].is_null() && !b["attachments"].is_array()) {
    return c.bad_request("`attachments` must be a list");
  }
  TurnRequest rq;
  rq.bot_id = c.param("id");
  rq.text = b.value("text", std::string());
  rq.mode = b.value("mode", std::string("chat"));
  if (rq.mode != "chat" && rq.mode != "plan" && rq.mode != "agent") {
    return c.bad_request("`mode` must be chat, plan or agent");
  }
  rq.thread_id = b.value("threadId", std::string("main"));
  if (rq.thread_id.empty()) rq.thread_id = "main";
  if (b.contains("attachments") && b["attachments"].is_array()) rq.attachments = b["attachments"];
  rq.skill_id = b.value("skillId", std::string());
  rq.model = b.value("model", std::string());
  rq.locale = b.value("locale", std::string());
  if (rq.text.empty() && rq.attachments.empty()) {
    return c.bad_request("`text` or `attachments` is required");
  }
  bool bot_found = false, thread_found = false;
  if (!read_or_500(c, [&](Conn& conn) {
        bot_found = store::bot(conn, rq.bot_id).has_value();
        thread_found = bot_found && store::thread(conn, rq.bot_id, rq.thread_id).has_value();
      })) {
    return;
  }
  if (!bot_found) return c.not_found("bot");
  if (!thread_found) return c.not_found("thread");

  if (!b.value("stream", false)) {
    auto out = run_turn(c.app, rq, [](const json&) { return true; });
    if (!out) return c.server_error(out.error());
    if (out->failed) {
      json err = out->error;
      return c.error(err.value("status", 500), err.value("code", "error"),
                     err.value("message", "error"), {{"messageZh", err.value("messageZh", "")}});
    }
    return c.reply({{"message", out->message},
                    {"stopped", out->stopped},
                    {"model", out->message.value("model", std::string("demo"))}});
  }

  App* app = &c.app;
  c.res.set_header("Cache-Control", "no-store");
  c.res.set_header("X-Accel-Buffering", "no");
  c.res.set_chunked_content_provider("text/event-stream", [app, rq](size_t,
                                                                    httplib::DataSink& sink) {
    auto write = [&](const json& ev) {
      std::string line =
          "data: " + ev.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
      return sink.is_writable() && sink.write(line.data(), line.size());
    };
    auto out = run_turn(*app, rq, write);
    if (!out) {
      write({{"type", "error"}, {"message", out.error()}, {"code", "internal"}, {"status", 500}});
    }
    sink.done();
    return true;
  });
}

void register_chat(RouteTable& t) {
  t.add("chat", "POST", "/v1/bots/{id}/chat", Access::Session, chat);
}

}  // namespace

MORVEX_ROUTE_AREA("chat", register_chat);

}  // namespace morvex::service
