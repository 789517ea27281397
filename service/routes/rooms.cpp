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
  for (const char* k : {"name", "nameZh", "description"}) {
    if (auto e = check_string(*body, k, std::string(k) == "name")) return c.bad_request(*e);
  }
  std::string name = (*body)["name"];
  if (name.find_first_not_of(" \t\n") == std::string::npos) {
    return c.bad_request("`name` must not be empty");
  }
  if (!body->contains("memberIds") || !(*body)["memberIds"].is_array()) {
    return c.bad_request("`memberIds` must be a list of bot ids");
  }
  json members = json::array();
  for (auto& id : (*body)["memberIds"]) {
    if (!id.is_string()) return c.bad_request("`memberIds` must be a list of bot ids");
    if (std::find(members.begin(), members.end(), id) == members.end()) members.push_back(id);
  }
  if (members.size() < 2) return c.bad_request("a room needs at least two staff bots");
  std::string now = iso_time(now_ms());
  json room = {{"id", new_id("room-")},
               {"workspaceId", "local"},
               {"name", name},
               {"nameZh", body->value("nameZh", name)},
               {"description", body->value("description", "")},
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
    if (!missing.empty()) c.error(404, "not_found", "bot " + missing + " not found");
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
        (*m)["reactions"] = toggle_reaction(m->value("reactions", json::array()), *emoji,
                                            "user:" + c.session->user_id);
        rooms::update_message(conn, *m);
        msg = *m;
        return true;
      })) {
    return;
  }
  c.reply({{"message", msg}});
}

// Runs one room turn: the user's message, then each member bot speaks once.
void run_room_turn(App& app, const std::string& room_id, const std::string& text,
                   const std::function<bool(const json&)>& sink) {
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
    rooms::insert_message(c, room_id, {{"id", user_id}, {"role", "user"}, {"text", text}});
    (*r)["updatedAt"] = iso_time(now_ms());
    store::save_record(c, "room", *r);
    return true;
  });
  if (!begun.ok() || !begun.value()) {
    emit(
        {{"type", "error"}, {"message", "room not found"}, {"code", "not_found"}, {"status", 404}});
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
    if (!turn->pause(pause)) {
      stopped = true;
      break;
    }
    emit({{"type", "speaker"}, {"botId", bot["id"]}, {"name", name}});
    if (fails && spoken == 1 && !agent::connected(app)) {
      emit({{"type", "error"},
            {"message", "The demo engine failed on purpose (#error)."},
            {"code", "demo_error"},
            {"status", 500}});
      app.turns->end(turn->id);
      return;
    }
    std::string reply = spoken == 0
                            ? "On “" + store::clip(text, 60) + "”: " + bot.value("role", "") +
                                  " is my part; I will take it."
                            : "Agreed. I can help from the " + bot.value("role", "") + " side.";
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
  for (const char* k : {"text", "locale"}) {
    if (auto e = check_string(*body, k, std::string(k) == "text")) return c.bad_request(*e);
  }
  if (auto e = check_bool(*body, "stream")) return c.bad_request(*e);
  std::string text = (*body)["text"];
  if (text.find_first_not_of(" \t\n") == std::string::npos) {
    return c.bad_request("`text` must not be empty");
  }
  bool found = false;
  if (!read_or_500(c, [&](Conn& conn) { found = rooms::find(conn, c.param("id")).has_value(); })) {
    return;
  }
  if (!found) return c.not_found("room");
  std::string room_id = c.param("id");
  if (!body->value("stream", false)) {
    json messages = json::array(), error;
    run_room_turn(c.app, room_id, text, [&](const json& ev) {
      if (ev["type"] == "message") messages.push_back(ev["message"]);
      if (ev["type"] == "error") error = ev;
      return true;
    });
    if (!error.is_null()) {
      return c.error(error.value("status", 500), error.value("code", "error"),
                     error.value("message", "error"));
    }
    return c.reply({{"messages", messages}});
  }
  App* app = &c.app;
  c.res.set_header("Cache-Control", "no-store");
  c.res.set_chunked_content_provider(
      "text/event-stream", [app, room_id, text](size_t, httplib::DataSink& sink) {
        run_room_turn(*app, room_id, text, [&](const json& ev) {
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
