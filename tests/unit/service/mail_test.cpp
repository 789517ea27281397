// Mail over real sockets: Python's smtplib delivers MIME messages to the service's
// SMTP port, the API shows them in the right folders, and a message sent through a
// relay (aiosmtpd) arrives with the right headers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "service_process.h"

using namespace morvex::service::testing;

namespace {

// Starts the real service through ServiceProcess and drives mail end to end. A Python smtplib
// script delivers messages to the SMTP port read from the startup banner. The HTTP API, through
// Api with the process token, then lists, moves, forwards and deletes them, and an aiosmtpd child
// stores what the service sends out. set_up_mailbox has to run before delivery, because a verified
// domain, a claimed address and an allow rule for partner.test must exist. kFixtures, taken from
// MORVEX_FIXTURES, locates both Python scripts.
const std::string kFixtures = MORVEX_FIXTURES;

int smtp_port(const ServiceProcess& s) {
  auto at = s.banner().find("smtp=smtp://");
  if (at == std::string::npos) return 0;
  std::string rest = s.banner().substr(at + 12);
  return std::stoi(rest.substr(rest.rfind(':', rest.find_first_of(" \n")) + 1));
}

// Runs the smtplib sender; one JSON result per message.
std::vector<json> send_mail(int port, const json& specs) {
  // The spec goes into a fresh temp directory, is fed to the script on stdin, and the directory is
  // removed afterwards.
  std::string spec_path = make_temp_dir() + "/spec.json";
  std::ofstream(spec_path) << specs.dump();
  std::string cmd = "python3 " + kFixtures + "/mail_sender.py " + std::to_string(port) + " < " + spec_path;
  // If popen fails the read loop is skipped and an empty vector returns, which the caller's size
  // assertion reports.
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<json> out;
  char line[4096];
  while (p && fgets(line, sizeof line, p)) out.push_back(json::parse(line, nullptr, false));
  if (p) pclose(p);
  std::filesystem::remove_all(std::filesystem::path(spec_path).parent_path());
  return out;
}

// Each call opens a new client and sends the bearer token; every method other than GET and DELETE
// is sent as a JSON POST, with a null body sent as "{}".
struct Api {
  ServiceProcess& svc;
  std::string token;
  json call(const std::string& method, const std::string& path, const json& body = nullptr,
            int* status = nullptr) {
    auto c = svc.client();
    httplib::Result r = method == "GET"      ? c.Get(path, bearer(token))
                        : method == "DELETE" ? c.Delete(path, bearer(token))
                                             : c.Post(path, bearer(token),
                                                      body.is_null() ? "{}" : body.dump(),
                                                      "application/json");
    // Status 0 means no HTTP response arrived at all.
    if (status) *status = r ? r->status : 0;
    // A missing or empty body gives null json, so callers can index the result without checking.
    return r && !r->body.empty() ? json::parse(r->body, nullptr, false) : json();
  }
};

// Returns the first message with that subject, or null json, which callers compare against json()
// to test absence.
json by_subject(const json& messages, const std::string& subject) {
  for (const auto& m : messages) {
    if (m.value("subject", "") == subject) return m;
  }
  return json();
}

// Sets up mail.test with bot@mail.test and partner.test allowed.
std::string set_up_mailbox(Api& api) {
  int status = 0;
  // Before any domain exists, claiming an address fails with no_domain.
  json r = api.call("POST", "/v1/mail/address", {{"prefix", "bot"}}, &status);
  EXPECT_EQ(status, 409);
  EXPECT_EQ(r.value("error", ""), "no_domain");
  // The domain is given in mixed case, yet the address checks below use mail.test, so the service
  // stores domains lowercased.
  api.call("POST", "/v1/mail/domains", {{"domain", "Mail.Test"}}, &status);
  EXPECT_EQ(status, 200);
  json account = api.call("GET", "/v1/mail");
  EXPECT_EQ(account["domains"][0]["records"][0]["type"], "TXT");
  // Verification is set directly through the verified flag.
  api.call("POST", "/v1/mail/domains/mail.test/verify", {{"verified", true}}, &status);
  EXPECT_EQ(status, 200);
  json claimed = api.call("POST", "/v1/mail/address", {{"prefix", "bot"}}, &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(claimed["address"]["address"], "bot@mail.test");
  // The prefix "Bot" collides with "bot", so address uniqueness ignores case.
  r = api.call("POST", "/v1/mail/address", {{"prefix", "Bot"}}, &status);
  EXPECT_EQ(status, 409);
  EXPECT_EQ(r.value("error", ""), "address_taken");
  // With no prefix the service picks the address itself. The check proves it ends with
  // "@mail.test", 10 characters, since rfind returns npos when the text is absent.
  json free = api.call("POST", "/v1/mail/address", json::object(), &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(free["address"]["address"].get<std::string>().rfind("@mail.test"),
            free["address"]["address"].get<std::string>().size() - 10);
  // Without this allow rule, mail from partner.test would be held as unknown_sender.
  api.call("POST", "/v1/mail/rules", {{"pattern", "partner.test"}, {"effect", "allow"}}, &status);
  EXPECT_EQ(status, 200);
  return claimed["address"]["id"];
}

}  // namespace

TEST(MailIntake, SmtplibMessagesLandInTheRightFolders) {
  // Port 0 lets the system pick the SMTP port, which smtp_port then reads back from the banner.
  ServiceProcess svc({"--smtp", "127.0.0.1:0", "--mail-auth-relay", "mx.relay.test",
                      "--mail-max-bytes", "65536", "--turn-step-ms", "1"});
  int port = smtp_port(svc);
  ASSERT_GT(port, 0) << svc.banner();
  Api api{svc, svc.token()};
  std::string box = set_up_mailbox(api);

  json specs = json::array({
      {{"kind", "attachment"}, {"to", "bot@mail.test"}, {"subject", "Quarterly report"}},
      {{"kind", "utf8_subject"}, {"to", "BOT@mail.test"}, {"subject", "Grüße 你好 — welcome"}},
      {{"kind", "html_only"}, {"to", "bot@mail.test"}, {"subject", "Welcome"}},
      {{"kind", "forged"}, {"to", "bot@mail.test"}, {"subject", "Wire money now"},
       {"from", "ceo@partner.test"}},
      {{"kind", "too_large"}, {"to", "bot@mail.test"}, {"subject", "Huge"}},
      {{"kind", "plain"}, {"to", "nobody@mail.test"}, {"subject", "Lost"}},
      {{"kind", "signed"}, {"to", "bot@mail.test"}, {"subject", "Hello from a stranger"},
       {"from", "someone@elsewhere.test"}},
      {{"kind", "code_zh"}, {"to", "bot@mail.test"}, {"subject", "注册验证"}},
      {{"kind", "gb2312"}, {"to", "bot@mail.test"}},
  });
  auto results = send_mail(port, specs);
  // The sender script prints one result per spec, in order.
  ASSERT_EQ(results.size(), specs.size());
  for (const auto& r : results) {
    // The unknown recipient is refused with 550 at RCPT, so that message is stored nowhere.
    if (r["kind"] == "plain") {
      EXPECT_FALSE(r["ok"].get<bool>());
      EXPECT_EQ(r["code"], 550);
    } else {
      EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
    }
  }

  json inbox = api.call("GET", "/v1/mail/messages?mailboxId=" + box + "&folder=inbox&body=1")["messages"];
  json junk = api.call("GET", "/v1/mail/messages?mailboxId=" + box + "&folder=junk&body=1")["messages"];
  // Inbox holds the attachment, UTF-8 subject, HTML-only, Chinese code and GB2312 messages; junk
  // holds the forged, oversized and unknown-sender ones. That makes 8 stored, the usage count
  // checked later.
  EXPECT_EQ(inbox.size(), 5u) << inbox.dump();
  EXPECT_EQ(junk.size(), 3u) << junk.dump();

  json report = by_subject(inbox, "Quarterly report");
  EXPECT_NE(report.value("text", "").find("Report attached."), std::string::npos);
  EXPECT_NE(by_subject(inbox, "Grüße 你好 — welcome"), json());
  json html = by_subject(inbox, "Welcome");
  // The code is found in the text converted from the HTML-only body.
  EXPECT_EQ(html.value("code", ""), "482913");
  EXPECT_NE(html.value("text", "").find("Welcome aboard!"), std::string::npos);
  EXPECT_EQ(html.value("text", "").find("alert"), std::string::npos);
  EXPECT_EQ(html.value("text", "").find("<"), std::string::npos);
  EXPECT_EQ(by_subject(inbox, "注册验证").value("code", ""), "905172");
  // The gb2312 spec gives no subject, so this subject comes from the sender script.
  json gb = by_subject(inbox, "注册确认");
  EXPECT_EQ(gb.value("code", ""), "735102");
  EXPECT_NE(gb.value("text", "").find("您的验证码是"), std::string::npos);

  json forged = by_subject(junk, "Wire money now");
  EXPECT_EQ(forged.value("reason", ""), "unauthenticated");
  EXPECT_TRUE(forged.value("quarantined", false));
  json big = by_subject(junk, "Huge");
  EXPECT_EQ(big.value("reason", ""), "too_large");
  // The "x" default separates a missing key from an empty one: the oversized message is stored
  // with its text empty.
  EXPECT_EQ(big.value("text", "x"), "");
  EXPECT_EQ(by_subject(junk, "Hello from a stranger").value("reason", ""), "unknown_sender");

  // Inbox mail tells the primary bot and wakes it; held mail does not.
  json notes = api.call("GET", "/v1/notifications?limit=40")["notifications"];
  int mail_notes = 0;
  for (const auto& n : notes) {
    if (n["kind"] == "mail") {
      ++mail_notes;
      EXPECT_EQ(n.value("botId", ""), "chief-of-staff");
      EXPECT_EQ(n.value("threadId", ""), "main");
    }
  }
  // One notification per inbox message, five, and none for the three held ones.
  EXPECT_EQ(mail_notes, 5);
  json workers = api.call("GET", "/v1/workers?botId=chief-of-staff")["workers"];
  // At least as many workers as inbox messages; GE allows for others already running.
  EXPECT_GE(workers.size(), 5u);

  // Forward keeps the attachment names; a bad recipient is refused by code.
  int status = 0;
  json fwd = api.call("POST", "/v1/mail/messages/" + report["id"].get<std::string>() + "/forward",
                      {{"to", "ana@partner.test"}}, &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(fwd["draft"]["subject"], "Fwd: Quarterly report");
  // The forwarded draft carries two attachments, with the CSV from the report second under its
  // decoded name.
  ASSERT_EQ(fwd["draft"]["attachments"].size(), 2u);
  EXPECT_EQ(fwd["draft"]["attachments"][1]["name"], "数据.csv");
  // A CRLF in the recipient is caught by the recipient check and answered with its code.
  json bad = api.call("POST", "/v1/mail/messages/" + report["id"].get<std::string>() + "/forward",
                      {{"to", "ana@partner.test\r\nBcc: x@y.test"}}, &status);
  EXPECT_EQ(status, 400);
  EXPECT_EQ(bad.value("error", ""), "invalid_recipient");

  // Star, move to trash, delete for good; usage follows.
  std::string id = report["id"];
  api.call("POST", "/v1/mail/messages/" + id + "/star", {{"starred", true}}, &status);
  // State changes answer 204 with no body.
  EXPECT_EQ(status, 204);
  json starred = api.call("GET", "/v1/mail/messages?mailboxId=" + box + "&starred=1")["messages"];
  ASSERT_EQ(starred.size(), 1u);
  // Listings without body=1 leave out the message text.
  EXPECT_FALSE(starred[0].contains("text"));
  api.call("POST", "/v1/mail/messages/" + id + "/folder", {{"folder", "trash"}}, &status);
  EXPECT_EQ(status, 204);
  json before = api.call("GET", "/v1/mail/messages?mailboxId=" + box + "&folder=trash");
  EXPECT_EQ(before["messages"].size(), 1u);
  // Usage counts every stored message, trash included, so deleting for good drops it from 8 to 7.
  EXPECT_EQ(before["usage"]["count"], 8);
  api.call("DELETE", "/v1/mail/messages/" + id, nullptr, &status);
  EXPECT_EQ(status, 204);
  json after = api.call("GET", "/v1/mail/messages?mailboxId=" + box + "&folder=trash");
  EXPECT_EQ(after["messages"].size(), 0u);
  EXPECT_EQ(after["usage"]["count"], 7);
  api.call("DELETE", "/v1/mail/messages/" + id, nullptr, &status);
  // Deleting an already deleted message gives 404.
  EXPECT_EQ(status, 404);

  // Trusting the forged sender's address still needs authentication to reach the inbox,
  // but moving it there by hand releases it.
  api.call("POST", "/v1/mail/messages/" + forged["id"].get<std::string>() + "/folder",
           {{"folder", "inbox"}}, &status);
  // A manual move into the inbox clears the quarantine flag.
  json moved = by_subject(
      api.call("GET", "/v1/mail/messages?mailboxId=" + box + "&folder=inbox")["messages"],
      "Wire money now");
  EXPECT_FALSE(moved.value("quarantined", true));

  // Sending without a relay is refused with its code; header injection never passes.
  json no_relay = api.call("POST", "/v1/mail/send",
                           {{"mailboxId", box}, {"to", "ana@partner.test"}, {"subject", "Hi"}},
                           &status);
  // This service has no --smtp-relay, so sending is refused with 409.
  EXPECT_EQ(status, 409);
  EXPECT_EQ(no_relay.value("error", ""), "smtp_not_configured");
  json injected = api.call(
      "POST", "/v1/mail/send",
      {{"mailboxId", box}, {"to", "ana@partner.test"}, {"subject", "Hi\r\nBcc: x@y.test"}}, &status);
  // The CRLF subject is refused with 400 although no relay is configured, so fields are validated
  // before the relay check.
  EXPECT_EQ(status, 400);
  EXPECT_EQ(injected.value("field", ""), "subject");
}

TEST(MailIntake, PagesAndBadQueries) {
  // With SMTP off there is no listener, and the banner says so.
  ServiceProcess svc({"--smtp", "off"});
  EXPECT_NE(svc.banner().find("smtp=off"), std::string::npos);
  Api api{svc, svc.token()};
  int status = 0;
  // A missing mailboxId is a bad request, while an unknown one is not found.
  api.call("GET", "/v1/mail/messages?folder=inbox", nullptr, &status);
  EXPECT_EQ(status, 400);
  api.call("GET", "/v1/mail/messages?mailboxId=mb_nope&folder=inbox", nullptr, &status);
  EXPECT_EQ(status, 404);
  api.call("POST", "/v1/mail/domains", {{"domain", "not a domain"}}, &status);
  EXPECT_EQ(status, 400);
  api.call("POST", "/v1/mail/domains", {{"domain", "corp.test"}}, &status);
  api.call("POST", "/v1/mail/domains", {{"domain", "corp.test"}}, &status);
  // Adding the same domain twice conflicts.
  EXPECT_EQ(status, 409);
  api.call("POST", "/v1/mail/domains/corp.test/primary", json::object(), &status);
  // A domain can only become primary once verified.
  EXPECT_EQ(status, 409);  // not verified yet
  api.call("POST", "/v1/mail/rules", {{"pattern", "nope"}, {"effect", "allow"}}, &status);
  // A single-label pattern is rejected, as normalise_pattern returns empty for it.
  EXPECT_EQ(status, 400);
  api.call("POST", "/v1/mail/drafts", {{"mailboxId", "mb_nope"}}, &status);
  EXPECT_EQ(status, 404);
  json note = api.call("POST", "/v1/mail/notes", {{"title", "Keys"}, {"text", "door code"}}, &status);
  EXPECT_EQ(status, 200);
  api.call("POST", "/v1/mail/notes", {{"id", "mn_missing"}, {"title", "x"}}, &status);
  EXPECT_EQ(status, 404);
  // The failed update to a missing id created nothing, so only one note exists.
  EXPECT_EQ(api.call("GET", "/v1/mail/notes")["notes"].size(), 1u);
}

namespace {
// The aiosmtpd relay as a child process, storing what it accepts in a folder.
struct Relay {
  // Stays -1 when pipe or fork fails, so the destructor then sends no signal.
  pid_t pid = -1;
  // Stays 0 unless the script's first line is "ready <port>"; the test asserts on it.
  int port = 0;
  // Created before the constructor body runs and passed to the script as the folder for accepted
  // messages.
  std::string dir = make_temp_dir();
  Relay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    // The child's stdout becomes the pipe's write end, so the script's ready line reaches the
    // parent.
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      std::string script = kFixtures + "/mail_relay.py";
      // aiosmtpd is Debian's python3-aiosmtpd: the system interpreter has it.
      execl("/usr/bin/python3", "python3", script.c_str(), dir.c_str(), nullptr);
      // Reached only if execl fails; _exit skips the parent's exit handlers in the child.
      _exit(127);
    }
    // The parent closes its write end so a child that dies before printing gives EOF instead of a
    // hang.
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    char line[256] = {0};
    if (fgets(line, sizeof line, out) && std::string(line).rfind("ready ", 0) == 0) {
      // The port number follows the 6 characters of "ready ".
      port = std::atoi(line + 6);
    }
    fclose(out);
  }
  ~Relay() {
    if (pid > 0) {
      // SIGTERM stops the script and waitpid reaps it before the folder is removed.
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(dir);
  }
};
}  // namespace

TEST(MailOutbound, RelayReceivesTheMessageWithItsHeaders) {
  Relay relay;
  ASSERT_GT(relay.port, 0) << "the aiosmtpd relay did not report its port";
  ServiceProcess svc({"--smtp", "off", "--smtp-relay",
                      "smtp://127.0.0.1:" + std::to_string(relay.port)});
  Api api{svc, svc.token()};
  int status = 0;
  // Setup calls skip status checks; a failure surfaces when box is read from the address response.
  api.call("POST", "/v1/mail/domains", {{"domain", "mail.test"}});
  api.call("POST", "/v1/mail/domains/mail.test/verify", {{"verified", true}});
  std::string box = api.call("POST", "/v1/mail/address", {{"prefix", "bot"}})["address"]["id"];
  json draft = api.call("POST", "/v1/mail/drafts",
                        {{"mailboxId", box}, {"to", "ana@partner.test"}, {"subject", "x"}});
  json sent = api.call("POST", "/v1/mail/send",
                       {{"mailboxId", box},
                        {"to", "ana@partner.test, bo@partner.test"},
                        {"subject", "Grüße from the bot"},
                        {"text", "Line one\nLine two"},
                        {"draftId", draft["draft"]["id"]}},
                       &status);
  ASSERT_EQ(status, 200) << sent.dump();
  std::string eml;
  // Polls for the relay's first stored message, 1.eml, up to 100 times 50 ms, about five seconds.
  for (int i = 0; i < 100 && eml.empty(); ++i) {
    std::ifstream f(relay.dir + "/1.eml");
    std::stringstream ss;
    ss << f.rdbuf();
    eml = ss.str();
    if (eml.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(eml.find("X-Envelope-From: bot@mail.test"), std::string::npos) << eml;
  // The recipients are joined with a bare comma although the request separated them with ", ".
  EXPECT_NE(eml.find("X-Envelope-To: ana@partner.test,bo@partner.test"), std::string::npos);
  EXPECT_NE(eml.find("From: bot@mail.test"), std::string::npos);
  EXPECT_NE(eml.find("Subject: =?"), std::string::npos);  // encoded word for the umlaut
  EXPECT_NE(eml.find("Message-Id: <" + sent["messageId"].get<std::string>() + ">"),
            std::string::npos);
  EXPECT_NE(eml.find("Line two"), std::string::npos);
  json in_sent = api.call("GET", "/v1/mail/messages?mailboxId=" + box + "&folder=sent&body=1");
  ASSERT_EQ(in_sent["messages"].size(), 1u);
  EXPECT_EQ(in_sent["messages"][0]["subject"], "Grüße from the bot");
  EXPECT_EQ(api.call("GET", "/v1/mail/drafts")["drafts"].size(), 0u);  // the draft went out
  json audit = api.call("GET", "/v1/audit?limit=20");
  ASSERT_FALSE(audit["entries"].empty());
  // The newest audit entry comes first.
  EXPECT_EQ(audit["entries"][0]["event"], "sent");
  EXPECT_EQ(audit["entries"][0]["actor"], "Owner");
  EXPECT_NE(audit["entries"][0]["summary"].get<std::string>().find("Grüße from the bot"), std::string::npos);

  // A relay that refuses leaves nothing under "sent".
  ServiceProcess dead({"--smtp", "off", "--smtp-relay", "smtp://127.0.0.1:1"}, "");
  Api api2{dead, dead.token()};
  api2.call("POST", "/v1/mail/domains", {{"domain", "mail.test"}});
  api2.call("POST", "/v1/mail/domains/mail.test/verify", {{"verified", true}});
  std::string box2 = api2.call("POST", "/v1/mail/address", {{"prefix", "bot"}})["address"]["id"];
  json failed = api2.call("POST", "/v1/mail/send", {{"mailboxId", box2}, {"to", "a@b.test"}}, &status);
  // A failed relay answers relay_failed, is audited as send_failed and leaves the sent folder
  // empty.
  EXPECT_EQ(failed.value("error", ""), "relay_failed");
  json audit2 = api2.call("GET", "/v1/audit?limit=20");
  ASSERT_FALSE(audit2["entries"].empty());
  EXPECT_EQ(audit2["entries"][0]["event"], "send_failed");
  EXPECT_EQ(api2.call("GET", "/v1/mail/messages?mailboxId=" + box2 + "&folder=sent")["messages"].size(), 0u);
}
