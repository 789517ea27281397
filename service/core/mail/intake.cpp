/*
 * Takes a message received over SMTP and files it in each addressed mailbox that exists. It parses
 * the message, decides from the sender's domain whether the message is authentic, finds any
 * verification code, and settles one hold reason for all copies. In a single write, inbox copies
 * get a notification and queue a worker for the woken bot, while held copies go to junk silently.
 * Workers and the mail-started routines start only after that write succeeds. The returned text is
 * the SMTP reply.
 */
#include "core/mail/intake.h"

#include <iostream>

#include "core/app.h"
#include "core/ids.h"
#include "core/mail/codes.h"
#include "core/mail/message.h"
#include "core/mail/policy.h"
#include "core/repo/mail.h"
#include "core/routines.h"
#include "core/store.h"
#include "core/workers.h"

namespace morvex::service::mail {

bool accepts_recipient(App& app, const std::string& rcpt) {
  bool found = false;
  // This is true only when an address with exactly this name exists.
  app.db->read([&](Conn& c) { found = repo::mail::address_exists(c, rcpt); });
  return found;
}

namespace {

// The bot woken by mail: the team's primary bot when it exists.
std::string woken_bot(Conn& c) {
  // If the primaryBot setting or its value is missing, "chief-of-staff" is used. If that bot does
  // not exist, an empty id is returned and no worker is created, though the notification is still
  // added.
  auto primary = store::record(c, "setting", "primaryBot");
  std::string id = primary ? primary->value("value", "chief-of-staff") : "chief-of-staff";
  return store::bot(c, id) ? id : "";
}

}  // namespace

std::string deliver(App& app, const Envelope& env, const std::string& data, bool truncated) {
  ParsedMail mail = parse_message(data);
  if (truncated) {
    // Only the headers of an oversized message are kept.
    mail.text.clear();
    mail.attachments.clear();
  }
  // The header sender takes precedence over the envelope sender; without an '@' the domain is
  // empty.
  std::string from = !mail.from.empty() ? mail.from : env.mail_from;
  auto at = from.rfind('@');
  std::string from_domain = at == std::string::npos ? "" : from.substr(at + 1);
  bool authentic = authenticated(mail.auth_results, app.options.mail_auth_relay, from_domain);
  // A truncated message has had its text cleared, so no code is searched for.
  std::string code = truncated ? "" : find_verification_code(mail.subject, mail.text);
  json attachments = json::array();
  for (const auto& a : mail.attachments) {
    attachments.push_back({{"name", a.name}, {"type", a.type}, {"bytes", a.bytes}});
  }
  std::vector<json> workers;
  json arrived;  // the first copy that reached an inbox, for routines started by mail
  auto stored = app.db->write([&](Conn& c) {
    // One hold reason, from the rules, sender, authenticity and truncation, applies to every copy;
    // a non-empty reason sends copies to junk.
    std::string reason = hold_reason(repo::mail::rules(c), from, authentic, truncated);
    for (const auto& rcpt : env.rcpt_to) {
      auto box = repo::mail::address_by_name(c, rcpt);
      if (!box) continue;  // released while the message was coming in
      repo::mail::NewMessage m;
      m.mailbox_id = (*box)["id"];
      m.from = from;
      m.from_name = mail.from_name;
      m.subject = mail.subject;
      m.text = mail.text;
      m.headers = mail.headers;
      m.code = code;
      m.reason = reason;
      m.folder = reason.empty() ? "inbox" : "junk";
      m.message_id = mail.message_id;
      m.attachments = attachments;
      m.raw_bytes = static_cast<int64_t>(data.size());
      json saved = repo::mail::add_message(c, m);
      // Junk copies are stored but raise no notification, worker or routine.
      if (!reason.empty()) continue;
      if (arrived.is_null()) arrived = {{"from", from}, {"subject", mail.subject}, {"mailId", saved["id"]}};
      std::string bot = woken_bot(c);
      std::string subject = mail.subject.empty() ? "(no subject)" : mail.subject;
      store::add_notification(c, "mail", bot, "main",
                              {{"title", "New mail from " + from},
                               {"titleZh", "新邮件：" + from},
                               {"body", store::clip(subject, 180)},
                               {"mailId", saved["id"]},
                               {"mailboxId", m.mailbox_id}});
      if (!bot.empty()) {
        workers.push_back(WorkerPool::create(
            c, bot, "main", "Read new mail from " + from + ": " + store::clip(subject, 60)));
      }
    }
    return true;
  });
  // A temporary 451 reply asks the sender to retry; the workers gathered inside the failed write
  // are not run.
  if (!stored) {
    std::cerr << "morvex-bot-service: mail not stored: " << stored.error() << std::endl;
    return "451 4.3.0 Could not store the message, try again later";
  }
  // Workers start only after the write has committed, so they can read the stored mail.
  for (const auto& w : workers) app.workers->run(app, w);
  if (!arrived.is_null() && app.scheduler) app.scheduler->on_new_mail(arrived);
  // The reply is 250 even when no recipient mailbox still existed.
  return "250 2.0.0 Ok";
}

}  // namespace morvex::service::mail
