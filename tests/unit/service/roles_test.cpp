// Who may do what: guest sessions exist only when the service is started with
// --allow-guests, and a guest may do everything except the owner's own work (hire,
// edit, duplicate or delete bots, make rooms, save a turn as a skill).
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/router.h"
#include "service_process.h"

using namespace morvex::service::testing;

namespace {

// Checks who may call what by starting real service processes with and without --allow-guests. Two
// tests cover the flag itself: without it no guest session is issued, and a guest token kept in
// the data directory stops working once the service restarts without the flag. The largest test
// has the owner create records first and then replays every writing route with a guest token from
// a table. Each route is expected to return 403, an exact status, or any non-403 status below 500.
// The route table from build_routes then proves that each non-GET, non-public route name appears
// in that table.
const std::string kJson = "application/json";

// With guests disabled, the guest endpoint answers 403 with messages in both languages and a
// sign-in link, and issues no token.
TEST(Roles, WithoutTheFlagThereAreNoGuests) {
  ServiceProcess svc;
  auto c = svc.client();
  auto r = c.Post("/v1/auth/guest", "{}", kJson);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  json body = parse(r);
  EXPECT_EQ(body["error"], "guests_disabled");
  EXPECT_FALSE(body["message"].get<std::string>().empty());
  EXPECT_FALSE(body["messageZh"].get<std::string>().empty());
  EXPECT_NE(body["loginUrl"].get<std::string>().find("/v1/auth/native-start"), std::string::npos);
  EXPECT_FALSE(body.contains("token"));
  // The probe's next call still meets the sign-in requirement.
  EXPECT_EQ(c.Get("/v1/bootstrap")->status, 401);
}

TEST(Roles, AGuestTokenFromAnEarlierRunStopsWorkingWithoutTheFlag) {
  // Both processes are given the same directory, so the second one starts on the sessions the
  // first one stored.
  std::string dir = make_temp_dir();
  std::string guest;
  {
    ServiceProcess open({"--allow-guests"}, dir);
    auto r = open.client().Post("/v1/auth/guest", "{}", kJson);
    ASSERT_EQ(r->status, 200);
    guest = parse(r)["token"];
    EXPECT_EQ(open.client().Get("/v1/bootstrap", bearer(guest))->status, 200);
    // The open process is stopped before the closed one starts on the same directory.
    open.stop();
    ServiceProcess closed({}, dir);
    auto c = closed.client();
    EXPECT_EQ(c.Get("/v1/bootstrap", bearer(guest))->status, 401);
    // Exchanging the old guest token at the token endpoint is refused as well, not only using it
    // as a bearer.
    EXPECT_EQ(c.Post("/v1/auth/token", json{{"token", guest}}.dump(), kJson)->status, 401);
    // The owner is not affected.
    EXPECT_EQ(c.Get("/v1/bootstrap", bearer(closed.token()))->status, 200);
  }
}

// Every writing call with a guest token: owner-only ones get 403, the rest do what
// they do for anyone.
TEST(Roles, EveryWritingOperationWithAGuestToken) {
  // The flags allow guest sessions and set --turn-step-ms to 0 for the chat turns the owner runs
  // below.
  ServiceProcess svc({"--allow-guests", "--turn-step-ms", "0"});
  std::string owner = svc.token();
  auto c = svc.client();
  // Builds a raw request so that any method, DELETE included, can carry the bearer token. A null
  // body sends no body and no Content-Type, which the DELETE rows rely on.
  auto call = [&](const std::string& method, const std::string& path, const std::string& token,
                  const json& body) {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = bearer(token);
    if (!body.is_null()) {
      req.body = body.dump();
      req.headers.emplace("Content-Type", kJson);
    }
    return c.send(req);
  };
  std::string guest = parse(c.Post("/v1/auth/guest", "{}", kJson))["token"];
  // The guest token is expected to be 64 characters long.
  ASSERT_EQ(guest.size(), 64u);

  // Records for the guest to act on, made by the owner.
  json turn = parse(call("POST", "/v1/bots/research-analyst/chat", owner,
                         {{"text", "draft it #draft #secret"}, {"stream", false}}));
  // The owner's chat text with #draft and #secret yields a message carrying both an approval and a
  // secret request. Their ids feed the approval and secret rows of the table.
  std::string mid = turn["message"]["id"];
  std::string aid = turn["message"]["approval"]["id"];
  std::string sid = turn["message"]["secretRequest"]["id"];
  json bg = parse(call("POST", "/v1/bots/research-analyst/chat", owner,
                       {{"text", "/bg gather notes"}, {"stream", false}}));
  // A /bg message starts a worker, and its id is used by the steer and stop rows.
  std::string wid = bg["message"]["workerId"];
  std::string rid = parse(call("POST", "/v1/groups", owner,
                               {{"name", "Room"},
                                {"memberIds", {"research-analyst", "ops-engineer"}}}))["group"]["id"];
  // The first message of a room turn is the target of the guest's reaction and thread reply.
  json room_turn =
      parse(call("POST", "/v1/groups/" + rid + "/chat", owner, {{"text", "hi"}, {"stream", false}}));
  std::string rmid = room_turn["messages"][0]["id"];
  std::string tid = parse(call("POST", "/v1/bots/research-analyst/threads", owner,
                               {{"title", "Side"}}))["thread"]["id"];
  std::string skill = parse(call("POST", "/v1/skills", owner,
                                 {{"name", "Mine"}, {"instructions", "1. a"}}))["skill"]["id"];
  // The skill is edited once before the guest renames it, restores revision 1 and then deletes it.
  // Those three rows run in that order.
  call("PATCH", "/v1/skills/" + skill, owner, {{"instructions", "1. b"}});
  std::string mem = parse(call("POST", "/v1/memory", owner, {{"text", "m"}}))["memory"]["id"];
  // Key k1 exists so the guest's deleteFormValue row has something to remove.
  call("PUT", "/v1/form-values", owner, {{"key", "k1"}, {"value", "v"}});

  constexpr int kOwnerOnly = 403;
  // Zero is never a real status. A row that expects it only has to avoid 403 and stay below 500,
  // which lets rows naming unknown records return 404.
  constexpr int kAllowed = 0;  // anything but 403 and 5xx
  struct Row {
    std::string name, method, path;
    json body;
    int expect;
  };
  // Rows run top to bottom against shared state, so the order within a pair matters. Update comes
  // before delete for threads, memory and skills, and the draft edit comes before the approval is
  // resolved. The owner-only delete of ops-engineer is refused, so that bot is still there for the
  // duplicate and room rows. A name may repeat across rows. For updateBot, renaming is owner-only
  // while pin, hide and unread are open. For createSkill, the body with Zh fields and a
  // description is refused while the plain one returns 201.
  std::vector<Row> rows = {
      {"createBot", "POST", "/v1/bots", {{"name", "Guest hire"}}, kOwnerOnly},
      {"updateBot", "PATCH", "/v1/bots/research-analyst", {{"name", "Renamed"}}, kOwnerOnly},
      {"updateBot", "PATCH", "/v1/bots/research-analyst", {{"pinned", true}}, 200},
      {"updateBot", "PATCH", "/v1/bots/research-analyst", {{"hidden", false}}, 200},
      {"updateBot", "PATCH", "/v1/bots/research-analyst", {{"unread", false}}, 200},
      {"deleteBot", "DELETE", "/v1/bots/ops-engineer", nullptr, kOwnerOnly},
      {"duplicateBot", "POST", "/v1/bots/ops-engineer/duplicate", json::object(), kOwnerOnly},
      {"hirePlaybook", "POST", "/v1/playbooks/playbook.engineering.host-audit/hire", json::object(),
       kOwnerOnly},
      {"suggestPlaybooks", "POST", "/v1/playbooks/suggest", {{"text", "inbox"}}, 200},
      {"createGroup", "POST", "/v1/groups",
       {{"name", "G"}, {"memberIds", {"research-analyst", "ops-engineer"}}}, kOwnerOnly},
      {"createSkill", "POST", "/v1/skills",
       {{"name", "Saved turn"}, {"nameZh", "Saved turn"}, {"description", "d"},
        {"descriptionZh", "d"}, {"instructions", "1. x"}},
       kOwnerOnly},
      {"createSkill", "POST", "/v1/skills", {{"name", "Guest skill"}, {"instructions", "1. y"}},
       201},
      {"updateSkill", "PATCH", "/v1/skills/" + skill, {{"name", "Renamed skill"}}, 200},
      {"restoreSkillRevision", "POST", "/v1/skills/" + skill + "/revisions/1/restore", nullptr, 200},
      {"deleteSkill", "DELETE", "/v1/skills/" + skill, nullptr, 204},
      {"stopBot", "POST", "/v1/bots/research-analyst/stop", json::object(), 200},
      {"createThread", "POST", "/v1/bots/research-analyst/threads", {{"title", "Mine"}}, 201},
      {"updateThread", "PATCH", "/v1/bots/research-analyst/threads/" + tid, {{"archived", true}},
       200},
      {"deleteThread", "DELETE", "/v1/bots/research-analyst/threads/" + tid, nullptr, 204},
      {"chat", "POST", "/v1/bots/research-analyst/chat", {{"text", "hello"}, {"stream", false}},
       200},
      {"reactMessage", "POST", "/v1/bots/research-analyst/messages/" + mid + "/reactions",
       {{"emoji", "👍"}}, 200},
      {"shareMessage", "POST", "/v1/bots/research-analyst/messages/" + mid + "/share",
       json::object(), 200},
      {"groupChatStream", "POST", "/v1/groups/" + rid + "/chat",
       {{"text", "guest here"}, {"stream", false}}, 200},
      {"reactGroupMessage", "POST", "/v1/groups/" + rid + "/messages/" + rmid + "/reactions",
       {{"emoji", "🎉"}}, 200},
      {"createChannel", "POST", "/v1/channels", {{"name", "Guest channel"}}, kOwnerOnly},
      {"archiveChannel", "POST", "/v1/groups/" + rid + "/archive", json::object(), kOwnerOnly},
      {"unarchiveChannel", "POST", "/v1/groups/" + rid + "/unarchive", json::object(), kOwnerOnly},
      {"deleteGroup", "DELETE", "/v1/groups/" + rid, nullptr, kOwnerOnly},
      {"updateGroup", "PATCH", "/v1/groups/" + rid, {{"pinned", true}}, 200},
      {"markRoomRead", "POST", "/v1/groups/" + rid + "/read", json::object(), 200},
      {"replyInThread", "POST", "/v1/groups/" + rid + "/messages/" + rmid + "/replies",
       {{"text", "guest reply"}}, 201},
      {"openDm", "POST", "/v1/dms", {{"botId", "research-analyst"}}, 200},
      {"steerWorker", "POST", "/v1/workers/" + wid + "/steer", {{"text", "faster"}}, kAllowed},
      {"stopWorker", "POST", "/v1/workers/" + wid + "/stop", json::object(), 200},
      {"stopAllWorkers", "POST", "/v1/workers/stop-all", json::object(), 200},
      {"patchGoal", "PATCH", "/v1/goals/goal-weekly-update", {{"status", "paused"}}, 204},
      {"markNotificationsRead", "POST", "/v1/notifications/read", {{"all", true}}, 200},
      {"setNotificationSettings", "PUT", "/v1/me/notification-settings",
       {{"settings", {{"sound", true}}}}, 200},
      {"updateMe", "PATCH", "/v1/me", {{"theme", "dark"}}, 200},
      {"editApprovalDraft", "PATCH", "/v1/approvals/" + aid, {{"to", "sam@example.com"}}, 204},
      {"resolveApproval", "POST", "/v1/approvals/" + aid + "/resolve", {{"decision", "rejected"}},
       200},
      {"provideSecret", "POST", "/v1/secret-requests/" + sid, {{"cancel", true}}, 200},
      {"addMemory", "POST", "/v1/memory", {{"text", "guest note"}}, 201},
      {"updateMemory", "PATCH", "/v1/memory/" + mem, {{"tier", "log"}}, 200},
      {"forgetMemory", "DELETE", "/v1/memory/" + mem, nullptr, 204},
      {"upsertFormValue", "PUT", "/v1/form-values", {{"key", "k2"}, {"value", "v"}}, 200},
      {"deleteFormValue", "DELETE", "/v1/form-values/k1", nullptr, 204},
      {"setPrimaryBot", "PUT", "/v1/team/primary", {{"botId", "chief-of-staff"}}, 204},
      {"stopAll", "POST", "/v1/stop-all", json::object(), 200},
      // The areas below are open to guests: they answer as for anyone (records the guest
      // names that do not exist are 404s), never with 403.
      {"addMailDomain", "POST", "/v1/mail/domains", {{"domain", "guest.example"}}, kAllowed},
      {"verifyMailDomain", "POST", "/v1/mail/domains/guest.example/verify", json::object(),
       kAllowed},
      {"setPrimaryMailDomain", "POST", "/v1/mail/domains/guest.example/primary", json::object(),
       kAllowed},
      {"claimMailbox", "POST", "/v1/mail/address", {{"prefix", "guest"}}, kAllowed},
      {"releaseMailbox", "DELETE", "/v1/mail/address/nope", nullptr, kAllowed},
      {"markMailRead", "POST", "/v1/mail/messages/nope/read", json::object(), kAllowed},
      {"moveMail", "POST", "/v1/mail/messages/nope/folder", {{"folder", "archive"}}, kAllowed},
      {"starMail", "POST", "/v1/mail/messages/nope/star", {{"starred", true}}, kAllowed},
      {"deleteMail", "DELETE", "/v1/mail/messages/nope", nullptr, kAllowed},
      {"draftMailForward", "POST", "/v1/mail/messages/nope/forward", {{"to", "sam@example.com"}},
       kAllowed},
      {"saveMailDraft", "POST", "/v1/mail/drafts", {{"mailboxId", "nope"}}, kAllowed},
      {"deleteMailDraft", "DELETE", "/v1/mail/drafts/nope", nullptr, kAllowed},
      {"saveMailNote", "POST", "/v1/mail/notes", {{"title", "n"}, {"text", "guest"}}, kAllowed},
      {"deleteMailNote", "DELETE", "/v1/mail/notes/nope", nullptr, kAllowed},
      {"addMailRule", "POST", "/v1/mail/rules", {{"pattern", "*@spam.example"}}, kAllowed},
      {"removeMailRule", "DELETE", "/v1/mail/rules/nope", nullptr, kAllowed},
      {"sendMail", "POST", "/v1/mail/send", {{"mailboxId", "nope"}, {"to", "sam@example.com"}},
       kAllowed},
      {"removeMailDomain", "DELETE", "/v1/mail/domains/guest.example", nullptr, kAllowed},
      {"ingestMeeting", "POST", "/v1/meetings", {{"botId", "research-analyst"}}, kAllowed},
      {"createTask", "POST", "/v1/tasks", {{"botId", "research-analyst"}, {"title", "t"}},
       kAllowed},
      {"patchTask", "PATCH", "/v1/tasks/nope", {{"botId", "research-analyst"}}, kAllowed},
      {"setTaskStatus", "POST", "/v1/tasks/nope/status", {{"botId", "research-analyst"}},
       kAllowed},
      {"deleteTask", "DELETE", "/v1/tasks/nope", {{"botId", "research-analyst"}}, kAllowed},
      {"createGoal", "POST", "/v1/goals", {{"title", "Guest goal"}}, kAllowed},
      {"startWorker", "POST", "/v1/bots/research-analyst/workers", {{"instructions", "look"}},
       kAllowed},
      {"startCodingJob", "POST", "/v1/coding/jobs", {{"botId", "research-analyst"}, {"task", "x"}},
       kAllowed},
      {"cancelCodingJob", "POST", "/v1/coding/jobs/nope/cancel", json::object(), kAllowed},
      {"revokeApprovalRule", "DELETE", "/v1/approvals/nope/allow-rule", nullptr, kAllowed},
      {"proposeAllowRule", "POST", "/v1/allow-rule-proposals", {{"botId", "research-analyst"}},
       kAllowed},
      {"confirmAllowRule", "POST", "/v1/allow-rule-proposals/nope/confirm", json::object(),
       kAllowed},
      {"rejectAllowRule", "POST", "/v1/allow-rule-proposals/nope/reject", json::object(),
       kAllowed},
      {"saveGovernance", "PUT", "/v1/governance", json::object(), kAllowed},
      {"createPage", "POST", "/v1/pages", {{"title", "Guest page"}}, kAllowed},
      {"updatePage", "PATCH", "/v1/pages/nope", {{"title", "P"}}, kAllowed},
      {"restorePage", "POST", "/v1/pages/nope/restore", {{"rev", 1}}, kAllowed},
      {"publishPage", "POST", "/v1/pages/nope/publish", {{"published", true}}, kAllowed},
      {"deletePage", "DELETE", "/v1/pages/nope", nullptr, kAllowed},
      {"createRoutine", "POST", "/v1/routines", {{"botId", "research-analyst"}, {"title", "R"}},
       kAllowed},
      {"patchRoutine", "PATCH", "/v1/routines/nope", {{"title", "R2"}}, kAllowed},
      {"pauseRoutine", "POST", "/v1/routines/nope/pause", json::object(), kAllowed},
      {"resumeRoutine", "POST", "/v1/routines/nope/resume", json::object(), kAllowed},
      {"runRoutine", "POST", "/v1/routines/nope/run", json::object(), kAllowed},
      {"cancelRoutineRun", "POST", "/v1/routines/nope/runs/nope/cancel", json::object(),
       kAllowed},
      {"rotateRoutineWebhookSecret", "POST", "/v1/routines/nope/webhook-secret", json::object(),
       kAllowed},
      {"deleteRoutine", "DELETE", "/v1/routines/nope", nullptr, kAllowed},
      {"resumeRun", "POST", "/v1/runs/nope/resume", json::object(), kAllowed},
      {"replayRun", "POST", "/v1/runs/nope/replay", json::object(), kAllowed},
      {"templateExchangeImport", "POST", "/v1/template-exchange", {{"name", "T"}}, kAllowed},
      {"templateExchangeRestore", "POST", "/v1/template-exchange/nope/restore", {{"version", 1}},
       kAllowed},
      {"templateExchangeDelete", "DELETE", "/v1/template-exchange/nope", nullptr, kAllowed},
      {"createVaultLogin", "POST", "/v1/vault/logins", {{"site", "example.com"}}, kAllowed},
      {"createVaultContact", "POST", "/v1/vault/contacts", {{"name", "Sam"}}, kAllowed},
      {"deleteVaultEntry", "DELETE", "/v1/vault/nope", nullptr, kAllowed},
      {"transcribe", "POST", "/v1/audio/transcriptions", json::object(), kAllowed},
      {"speech", "POST", "/v1/audio/speech", json::object(), kAllowed},
      {"resetCapability", "POST", "/v1/capabilities/model/reset", json::object(), 200},
      {"computerTerminal", "POST", "/v1/bots/research-analyst/computer/terminal", {{"action", "read"}}, kAllowed},
      {"computerAction", "POST", "/v1/bots/research-analyst/computer/wake", json::object(), kOwnerOnly},
      {"setComputerRuntime", "POST", "/v1/bots/research-analyst/computer/runtime", {{"runtime", "cloud"}}, kOwnerOnly},
      {"startBotComputer", "POST", "/v1/bots/research-analyst/computer/start", json::object(), kOwnerOnly},
      {"stopBotComputer", "POST", "/v1/bots/research-analyst/computer/stop", json::object(), kOwnerOnly},
      {"setComputerMode", "PUT", "/v1/computers/mode", {{"mode", "shared"}}, kOwnerOnly},
      {"claimControl", "POST", "/v1/bots/research-analyst/computer/control", json::object(), kOwnerOnly},
      {"heartbeatControl", "POST", "/v1/bots/research-analyst/computer/control/heartbeat", json::object(), 200},
      {"releaseControl", "DELETE", "/v1/bots/research-analyst/computer/control", nullptr, 200},
      {"claimComputerOps", "POST", "/v1/bots/research-analyst/computer/ops/claim", json::object(), kOwnerOnly},
      {"completeComputerOp", "POST", "/v1/bots/research-analyst/computer/ops/nope/complete", {{"ok", true}}, kOwnerOnly},
      {"resetBrowserSession", "POST", "/v1/bots/research-analyst/browser-session/reset", json::object(), kOwnerOnly},
      {"connectPlugin", "POST", "/v1/plugins/github/connect", {{"token", "ghp_x"}}, kOwnerOnly},
      {"disconnectPlugin", "POST", "/v1/plugins/github/disconnect", json::object(), kOwnerOnly},
      {"refreshConnectorCatalog", "POST", "/v1/connectors/catalog/refresh", json::object(), 200},
      {"setConnectorCatalogSource", "PUT", "/v1/connectors/catalog/source", {{"url", "https://example.com/c.json"}}, kOwnerOnly},
      {"refreshConnectors", "POST", "/v1/connectors/refresh", json::object(), 204},
      {"setConnectorInstructions", "PUT", "/v1/connectors/github/instructions", {{"instructions", "be brief"}}, kOwnerOnly},
      {"setDevicePolicy", "PATCH", "/v1/devices/nope", {{"executionPolicy", "allow"}}, kOwnerOnly},
      {"revokeDevice", "DELETE", "/v1/devices/nope", nullptr, kOwnerOnly},
      {"agentJob", "POST", "/v1/agent/jobs", {{"type", "exec"}, {"command", "ls"}}, kOwnerOnly},
      {"addMcpServer", "POST", "/v1/mcp/servers", {{"url", "http://127.0.0.1:9/mcp"}}, kOwnerOnly},
      {"updateMcpServer", "PATCH", "/v1/mcp/servers/nope", {{"name", "x"}}, kOwnerOnly},
      {"removeMcpServer", "DELETE", "/v1/mcp/servers/nope", nullptr, kOwnerOnly},
      {"authorizeMcpServer", "POST", "/v1/mcp/servers/nope/authorize", json::object(), kOwnerOnly},
      {"forgetMcpAuthorization", "DELETE", "/v1/mcp/servers/nope/authorization", nullptr, kOwnerOnly},
      {"saveOAuthApp", "PUT", "/v1/oauth2/apps/custom-x", {{"name", "X"}}, kOwnerOnly},
      {"deleteOAuthApp", "DELETE", "/v1/oauth2/apps/custom-x", nullptr, kOwnerOnly},
      {"startOAuth2", "POST", "/v1/oauth2/github/start", json::object(), kAllowed},
      {"deleteCredential", "DELETE", "/v1/credentials/github", nullptr, kAllowed},
  };
  // Collects each route name exercised, including the multipart uploads and logout below, for the
  // completeness check at the end.
  std::set<std::string> covered;
  for (const auto& row : rows) {
    covered.insert(row.name);
    auto r = call(row.method, row.path, guest, row.body);
    ASSERT_TRUE(r) << row.name;
    std::string what = row.name + " " + row.method + " " + row.path + " " + row.body.dump();
    // Rows with kAllowed accept any outcome apart from a refusal or a server error.
    if (row.expect == kAllowed) {
      EXPECT_NE(r->status, 403) << what << " → " << r->body;
      EXPECT_LT(r->status, 500) << what << " → " << r->body;
    } else {
      EXPECT_EQ(r->status, row.expect) << what << " → " << r->body;
    }
    // Every 403, expected or not, must use the forbidden error code and carry a Chinese message.
    if (r->status == 403) {
      json e = parse(r);
      EXPECT_EQ(e["error"], "forbidden") << what;
      EXPECT_FALSE(e["messageZh"].get<std::string>().empty()) << what;
    }
  }
  // Uploads are multipart.
  httplib::MultipartFormDataItems items = {{"file", "hi", "g.txt", "text/plain"}};
  // Uploads go through multipart items, which the JSON call helper cannot send, so they are
  // checked outside the table.
  EXPECT_EQ(c.Post("/v1/bots/research-analyst/attachments", bearer(guest), items)->status, 201);
  covered.insert("uploadAttachment");
  EXPECT_EQ(c.Post("/v1/groups/" + rid + "/attachments", bearer(guest), items)->status, 201);
  covered.insert("uploadToRoom");
  // Signing out ends only the guest's own session.
  EXPECT_EQ(call("POST", "/v1/auth/logout", guest, json::object())->status, 200);
  covered.insert("logout");
  // After logout the guest token is rejected, while the owner token from the same process still
  // works.
  EXPECT_EQ(call("GET", "/v1/me", guest, nullptr)->status, 401);
  EXPECT_EQ(call("GET", "/v1/me", owner, nullptr)->status, 200);

  // Every writing route of the service is in the table (the sign-in calls are public).
  auto table = morvex::service::build_routes();
  // Skips reads and public routes such as sign-in, then requires every other route name to be
  // covered. A new writing route without a row in the table therefore fails this test.
  for (const auto& route : table.routes()) {
    if (route.method == "GET" || route.access == morvex::service::Access::Public) continue;
    EXPECT_TRUE(covered.count(route.name))
        << route.name << " (" << route.method << " " << route.pattern
        << ") is a writing operation missing from the guest table";
  }
}

}  // namespace
