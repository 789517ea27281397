/*
 * Runs one conversation turn from the user's message to the saved reply, and keeps a registry of
 * running turns so they can be stopped. run_turn commits the user message and an empty running
 * reply, then registers the turn. It builds the reply from the agent tool loop, a streamed
 * upstream completion or a paced demo script. Each event is folded into the reply by apply_event
 * and passed to the sink. The turn is then ended, the final state is stored in one write, and a
 * done or error event is emitted. Stopping sets a flag that wakes RunningTurn::pause; stop_bot and
 * stop_all can forward the stop to peers.
 */
#include "core/turns.h"

#include "core/agent_runtime.h"
#include "core/computer/operations.h"
#include "core/demo_engine.h"
#include "core/ids.h"
#include "core/repo/governance.h"
#include "core/repo/usage.h"
#include "core/store.h"
#include "core/upstream.h"
#include "core/workers.h"

namespace morvex::service {

bool RunningTurn::pause(int64_t ms) {
  std::unique_lock lock(mu);
  // The predicate is checked before waiting. A turn that is already stopped returns false at once;
  // otherwise the result is true only when the whole pause passed without a stop.
  cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stop.load(); });
  return !stop.load();
}

std::shared_ptr<RunningTurn> TurnManager::begin(const std::string& id, const std::string& bot_id,
                                                const std::string& mode) {
  auto t = std::make_shared<RunningTurn>();
  t->id = id;
  t->bot_id = bot_id;
  t->mode = mode;
  std::lock_guard lock(mu_);
  if (closing_) t->stop = true;  // the service is exiting: the turn ends at once
  // Turns are keyed by reply id, so a second begin with the same id replaces the earlier entry.
  turns_[id] = t;
  return t;
}

void TurnManager::end(const std::string& id) {
  {
    std::lock_guard lock(mu_);
    turns_.erase(id);
  }
  // Wakes shut_down, which waits on ended_ for the map to become empty.
  ended_.notify_all();
}

namespace {
void signal(RunningTurn& t) {
  {
    // stop is set under the turn's own mutex, so a pause that has just checked the predicate
    // cannot miss this notify.
    std::lock_guard lock(t.mu);
    t.stop = true;
  }
  t.cv.notify_all();
}
}  // namespace

namespace {
constexpr const char* kStopBot = "stop-bot ";
constexpr const char* kStopAll = "stop-all";
}  // namespace

int TurnManager::stop_bot(const std::string& bot_id, bool here_only) {
  // Peers are told first, unless here_only is set. on_peer_message sets it so that a forwarded
  // stop is not sent on again. The return counts only local turns that were newly signalled.
  if (!here_only && tell_peers) tell_peers(kStopBot + bot_id);
  std::lock_guard lock(mu_);
  int n = 0;
  for (auto& [id, t] : turns_) {
    if (t->bot_id == bot_id && !t->stop) {
      signal(*t);
      ++n;
    }
  }
  return n;
}

void TurnManager::on_peer_message(const std::string& message) {
  // rfind at position 0 is a prefix test, and everything after "stop-bot " is taken as the bot id.
  if (message.rfind(kStopBot, 0) == 0) {
    stop_bot(message.substr(std::string(kStopBot).size()), true);
  } else if (message == kStopAll) {
    stop_all(true);
  }
}

TurnManager::Counts TurnManager::stop_all(bool here_only) {
  if (!here_only && tell_peers) tell_peers(kStopAll);
  std::lock_guard lock(mu_);
  Counts n;
  for (auto& [id, t] : turns_) {
    if (t->stop) continue;
    signal(*t);
    // Any mode other than "agent" or "room" is counted as chat.
    if (t->mode == "agent")
      ++n.agent;
    else if (t->mode == "room")
      ++n.room;
    else
      ++n.chat;
  }
  return n;
}

bool TurnManager::shut_down(int64_t wait_ms) {
  {
    std::lock_guard lock(mu_);
    // With closing_ set, any begin that comes after this starts already stopped. The stop is not
    // sent to peers, and the result is false if turns remain after wait_ms.
    closing_ = true;
  }
  stop_all(true);
  std::unique_lock lock(mu_);
  return ended_.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return turns_.empty(); });
}

int TurnManager::running() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(turns_.size());
}

namespace {

// Applies one event to the reply being built.
void apply_event(json& reply, const json& ev) {
  // Events of any other type, such as start or done, leave the reply unchanged.
  const std::string type = ev.value("type", "");
  if (type == "delta") {
    reply["text"] = reply.value("text", std::string()) + ev.value("delta", std::string());
  } else if (type == "reset") {
    reply["text"] = "";
  } else if (type == "plan") {
    reply["plan"] = ev["plan"];
  } else if (type == "step") {
    // Steps are matched by id. A known id is replaced where it stands, and a new id is appended,
    // so repeated updates of one step keep its place.
    json& steps = reply["steps"];
    if (!steps.is_array()) steps = json::array();
    bool replaced = false;
    for (auto& s : steps) {
      if (s.value("id", "") == ev["step"].value("id", "")) {
        s = ev["step"];
        replaced = true;
      }
    }
    if (!replaced) steps.push_back(ev["step"]);
  }
}

}  // namespace

Result<TurnOutcome> run_turn(App& app, const TurnRequest& rq, const EventSink& sink) {
  std::string user_id = new_id("msg_");
  std::string reply_id = new_id("msg_");
  std::string bot_name = rq.bot_id;
  std::string bot_name_zh;  // the Chinese name, for the Chinese activity line
  json user_msg = {{"id", user_id}, {"role", "user"}, {"text", rq.text}, {"mode", rq.mode}};
  if (!rq.attachments.empty()) user_msg["attachments"] = rq.attachments;
  json reply = {{"id", reply_id}, {"role", "assistant"}, {"text", ""}, {"mode", rq.mode}};
  if (!rq.skill_id.empty()) reply["skillId"] = rq.skill_id;

  // "/bg <task>" hands the task to a background worker and only acknowledges it.
  bool background = rq.text.rfind("/bg ", 0) == 0 && rq.text.size() > 4;
  json worker;
  // The user's message and the empty reply are committed before anything streams.
  auto begun = app.db->write([&](Conn& c) {
    auto b = store::bot(c, rq.bot_id);
    if (b) bot_name = b->value("name", rq.bot_id);
    if (b) {
      auto zh = b->find("nameZh");
      if (zh != b->end() && zh->is_string()) bot_name_zh = zh->get<std::string>();
    }
    if (background) {
      worker = WorkerPool::create(c, rq.bot_id, rq.thread_id, rq.text.substr(4));
      reply["kind"] = "ack";
      reply["workerId"] = worker["id"];
    }
    store::insert_message(c, rq.bot_id, rq.thread_id, user_msg, "done");
    store::insert_message(c, rq.bot_id, rq.thread_id, reply, "running");
    store::touch_thread(c, rq.bot_id, rq.thread_id);
    return true;
  });
  // On failure no turn has been registered and nothing has been sent to the sink.
  if (!begun) return fail(begun.error());

  auto turn = app.turns->begin(reply_id, rq.bot_id, rq.mode);
  // Once the sink returns false, later events are dropped. The turn still runs to the end and is
  // still saved.
  bool listening = sink({{"type", "start"}, {"id", reply_id}});
  auto emit = [&](const json& ev) {
    if (listening) listening = sink(ev);
  };

  // Without app.workers the acknowledgement is still written, but the worker is not run here.
  if (background && app.workers) app.workers->run(app, worker);
  DemoScript script;
  if (background) {
    for (auto& piece : delta_pieces("On it — “" + worker.value("title", std::string()) +
                                    "” runs in the background. Progress shows here.")) {
      script.events.push_back({{"type", "delta"}, {"delta", piece}});
    }
  } else {
    script = demo_script(bot_name, rq.text, rq.mode, reply_id, rq.bot_id, rq.locale);
    // The demo computer work runs only when the agent loop will not handle this request.
    if (!agent::handles(app, rq)) computer::demo_work(app, rq.bot_id, script.computer_lines);
  }
  TurnOutcome out;
  const Options& o = app.options;
  std::string model = "demo";
  // The upstream path is taken only for chat mode, and only when both the upstream URL and the
  // model are set.
  bool upstream =
      !background && rq.mode == "chat" && !o.upstream_url.empty() && !o.upstream_model.empty();
  json usage;
  if (!background && agent::handles(app, rq)) {
    // Plan and agent modes on the connected model: the tool-calling loop.
    model = o.upstream_model;
    // The demo script is cleared, so an agent turn has no demo extras, handoff or approval at the
    // end.
    script = DemoScript();
    int since_save = 0;
    agent::TurnIo io;
    io.save = [&] {
      since_save = 0;
      app.db->write([&](Conn& c) {
        store::update_message(c, reply, "running");
        return true;
      });
    };
    io.emit = [&](const json& ev) {
      apply_event(reply, ev);
      emit(ev);
      // The partial reply is saved after every 8 events and after each step event.
      if (++since_save >= 8 || ev.value("type", "") == "step") io.save();
    };
    auto r = agent::run_bot_turn(app, rq, *turn, reply, io);
    out.stopped = r.stopped;
    out.failed = r.failed;
    out.error = r.error;
    usage = r.usage;
  } else if (upstream) {
    model = o.upstream_model;
    json messages = json::array();
    std::string prompt;
    json history;
    app.db->read([&](Conn& c) {
      if (auto b = store::bot(c, rq.bot_id)) prompt = b->value("systemPrompt", std::string());
      history = json::array();
      // Up to the last 22 messages are read. The new reply is skipped by id and by its empty text,
      // and the user message just inserted is the last entry.
      for (auto& m : store::messages(c, rq.bot_id, rq.thread_id, 22)) {
        if (m["id"] == reply_id || m.value("text", std::string()).empty()) continue;
        history.push_back({{"role", m["role"]}, {"content", m["text"]}});
      }
    });
    if (!prompt.empty()) messages.push_back({{"role", "system"}, {"content", prompt}});
    for (auto& m : history) messages.push_back(m);
    int since_save = 0;
    auto r = upstream_complete(o.upstream_url, o.upstream_model, o.upstream_key, messages,
                               [&](const std::string& piece) {
                                 // Returning false asks upstream_complete to stop streaming; the
                                 // same check runs again after the piece is applied.
                                 if (turn->stop) return false;
                                 json ev = {{"type", "delta"}, {"delta", piece}};
                                 apply_event(reply, ev);
                                 emit(ev);
                                 if (++since_save >= 8) {
                                   since_save = 0;
                                   app.db->write([&](Conn& c) {
                                     store::update_message(c, reply, "running");
                                     return true;
                                   });
                                 }
                                 return !turn->stop;
                               });
    // Tokens as the upstream reported them, else estimated from text length (none for a
    // call the upstream refused).
    auto reported = [&](const char* key) -> std::optional<int64_t> {
      if (!r.usage.is_object()) return std::nullopt;
      auto v = r.usage.find(key);
      if (v == r.usage.end() || !v->is_number_integer()) return std::nullopt;
      return v->get<int64_t>();
    };
    if (r.ok) {
      int64_t prompt_chars = 0;
      // The estimate divides characters by 4, so 4000 characters of dumped content count as 1000
      // prompt tokens. When r.ok is false, usage stays null.
      for (auto& m : messages) prompt_chars += static_cast<int64_t>(m["content"].dump().size());
      auto prompt = reported("prompt_tokens"), completion = reported("completion_tokens");
      bool counted = prompt && completion;
      usage = {{"promptTokens", counted ? *prompt : prompt_chars / 4},
               {"completionTokens",
                counted ? *completion
                        : static_cast<int64_t>(reply.value("text", std::string()).size() / 4)},
               {"estimated", !counted}};
    }
    // A stop wins over an upstream error, so a stopped call is never reported as failed.
    if (r.stopped || turn->stop) {
      out.stopped = true;
    } else if (!r.ok) {
      out.failed = true;
      out.error = {{"type", "error"},
                   {"message", r.error},
                   {"messageZh", "模型服务出错：" + r.error},
                   {"code", "upstream_error"},
                   {"status", 502}};
    }
  } else {
    // Every event waits for turn_step_ms times the script's pace first, including the first event,
    // and a stop during the wait ends the loop.
    int64_t pause = app.options.turn_step_ms * script.pace;
    int since_save = 0;
    for (const auto& ev : script.events) {
      if (!turn->pause(pause)) {
        out.stopped = true;
        break;
      }
      // An error event is not applied to the reply; it becomes out.error and is emitted after
      // saving.
      if (ev.value("type", "") == "error") {
        out.failed = true;
        out.error = ev;
        break;
      }
      json stamped = ev;
      if (stamped.value("type", "") == "step") stamped["step"]["at"] = iso_time(now_ms());
      apply_event(reply, stamped);
      emit(stamped);
      // Keep the partial reply on disk as it grows, so a crash loses little.
      if (++since_save >= 8 || ev.value("type", "") == "step") {
        since_save = 0;
        app.db->write([&](Conn& c) {
          store::update_message(c, reply, "running");
          return true;
        });
      }
    }
  }
  // A stop that arrives after the reply was fully produced still marks the turn as stopped.
  if (!out.stopped && !out.failed && turn->stop) out.stopped = true;
  // The turn leaves the registry before the final write, so a later stop request no longer counts
  // or affects it.
  app.turns->end(reply_id);

  std::string status = "done";
  if (out.stopped) {
    status = "stopped";
    reply["stopped"] = true;
    reply["summary"] = {{"title", "Stopped"},
                        {"titleZh", "已停止"},
                        {"outcome", "stopped"},
                        {"body", reply.value("text", std::string())}};
  } else if (out.failed) {
    status = "error";
    reply["error"] = out.error;
    reply["statusHint"] = out.error.value("message", "");
    reply["statusHintZh"] = out.error.value("messageZh", "");
  } else {
    // The script's extra fields are merged only into a reply that finished normally.
    for (auto it = script.extras.begin(); it != script.extras.end(); ++it) {
      reply[it.key()] = it.value();
    }
  }
  reply["model"] = model;
  // The final status, usage, bot preview, handoff, secret request, approval and activity line are
  // all stored by this one write call.
  auto saved = app.db->write([&](Conn& c) {
    store::update_message(c, reply, status);
    repo::usage::record(c, reply_id, rq.bot_id, model, usage, status == "error");
    store::touch_thread(c, rq.bot_id, rq.thread_id);
    json b = store::bot(c, rq.bot_id).value_or(json::object());
    if (!b.empty()) {
      // previewZh is erased so the bot does not keep an older Chinese preview beside the new one.
      b["preview"] = store::preview(reply.value("text", std::string()), 80);
      b.erase("previewZh");
      store::save_bot(c, b);
    }
    if (status == "done" && !script.handoff.is_null()) {
      // The demo hands work to the first teammate on the roster.
      json h = script.handoff;
      // The first bot in roster order other than this one receives the handoff. When this is the
      // only bot, no handoff is made.
      for (const auto& other : store::bots(c)) {
        if (other.value("id", "") != rq.bot_id) {
          h["toBotId"] = other["id"];
          break;
        }
      }
      if (h.contains("toBotId")) {
        h["createdAt"] = iso_time(now_ms());
        store::save_record(c, "handoff", h);
        reply["handoff"] = h;
        store::update_message(c, reply, status);
        std::string to_name = h["toBotId"], to_name_zh;
        if (auto to = store::bot(c, h["toBotId"])) {
          to_name = to->value("name", to_name);
          if (to->contains("nameZh") && (*to)["nameZh"].is_string()) to_name_zh = (*to)["nameZh"];
        }
        store::add_notification(c, "handoff", h["toBotId"], "main",
                                {{"title", bot_name + " handed work to " + to_name},
                                 {"titleZh", (bot_name_zh.empty() ? bot_name : bot_name_zh) +
                                                 " 把工作交给了 " +
                                                 (to_name_zh.empty() ? to_name : to_name_zh)},
                                 {"body", store::clip(h.value("message", std::string()), 200)},
                                 {"status", h.value("status", std::string("queued"))},
                                 {"handoffId", h["id"]}});
      }
    }
    // A secret request in a finished reply is stored as a record with its message and bot, and
    // audited.
    if (status == "done" && reply.contains("secretRequest")) {
      json sr = reply["secretRequest"];
      sr["messageId"] = reply_id;
      sr["botId"] = rq.bot_id;
      store::save_record(c, "secret_request", sr);
      repo::governance::append_audit(c, {"secret_requested", "Key requested: " + sr.value("label", ""),
                                         rq.bot_id, rq.bot_id, ""});
    }
    if (status == "done" && !script.approval.is_null()) {
      store::insert_approval(c, script.approval);
      store::add_notification(c, "approval", rq.bot_id, rq.thread_id,
                              {{"title", "Approval needed: " + script.approval.value("title", "")},
                               {"titleZh", "待批准：" + script.approval.value("titleZh", "")},
                               {"status", "pending"},
                               {"approvalId", script.approval["id"]}});
    }
    store::add_activity(c, rq.bot_id,
                        bot_name + (status == "done"      ? " replied"
                                    : status == "stopped" ? " was stopped"
                                                          : " hit an error"),
                        (bot_name_zh.empty() ? bot_name : bot_name_zh) +
                            (status == "done"      ? " 已回复"
                                    : status == "stopped" ? " 已停止"
                                                          : " 出错"));
    return true;
  });
  if (!saved) return fail(saved.error());
  // The stored row is read back, so the done event carries the message as readers see it, with
  // createdAt and time.
  auto final_msg = app.db->read([&](Conn& c) {
    if (auto m = store::message(c, reply_id)) out.message = *m;
  });
  // A failed turn ends with its error event, and every other turn ends with done.
  if (out.failed) {
    emit(out.error);
  } else {
    json done = {
        {"type", "done"}, {"message", out.message}, {"stopped", out.stopped}, {"model", model}};
    if (!usage.is_null()) done["usage"] = usage;
    emit(done);
  }
  return out;
}

}  // namespace morvex::service
