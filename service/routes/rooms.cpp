// Rooms: list, create, detail, reactions and the streamed room turn, where each
// member bot speaks in turn (demo engine).
#include "core/rooms.h"

#include "core/agent_runtime.h"
#include "core/demo_engine.h"
#include "core/ids.h"
#include "core/turns.h"
#include "routes/area.h"

namespace morvex::service {

namespace {

json to_array(std::vector<json> v) {
  json a = json::array();
  for (auto& x : v) a.push_back(std::move(x));
  return a;
}

void create_group(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  std::string name = str_field(*body, "name", 200);
  std::string name_zh = opt_str(*body, "nameZh", 200).value_or(name);
  std::string description = opt_str(*body, "description", 2000).value_or("");
  auto ids = opt_str_list(*body, "memberIds", 50, 200);
  if (!ids) throw_field("memberIds", "is required", "是必填项");
  json members = json::array();
  for (auto& id : *ids) {
    if (std::find(members.begin(), members.end(), id) == members.end()) members.push_back(id);
  }
  if (members.size() < 2) {
    return c.bad_request(FieldProblem{"memberIds", "a room needs at least two staff bots",
                                      "房间至少需要两个员工"});
  }
  std::string now = iso_time(now_ms());
  json room = {{"id", new_id("room-")},
               {"workspaceId", "local"},
               {"name", name},
               {"nameZh", name_zh},
               {"description", description},
               {"memberIds", members},
               {"unread", false},
               {"kind", "group"},
               {"createdAt", now},
               {"updatedAt", now}};
  std::string missing;
  if (!write_or_500(c, [&](Conn& conn) {
        for (auto& id : members) {
          if (!store::bot(conn, id)) {
            missing = id;
            return false;
          }
        }
        store::save_record(conn, "room", room);
        return true;
      })) {
    if (!missing.empty()) {
      c.error(404, "not_found", "bot " + missing + " not found", "找不到 Bot " + missing);
    }
    return;
  }
  c.reply({{"group", room}}, 201);
}

void group_detail(Ctx& c) {
  std::optional<json> room;
  json msgs;
  if (!read_or_500(c, [&](Conn& conn) {
        room = rooms::find(conn, c.param("id"));
        if (room) msgs = to_array(rooms::messages(conn, c.param("id")));
      })) {
    return;
  }
  if (!room) return c.not_found("room");
  c.reply({{"group", *room}, {"messages", msgs}});
}

void react(Ctx& c) {
  auto emoji = reaction_emoji(c);
  if (!emoji) return;
  json msg;
  if (!write_found(c, "message", [&](Conn& conn) {
        auto m = rooms::message(conn, c.param("messageId"));
        if (!m || (*m)["botId"] != c.param("id")) return false;
        auto u = store::user(conn, c.session->user_id);
        (*m)["reactions"] = toggle_reaction(m->value("reactions", json::array()), *emoji,
                                            "user:" + c.session->user_id,
                                            u ? u->value("displayName", "") : std::string());
        rooms::update_message(conn, *m);
        msg = *m;
        return true;
      })) {
    return;
  }
  c.reply({{"message", msg}});
}

struct RoomTurn {
  std::string text;
  std::string locale;
  json attachments = json::array();
};

// Runs one room turn: the user's message, then each member bot speaks once.
void run_room_turn(App& app, const std::string& room_id, const RoomTurn& rq,
                   const std::function<bool(const json&)>& sink) {
  const std::string& text = rq.text;
  bool zh = rq.locale.rfind("zh", 0) == 0;
  bool listening = true;
  auto emit = [&](const json& ev) {
    if (listening) listening = sink(ev);
  };
  json room;
  std::vector<json> speakers;
  std::string user_id = new_id("msg_");
  auto begun = app.db->write([&](Conn& c) {
    auto r = rooms::find(c, room_id);
    if (!r) return false;
    room = *r;
    for (auto& id : room["memberIds"]) {
      if (auto b = store::bot(c, id)) speakers.push_back(*b);
    }
    json said = {{"id", user_id}, {"role", "user"}, {"text", text}};
    if (!rq.attachments.empty()) said["attachments"] = rq.attachments;
    rooms::insert_message(c, room_id, said);
    (*r)["updatedAt"] = iso_time(now_ms());
    store::save_record(c, "room", *r);
    return true;
  });
  if (!begun.ok() || !begun.value()) {
    emit({{"type", "error"},
          {"message", "room not found"},
          {"messageZh", "找不到房间"},
          {"code", "not_found"},
          {"status", 404}});
    return;
  }
  auto turn = app.turns->begin(new_id("rt_"), room_id, "room");
  emit({{"type", "start"}, {"id", user_id}});
  bool fails = text.find("#error") != std::string::npos;
  int64_t pause = app.options.turn_step_ms * (text.find("#slow") != std::string::npos ? 6 : 1);
  bool stopped = false;
  int spoken = 0;
  for (const auto& bot : speakers) {
    if (spoken == 3) break;
    std::string name = bot.value("name", bot["id"].get<std::string>());
    if (zh && !bot.value("nameZh", std::string()).empty()) name = bot["nameZh"];
    if (!turn->pause(pause)) {
      stopped = true;
      break;
    }
    emit({{"type", "speaker"}, {"botId", bot["id"]}, {"name", name}});
    if (fails && spoken == 1 && !agent::connected(app)) {
      emit({{"type", "error"},
            {"message", "The demo engine failed on purpose (#error)."},
            {"messageZh", "演示引擎按要求出错（#error）。"},
            {"code", "demo_error"},
            {"status", 500}});
      app.turns->end(turn->id);
      return;
    }
    std::string topic = store::clip(text, 60);
    if (topic.find_first_not_of(" \t\r\n") == std::string::npos) {
      topic = zh ? std::to_string(rq.attachments.size()) + " 个文件"
                 : std::to_string(rq.attachments.size()) +
                       (rq.attachments.size() == 1 ? " file" : " files");
    }
    std::string role = bot.value("role", "");
    if (zh && !bot.value("roleZh", std::string()).empty()) role = bot["roleZh"];
    std::string reply;
    if (zh) {
      reply = spoken == 0 ? "关于“" + topic + "”：" + role + " 是我的部分，我来负责。"
                          : "同意。我可以从 " + role + " 这边帮忙。";
    } else {
      reply = spoken == 0 ? "On “" + topic + "”: " + role + " is my part; I will take it."
                          : "Agreed. I can help from the " + role + " side.";
    }
    std::string said;
    // With a model connected each member runs its own loop; only its words are shown.
    bool by_model = agent::connected(app);
    if (by_model) {
      auto spoken_by_model = agent::room_speak(app, bot, room_id, *turn, emit);
      if (spoken_by_model.failed) {
        emit(spoken_by_model.error);
        app.turns->end(turn->id);
        return;
      }
      stopped = spoken_by_model.stopped;
      said = spoken_by_model.text;
    }
    for (auto& piece : delta_pieces(by_model ? std::string() : reply)) {
      if (!turn->pause(pause)) {
        stopped = true;
        break;
      }
      said += piece;
      emit({{"type", "delta"}, {"delta", piece}});
    }
    if (stopped) break;
    json m = {{"id", new_id("msg_")},
              {"role", "assistant"},
              {"text", said},
              {"speakerBotId", bot["id"]},
              {"speakerName", name}};
    app.db->write([&](Conn& c) {
      rooms::insert_message(c, room_id, m);
      return true;
    });
    json shown = m;
    shown["botId"] = room_id;
    emit({{"type", "message"}, {"message", shown}});
    emit({{"type", "speaker_done"}});
    ++spoken;
  }
  app.turns->end(turn->id);
  emit({{"type", "done"}, {"stopped", stopped}});
}

void group_chat(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  RoomTurn rq;
  rq.text = opt_str(*body, "text", 100000).value_or("");
  rq.locale = opt_str(*body, "locale", 50).value_or("");
  rq.attachments = attachments_field(*body);
  bool stream = opt_bool(*body, "stream").value_or(false);
  // A turn may carry only files; then the text may be empty.
  if (rq.text.find_first_not_of(" \t\r\n") == std::string::npos && rq.attachments.empty()) {
    return c.bad_request(FieldProblem{"text", "`text` or `attachments` is required",
                                      "需要 `text` 或 `attachments`"});
  }
  bool found = false;
  if (!read_or_500(c, [&](Conn& conn) { found = rooms::find(conn, c.param("id")).has_value(); })) {
    return;
  }
  if (!found) return c.not_found("room");
  std::string room_id = c.param("id");
  if (!stream) {
    json messages = json::array(), error;
    run_room_turn(c.app, room_id, rq, [&](const json& ev) {
      if (ev["type"] == "message") messages.push_back(ev["message"]);
      if (ev["type"] == "error") error = ev;
      return true;
    });
    if (!error.is_null()) {
      return c.error(error.value("status", 500), error.value("code", "error"),
                     error.value("message", "error"), error.value("messageZh", ""));
    }
    return c.reply({{"messages", messages}});
  }
  App* app = &c.app;
  c.res.set_header("Cache-Control", "no-store");
  c.res.set_chunked_content_provider(
      "text/event-stream", [app, room_id, rq](size_t, httplib::DataSink& sink) {
        run_room_turn(*app, room_id, rq, [&](const json& ev) {
          std::string line =
              "data: " + ev.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
          return sink.is_writable() && sink.write(line.data(), line.size());
        });
        sink.done();
        return true;
      });
}

void register_rooms(RouteTable& t) {
  t.add("groups", "GET", "/v1/groups", Access::Session, [](Ctx& c) {
    json out;
    if (!read_or_500(c, [&](Conn& conn) { out = to_array(rooms::list(conn)); })) return;
    c.reply({{"groups", out}});
  });
  t.add("createGroup", "POST", "/v1/groups", Access::Owner, create_group);
  t.add("groupDetail", "GET", "/v1/groups/{id}", Access::Session, group_detail);
  t.add("groupChatStream", "POST", "/v1/groups/{id}/chat", Access::Session, group_chat);
  t.add("reactGroupMessage", "POST", "/v1/groups/{id}/messages/{messageId}/reactions",
        Access::Session, react);
}

}  // namespace

MORVEX_ROUTE_AREA("rooms", register_rooms);

}  // namespace morvex::service
