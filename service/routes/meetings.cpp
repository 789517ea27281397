// Meeting notes: a pasted transcript becomes a summary and a list of tasks.
#include "contract/requests.gen.h"
#include "core/ids.h"
#include "core/pages_rules.h"
#include "core/repo/pages.h"
#include "routes/area.h"
#include "routes/paging.h"

namespace morvex::service {

namespace {

void list_meetings(Ctx& c) {
  // An empty botId counts as missing.
  if (c.query("botId").empty()) {
    return c.bad_field("botId", "is required", "是必填项");
  }
  auto p = page_query(c, 100, 500);
  if (!p) return;
  Page page;
  if (!read_or_500(c, [&](Conn& conn) { page = repo::meetings::list(conn, c.query("botId"), *p); }))
    return;
  json reply = {{"meetings", page.items}};
  add_next_cursor(reply, page);
  c.reply(reply);
}

void ingest_meeting(Ctx& c) {
  auto rq = read_request<contract::IngestMeetingRequest>(c);
  if (!rq) return;
  const std::string& bot = rq->botId;
  const auto& thread = rq->threadId;
  std::string title = rq->title.value_or("");
  const std::string& transcript = rq->transcript;
  bool known = false;
  // The bot is confirmed before the transcript is processed, so an unknown bot costs no
  // note-taking.
  if (!read_or_500(c, [&](Conn& conn) { known = store::bot(conn, bot).has_value(); })) return;
  if (!known) return c.not_found("bot");
  auto notes = library::take_notes(transcript);
  json tasks = json::array(), ids = json::array();
  for (auto& t : notes.tasks) {
    // Each task gets a fresh id. taskIds and tasks list the same ids in the same order.
    std::string id = new_id("mtask-");
    tasks.push_back({{"id", id}, {"title", t}, {"status", "open"}});
    ids.push_back(id);
  }
  // A missing title, or one made only of spaces, tabs or line breaks, becomes "Meeting notes".
  if (title.find_first_not_of(" \t\r\n") == std::string::npos) title = "Meeting notes";
  json meeting = {{"title", title}, {"taskIds", ids}, {"tasks", tasks}};
  // "summary" is left out entirely, rather than stored empty, when take_notes found none.
  if (!notes.summary.empty()) meeting["summary"] = notes.summary;
  if (!write_or_500(c, [&](Conn& conn) {
        // The reply is what create returns, not the JSON built above.
        meeting = repo::meetings::create(conn, bot, thread, meeting, transcript);
        return true;
      })) {
    return;
  }
  c.reply({{"meeting", meeting}}, 201);
}

void register_meetings(RouteTable& t) {
  t.add("meetings", "GET", "/v1/meetings", Access::Session, list_meetings);
  t.add("ingestMeeting", "POST", "/v1/meetings", Access::Session, ingest_meeting);
}

}  // namespace

MORVEX_ROUTE_AREA("meetings", register_meetings);

}  // namespace morvex::service
