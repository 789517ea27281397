// Rooms, channels and direct messages: lists, create, detail, roster flags, archive,
// read marks, threads, reactions, uploads and the streamed room turn.
#include "core/rooms.h"

#include "contract/requests.gen.h"
#include "core/ids.h"
#include "core/repo/rooms.h"
#include "core/turns.h"
#include "routes/area.h"
#include "routes/media.h"

namespace morvex::service {

namespace {

// Moves each element into a JSON array, leaving the by-value vector holding moved-from values; an
// empty vector gives [] rather than null.
json to_array(std::vector<json> v) {
  json a = json::array();
  for (auto& x : v) a.push_back(std::move(x));
  return a;
}

// Shared by groups and channels, which differ only in the kind string of NewRoom. Answers 201 with
// the new room under "group", even for a channel.
void create(Ctx& c, const rooms::NewRoom& in) {
  json room;
  if (!write_or_500(c, [&](Conn& conn) {
        room = rooms::create(conn, in);
        return true;
      })) {
    return;
  }
  c.reply({{"group", room}}, 201);
}

void create_group(Ctx& c) {
  auto rq = read_request<contract::CreateGroupRequest>(c);
  if (!rq) return;
  // A group takes memberIds as sent, while a channel may omit it and then gets an empty list;
  // missing Chinese name and description become empty strings.
  create(c, {rq->name, rq->nameZh.value_or(""), rq->description.value_or(""), rq->memberIds,
             "group"});
}

void create_channel(Ctx& c) {
  auto rq = read_request<contract::CreateChannelRequest>(c);
  if (!rq) return;
  create(c, {rq->name, rq->nameZh.value_or(""), rq->description.value_or(""),
             rq->memberIds.value_or(std::vector<std::string>{}), "channel"});
}

void group_detail(Ctx& c) {
  std::optional<json> room;
  json msgs;
  if (!read_or_500(c, [&](Conn& conn) {
        room = rooms::find(conn, c.param("id"));
        // Messages are read only when the room exists, in the same read, so an unknown room
        // answers 404 without a message query.
        if (room) msgs = to_array(rooms::messages(conn, c.param("id")));
      })) {
    return;
  }
  if (!room) return c.not_found("room");
  c.reply({{"group", *room}, {"messages", msgs}});
}

// Runs a change of one room and answers { group } or 404.
void change_room(Ctx& c, const std::function<std::optional<json>(Conn&)>& f) {
  json room;
  if (!write_found(c, "room", [&](Conn& conn) {
        auto changed = f(conn);
        // A null result from f counts as not found: returning false lets write_found answer 404
        // for "room", and the reply below is skipped.
        if (!changed) return false;
        room = std::move(*changed);
        return true;
      })) {
    return;
  }
  c.reply({{"group", room}});
}

void update_group(Ctx& c) {
  auto rq = read_request<contract::UpdateGroupRequest>(c);
  if (!rq) return;
  // Only the flags actually sent go into the change, so {"hidden": true} leaves pinned and unread
  // as stored.
  json flags = json::object();
  if (rq->pinned) flags["pinned"] = *rq->pinned;
  if (rq->hidden) flags["hidden"] = *rq->hidden;
  if (rq->unread) flags["unread"] = *rq->unread;
  // A body with none of the three, such as {}, is refused against the "pinned" field before any
  // database work.
  if (flags.empty()) {
    return c.bad_request(FieldProblem{"pinned", "send one of `pinned`, `hidden`, `unread`",
                                      "请发送 `pinned`、`hidden` 或 `unread` 之一"});
  }
  change_room(c, [&](Conn& conn) { return rooms::set_flags(conn, c.param("id"), flags); });
}

void delete_group(Ctx& c) {
  if (!write_found(c, "room", [&](Conn& conn) {
        return repo::rooms::remove(conn, c.param("id"));
      })) {
    return;
  }
  // The bot for this room id is stopped only after the removal committed; a 404 or failed write
  // returns above and leaves it running.
  c.app.turns->stop_bot(c.param("id"));
  c.no_content();
}

void mark_read(Ctx& c) {
  auto rq = read_request<contract::MarkRoomReadRequest>(c);
  if (!rq) return;
  std::optional<int64_t> until;
  // An absent or empty "at" leaves until unset for rooms::mark_read; a non-empty value parse_time
  // rejects gives 400 before the room is touched.
  if (const auto& at = rq->at; at && !at->empty()) {
    until = rooms::parse_time(*at);
    if (!until) return c.bad_field("at", "must be an ISO 8601 time", "必须是 ISO 8601 时间");
  }
  json counts;
  if (!write_found(c, "room", [&](Conn& conn) {
        if (!rooms::mark_read(conn, c.param("id"), until)) return false;
        // Counts are read inside the same write, after the mark, so they include its effect.
        counts = store::notification_counts(conn);
        return true;
      })) {
    return;
  }
  c.reply({{"ok", true}, {"counts", counts}});
}

void group_thread(Ctx& c) {
  std::optional<json> room, found;
  if (!read_or_500(c, [&](Conn& conn) {
        room = rooms::find(conn, c.param("id"));
        if (room) found = rooms::thread(conn, c.param("id"), c.param("messageId"));
      })) {
    return;
  }
  // The two 404s stay apart: an unknown room reports "room", a known room without that message
  // reports "message".
  if (!room) return c.not_found("room");
  if (!found) return c.not_found("message");
  c.reply(*found);
}

void reply_in_thread(Ctx& c) {
  auto rq = read_request<contract::ReplyInThreadRequest>(c);
  if (!rq) return;
  const std::string& text = rq->text;
  json said;
  if (!write_found(c, "message", [&](Conn& conn) {
        auto r = rooms::reply(conn, c.param("id"), c.param("messageId"), text);
        // A null from rooms::reply is answered as a 404 for "message"; the room id is not looked
        // up separately here.
        if (!r) return false;
        said = std::move(*r);
        return true;
      })) {
    return;
  }
  c.reply({{"message", said}}, 201);
}

void open_dm(Ctx& c) {
  auto rq = read_request<contract::OpenDmRequest>(c);
  if (!rq) return;
  const std::string& bot_id = rq->botId;
  json dm;
  if (!write_or_500(c, [&](Conn& conn) {
        dm = rooms::open_dm(conn, bot_id);
        return true;
      })) {
    return;
  }
  c.reply({{"dm", dm}});
}

void react(Ctx& c) {
  auto rq = read_request<contract::ReactGroupMessageRequest>(c);
  if (!rq) return;
  const std::string& emoji = one_emoji(rq->emoji);
  json msg;
  if (!write_found(c, "message", [&](Conn& conn) {
        auto m = rooms::message(conn, c.param("messageId"));
        // The message must exist and its botId must equal the room id in the path; a message of
        // another room is answered as a 404 for "message" and left unchanged.
        if (!m || (*m)["botId"] != c.param("id")) return false;
        // The reactor is keyed "user:" plus the session's user id; a missing user record gives an
        // empty display name, and a message without reactions starts from an empty array.
        auto u = store::user(conn, c.session->user_id);
        (*m)["reactions"] = toggle_reaction(m->value("reactions", json::array()), emoji,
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

void group_chat(Ctx& c) {
  auto in = read_request<contract::GroupChatStreamRequest>(c);
  if (!in) return;
  rooms::Turn rq;
  rq.text = in->text.value_or("");
  rq.locale = in->locale.value_or("");
  if (in->attachments) rq.attachments = *in->attachments;
  bool stream = in->stream.value_or(false);
  // A turn may carry only files; then the text may be empty.
  if (rq.text.find_first_not_of(" \t\r\n") == std::string::npos && rq.attachments.empty()) {
    return c.bad_request(FieldProblem{"text", "`text` or `attachments` is required",
                                      "需要 `text` 或 `attachments`"});
  }
  std::optional<json> room;
  // The room and its archived flag are checked before any output, so these errors are ordinary
  // JSON answers even when streaming was asked for.
  if (!read_or_500(c, [&](Conn& conn) { room = rooms::find(conn, c.param("id")); })) return;
  if (!room) return c.not_found("room");
  if (room->value("archived", false)) {
    return c.conflict("This room is archived; restore it to talk in it.",
                      "此房间已归档，恢复后才能发言。");
  }
  std::string room_id = c.param("id");
  if (!stream) {
    json messages = json::array(), error;
    // Without streaming the turn runs to the end: message events are gathered in order, only the
    // last error event is kept, and the callback always returns true.
    rooms::run_turn(c.app, room_id, rq, [&](const json& ev) {
      if (ev["type"] == "message") messages.push_back(ev["message"]);
      if (ev["type"] == "error") error = ev;
      return true;
    });
    // An error replaces the whole answer, dropping gathered messages; missing fields fall back to
    // 500 and generic text.
    if (!error.is_null()) {
      return c.error(error.value("status", 500), error.value("code", "error"),
                     error.value("message", "error"), error.value("messageZh", ""));
    }
    return c.reply({{"messages", messages}});
  }
  // The provider runs after this handler returns, so it captures the app by pointer and the room
  // id and turn by value instead of touching c.
  App* app = &c.app;
  c.res.set_header("Cache-Control", "no-store");
  c.res.set_chunked_content_provider(
      "text/event-stream", [app, room_id, rq](size_t, httplib::DataSink& sink) {
        rooms::run_turn(*app, room_id, rq, [&](const json& ev) {
          // Each event becomes one server-sent frame: "data: ", compact JSON and a blank line;
          // invalid UTF-8 is replaced instead of making dump throw.
          std::string line =
              "data: " + ev.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
          // False once the sink is not writable or a write fails; that result goes back to
          // run_turn.
          return sink.is_writable() && sink.write(line.data(), line.size());
        });
        sink.done();
        return true;
      });
}

void register_rooms(RouteTable& t) {
  // Listing needs a session, while creating, deleting and archiving need Access::Owner; flags,
  // reads, threads, reactions, uploads and chat stay at session level.
  t.add("groups", "GET", "/v1/groups", Access::Session, [](Ctx& c) {
    json out;
    if (!read_or_500(c, [&](Conn& conn) { out = to_array(rooms::list(conn)); })) return;
    c.reply({{"groups", out}});
  });
  t.add("createGroup", "POST", "/v1/groups", Access::Owner, create_group);
  t.add("createChannel", "POST", "/v1/channels", Access::Owner, create_channel);
  t.add("groupDetail", "GET", "/v1/groups/{id}", Access::Session, group_detail);
  t.add("updateGroup", "PATCH", "/v1/groups/{id}", Access::Session, update_group);
  t.add("deleteGroup", "DELETE", "/v1/groups/{id}", Access::Owner, delete_group);
  // Archive and unarchive share change_room, so both answer the updated room under "group" or 404.
  t.add("archiveChannel", "POST", "/v1/groups/{id}/archive", Access::Owner, [](Ctx& c) {
    change_room(c, [&](Conn& conn) { return rooms::set_archived(conn, c.param("id"), true); });
  });
  t.add("unarchiveChannel", "POST", "/v1/groups/{id}/unarchive", Access::Owner, [](Ctx& c) {
    change_room(c, [&](Conn& conn) { return rooms::set_archived(conn, c.param("id"), false); });
  });
  t.add("markRoomRead", "POST", "/v1/groups/{id}/read", Access::Session, mark_read);
  t.add("groupThread", "GET", "/v1/groups/{id}/threads/{messageId}", Access::Session,
        group_thread);
  t.add("replyInThread", "POST", "/v1/groups/{id}/messages/{messageId}/replies",
        Access::Session, reply_in_thread);
  t.add("uploadToRoom", "POST", "/v1/groups/{id}/attachments", Access::Session,
        [](Ctx& c) { upload_attachment(c, "room"); });
  t.add("dms", "GET", "/v1/dms", Access::Session, [](Ctx& c) {
    json out;
    if (!read_or_500(c, [&](Conn& conn) { out = to_array(repo::rooms::dms(conn)); })) return;
    c.reply({{"dms", out}});
  });
  t.add("openDm", "POST", "/v1/dms", Access::Session, open_dm);
  t.add("groupChatStream", "POST", "/v1/groups/{id}/chat", Access::Session, group_chat);
  t.add("reactGroupMessage", "POST", "/v1/groups/{id}/messages/{messageId}/reactions",
        Access::Session, react);
}

}  // namespace

MORVEX_ROUTE_AREA("rooms", register_rooms);

}  // namespace morvex::service
