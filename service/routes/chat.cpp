// Turns with a staff bot: POST /v1/bots/{id}/chat, streamed or as one JSON reply.
#include <iostream>

#include "core/ids.h"
#include "core/turns.h"
#include "routes/area.h"

namespace morvex::service {

namespace {

void chat(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  const json& b = *body;
  TurnRequest rq;
  rq.bot_id = c.param("id");
  rq.text = opt_str(b, "text", 100000).value_or("");
  rq.mode = opt_enum(b, "mode", {"chat", "plan", "agent"}).value_or("chat");
  rq.thread_id = opt_str(b, "threadId", 200).value_or("main");
  if (rq.thread_id.empty()) rq.thread_id = "main";
  rq.attachments = attachments_field(b);
  rq.skill_id = opt_str(b, "skillId", 200).value_or("");
  rq.model = opt_str(b, "model", 200).value_or("");
  rq.locale = opt_str(b, "locale", 50).value_or("");
  bool stream = opt_bool(b, "stream").value_or(false);
  if (rq.text.empty() && rq.attachments.empty()) {
    return c.bad_request(FieldProblem{"text", "`text` or `attachments` is required",
                                      "需要 `text` 或 `attachments`"});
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

  if (!stream) {
    auto out = run_turn(c.app, rq, [](const json&) { return true; });
    if (!out) return c.server_error(out.error());
    if (out->failed) {
      json err = out->error;
      return c.error(err.value("status", 500), err.value("code", "error"),
                     err.value("message", "error"), err.value("messageZh", ""));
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
    // The stream always ends with an event: a failure shows only a request id.
    std::string failure;
    try {
      auto out = run_turn(*app, rq, write);
      if (!out) failure = out.error();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
    if (!failure.empty()) {
      std::string id = new_request_id();
      std::cerr << "morvex-bot-service: turn of " << rq.bot_id << " (request " << id
                << ") failed: " << failure << std::endl;
      write({{"type", "error"},
             {"message", "Something went wrong on the service (request " + id + ")."},
             {"messageZh", "服务出错了（请求 " + id + "）。"},
             {"code", "internal"},
             {"status", 500},
             {"requestId", id}});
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
