/*
 * Room operations over the rooms repository: pass-throughs, creation, flag changes that refresh
 * updatedAt and save the whole record, threaded replies, a timestamp parser and run_turn. run_turn
 * stores the user's message in one write, then lets up to three member bots speak in roster order.
 * Each reply comes from a connected model or from demo text, is streamed as events, and is saved
 * with its usage record in a separate write.
 */
#include "core/rooms.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "core/agent_runtime.h"
#include "core/app.h"
#include "core/demo_engine.h"
#include "core/repo/usage.h"
#include "core/ids.h"
#include "core/repo/rooms.h"
#include "core/router.h"
#include "core/store.h"
#include "core/turns.h"

namespace morvex::service::rooms {

namespace repo = ::morvex::service::repo::rooms;

std::vector<json> list(Conn& c) { return repo::list(c); }
std::optional<json> find(Conn& c, const std::string& id) { return repo::find(c, id); }
std::vector<json> messages(Conn& c, const std::string& room_id, int limit) {
  return repo::messages(c, room_id, limit);
}
std::optional<json> message(Conn& c, const std::string& id) { return repo::message(c, id); }
void insert_message(Conn& c, const std::string& room_id, const json& m) {
  repo::insert_message(c, room_id, m);
}
void update_message(Conn& c, const json& m) { repo::update_message(c, m); }

json create(Conn& c, const NewRoom& in) {
  json members = json::array();
  for (const auto& id : in.member_ids) {
    // Repeated ids are skipped before the existence check, so each bot is looked up and listed
    // once.
    if (std::find(members.begin(), members.end(), id) != members.end()) continue;
    if (!store::bot(c, id)) {
      throw HttpError(404, "not_found", "bot " + id + " not found", "找不到 Bot " + id,
                      {{"field", "memberIds"}});
    }
    members.push_back(id);
  }
  // Minimum members by kind: a dm needs one, a channel none, and any other kind (group by default)
  // two.
  size_t needed = in.kind == "dm" ? 1 : in.kind == "channel" ? 0 : 2;
  if (members.size() < needed) {
    throw_field("memberIds", "must name at least two staff bots", "至少需要两个员工");
  }
  std::string now = iso_time(now_ms());
  json room = {{"id", new_id(in.kind == "dm" ? "room-dm-" : "room-")},
               {"workspaceId", "local"},
               {"name", in.name},
               {"nameZh", in.name_zh.empty() ? in.name : in.name_zh},
               {"description", in.description},
               {"memberIds", members},
               {"unread", false},
               {"pinned", false},
               {"hidden", false},
               {"archived", false},
               {"kind", in.kind},
               {"createdAt", now},
               {"updatedAt", now}};
  repo::save(c, room);
  return room;
}

json open_dm(Conn& c, const std::string& bot_id) {
  // Reuses the first dm whose roster is exactly this one bot, so repeated calls return the same
  // room.
  for (auto& dm : repo::dms(c)) {
    const auto& ids = dm["memberIds"];
    if (ids.is_array() && ids.size() == 1 && ids[0] == bot_id) return dm;
  }
  auto bot = store::bot(c, bot_id);
  if (!bot) throw HttpError(404, "not_found", "bot not found", "找不到 Bot", {{"field", "botId"}});
  NewRoom dm;
  dm.kind = "dm";
  // The name falls back to the bot id, and the Chinese name to the English one.
  dm.name = bot->value("name", bot_id);
  dm.name_zh = bot->value("nameZh", dm.name);
  dm.member_ids = {bot_id};
  return create(c, dm);
}

namespace {
// Shared read-modify-write for room records: f edits the loaded record, then updatedAt is
// refreshed and the room is saved; f is never called for a missing room.
std::optional<json> change(Conn& c, const std::string& id, const std::function<void(json&)>& f) {
  auto room = repo::find(c, id);
  if (!room) return std::nullopt;
  f(*room);
  (*room)["updatedAt"] = iso_time(now_ms());
  repo::save(c, *room);
  return room;
}
}  // namespace

std::optional<json> set_flags(Conn& c, const std::string& id, const json& flags) {
  return change(c, id, [&](json& room) {
    // Only these three keys are copied, and only when given as booleans; other keys or types in
    // flags are ignored.
    for (const char* k : {"pinned", "hidden", "unread"}) {
      if (flags.contains(k) && flags[k].is_boolean()) room[k] = flags[k];
    }
  });
}

std::optional<json> set_archived(Conn& c, const std::string& id, bool archived) {
  return change(c, id, [&](json& room) { room["archived"] = archived; });
}

bool mark_read(Conn& c, const std::string& id, std::optional<int64_t> until_ms) {
  // Checked first so that an unknown room neither touches notifications nor reports success.
  if (!repo::find(c, id)) return false;
  repo::mark_read(c, id, until_ms);
  set_flags(c, id, {{"unread", false}});
  return true;
}

std::optional<json> thread(Conn& c, const std::string& room_id, const std::string& message_id) {
  auto m = repo::message(c, message_id);
  // A message whose botId is not this room's id is treated as absent.
  if (!m || (*m)["botId"] != room_id) return std::nullopt;
  json replies = json::array();
  for (auto& r : repo::replies(c, message_id)) replies.push_back(std::move(r));
  return json{{"message", *m}, {"replies", replies}};
}

std::optional<json> reply(Conn& c, const std::string& room_id, const std::string& message_id,
                          const std::string& text) {
  auto m = repo::message(c, message_id);
  if (!m || (*m)["botId"] != room_id) return std::nullopt;
  json said = {{"id", new_id("msg_")}, {"role", "user"}, {"text", text}};
  repo::insert_reply(c, room_id, message_id, said);
  // The returned reply is read back from the repository, taking the last reply as the one just
  // inserted; botId is set on that copy only.
  json stored = repo::replies(c, message_id).back();
  stored["botId"] = room_id;
  return stored;
}

std::optional<int64_t> parse_time(const std::string& text) {
  int y, mo, d, h, mi, sec, n = 0;
  // Exactly 20 characters ("...Z") or 24 (".mmmZ") pass later checks; lengths 21 to 23 get past
  // here but fail the suffix test.
  if (text.size() < 20 || text.size() > 24) return std::nullopt;
  const char* pattern = "dddd-dd-ddTdd:dd:dd";
  // Checks the fixed shape character by character first, since %d alone would also take signs and
  // leading spaces.
  for (size_t i = 0; i < 19; ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (pattern[i] == 'd' ? !digit : text[i] != pattern[i]) return std::nullopt;
  }
  // %n gives the characters consumed; anything but 19 means the fields did not come from exactly
  // that prefix.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &n) != 6 ||
      n != 19) {
    return std::nullopt;
  }
  std::string rest = text.substr(19);
  int ms = 0;
  // Milliseconds only as ".ddd" then "Z": "2026-01-02T03:04:05.250Z" yields ms 250.
  if (rest.size() == 5 && rest[0] == '.' && rest[4] == 'Z' &&
      rest.find_first_not_of("0123456789", 1) == 4) {
    ms = std::stoi(rest.substr(1, 3));
  } else if (rest != "Z") {
    return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60 || y < 1970) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  // timegm reads the fields as UTC, so the local time zone plays no part; seconds become
  // milliseconds and the fraction is added.
  return static_cast<int64_t>(timegm(&tm)) * 1000 + ms;
}

void run_turn(App& app, const std::string& room_id, const Turn& rq,
              const std::function<bool(const json&)>& sink) {
  const std::string& text = rq.text;
  // Chinese output for any locale starting with "zh", such as "zh-CN".
  bool zh = rq.locale.rfind("zh", 0) == 0;
  bool listening = true;
  // listening latches false at the first false from sink; every later emit does nothing.
  auto emit = [&](const json& ev) {
    if (listening) listening = sink(ev);
  };
  std::vector<json> speakers;
  std::string user_id = new_id("msg_");
  // One write stores the user's message, bumps updatedAt and collects the member bots that still
  // exist, in roster order; it yields false for a missing room.
  auto begun = app.db->write([&](Conn& c) {
    auto r = repo::find(c, room_id);
    if (!r) return false;
    for (auto& id : (*r)["memberIds"]) {
      if (auto b = store::bot(c, id)) speakers.push_back(*b);
    }
    json said = {{"id", user_id}, {"role", "user"}, {"text", text}};
    if (!rq.attachments.empty()) said["attachments"] = rq.attachments;
    repo::insert_message(c, room_id, said);
    (*r)["updatedAt"] = iso_time(now_ms());
    repo::save(c, *r);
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
  // Every return after this point ends the turn by its id.
  auto turn = app.turns->begin(new_id("rt_"), room_id, "room");
  emit({{"type", "start"}, {"id", user_id}});
  // "#error" makes the second speaker fail when no model is connected; "#slow" makes each pause
  // six times longer, so a 50 ms step becomes 300.
  bool fails = text.find("#error") != std::string::npos;
  int64_t pause = app.options.turn_step_ms * (text.find("#slow") != std::string::npos ? 6 : 1);
  bool stopped = false;
  int spoken = 0;
  for (const auto& bot : speakers) {
    if (spoken == 3) break;
    std::string name = bot.value("name", bot["id"].get<std::string>());
    if (zh && !bot.value("nameZh", std::string()).empty()) name = bot["nameZh"];
    // A false from pause counts as a stop, and the loop ends before this speaker's event.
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
    // A blank topic, as with attachments only, becomes a count such as "1 file" or "2 files".
    if (topic.find_first_not_of(" \t\r\n") == std::string::npos) {
      topic = zh ? std::to_string(rq.attachments.size()) + " 个文件"
                 : std::to_string(rq.attachments.size()) +
                       (rq.attachments.size() == 1 ? " file" : " files");
    }
    std::string role = bot.value("role", "");
    if (zh && !bot.value("roleZh", std::string()).empty()) role = bot["roleZh"];
    std::string reply;
    if (zh) {
      // Demo words: the first speaker claims the topic and later ones agree.
      reply = spoken == 0 ? "关于“" + topic + "”：" + role + " 是我的部分，我来负责。"
                          : "同意。我可以从 " + role + " 这边帮忙。";
    } else {
      reply = spoken == 0 ? "On “" + topic + "”: " + role + " is my part; I will take it."
                          : "Agreed. I can help from the " + role + " side.";
    }
    std::string said;
    // With a model connected each member runs its own loop; only its words are shown.
    bool by_model = agent::connected(app);
    json usage;  // what the member's model call cost; none for the demo's words
    if (by_model) {
      auto spoken_by_model = agent::room_speak(app, bot, room_id, *turn, emit);
      if (spoken_by_model.failed) {
        // A failed model call still records its usage, flagged as failed under a fresh id, before
        // the error event ends the turn.
        app.db->write([&](Conn& c) {
          service::repo::usage::record(c, new_id("rs_"), bot["id"], app.options.upstream_model,
                              spoken_by_model.usage, true);
          return true;
        });
        emit(spoken_by_model.error);
        app.turns->end(turn->id);
        return;
      }
      stopped = spoken_by_model.stopped;
      said = spoken_by_model.text;
      usage = spoken_by_model.usage;
    }
    // When a model spoke, delta_pieces gets an empty text and said keeps the model's words;
    // otherwise the demo reply streams with a pause before each piece.
    for (auto& piece : delta_pieces(by_model ? std::string() : reply)) {
      if (!turn->pause(pause)) {
        stopped = true;
        break;
      }
      said += piece;
      emit({{"type", "delta"}, {"delta", piece}});
    }
    // A stop drops this speaker's message: nothing is saved and no message event is sent.
    if (stopped) break;
    json m = {{"id", new_id("msg_")},
              {"role", "assistant"},
              {"text", said},
              {"speakerBotId", bot["id"]},
              {"speakerName", name}};
    // Message, usage (model name or "demo"), a notification clipped to 120 characters and the
    // unread flag go into one write per speaker.
    app.db->write([&](Conn& c) {
      repo::insert_message(c, room_id, m);
      service::repo::usage::record(c, m["id"], bot["id"], by_model ? app.options.upstream_model : "demo",
                          usage, false);
      repo::notify(c, room_id, bot["id"], {{"title", name}, {"body", store::clip(said, 120)}});
      set_flags(c, room_id, {{"unread", true}});
      return true;
    });
    json shown = m;
    // Only the emitted copy carries the room id as botId; the inserted record does not.
    shown["botId"] = room_id;
    emit({{"type", "message"}, {"message", shown}});
    emit({{"type", "speaker_done"}});
    ++spoken;
  }
  app.turns->end(turn->id);
  // Error paths return earlier and never send done.
  emit({{"type", "done"}, {"stopped", stopped}});
}

}  // namespace morvex::service::rooms
