// Turns with a staff bot: POST /v1/bots/{id}/chat, streamed or as one JSON reply.
#include "contract/requests.gen.h"
#include "core/ids.h"
#include "core/turns.h"
#include "core/repo/threads.h"
#include "routes/area.h"

namespace morvex::service {

namespace {

// Fills a TurnRequest from the body with defaults: mode "chat", thread "main", and empty text,
// skill, model and locale. It then checks input, bot and thread, in that order, before any turn
// runs, so a request with neither text nor attachments gets a 400 even for an unknown bot.
void chat(Ctx& c) {
  auto in = read_request<contract::ChatRequest>(c);
  if (!in) return;
  TurnRequest rq;
  rq.bot_id = c.param("id");
  rq.text = in->text.value_or("");
  rq.mode = in->mode.value_or("chat");
  rq.thread_id = in->threadId.value_or("main");
  // A threadId sent as an empty string also falls back to "main", so a blank value and an absent
  // one reach the same thread.
  if (rq.thread_id.empty()) rq.thread_id = "main";
  if (in->attachments && *in->attachments) rq.attachments = **in->attachments;
  rq.skill_id = in->skillId.value_or("");
  rq.model = in->model.value_or("");
  rq.locale = in->locale.value_or("");
  bool stream = in->stream.value_or(false);
  if (rq.text.empty() && rq.attachments.empty()) {
    return c.bad_request(FieldProblem{"text", "`text` or `attachments` is required",
                                      "需要 `text` 或 `attachments`"});
  }
  if (!bot_or_404(c)) return;
  if (!load_or_404(c, "thread", [&](Conn& conn) {
        return repo::threads::find(conn, rq.bot_id, rq.thread_id);
      })) {
    return;
  }

  if (!stream) {
    // Non-streamed: the emit callback ignores every event and returns true, and the whole result
    // comes back as one JSON reply.
    auto out = run_turn(c.app, rq, [](const json&) { return true; });
    if (!out) return c.server_error(out.error());
    // A turn that ran but failed carries its own error object; its status, code and messages pass
    // through, with 500 and "error" when they are missing.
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
  // The stream callback captures only the app pointer and a copy of rq, not c or references to
  // locals of chat.
  stream_events(c, "turn of " + rq.bot_id, [app, rq](const Emit& emit) {
    auto out = run_turn(*app, rq, emit);
    // A run that could not be carried out surfaces as a thrown runtime_error inside the stream.
    if (!out) throw std::runtime_error(out.error());
  });
}

void register_chat(RouteTable& t) {
  t.add("chat", "POST", "/v1/bots/{id}/chat", Access::Session, chat);
}

}  // namespace

MORVEX_ROUTE_AREA("chat", register_chat);

}  // namespace morvex::service
