// Mail: domains and addresses, the messages received over SMTP, drafts, notes, the
// sender rules, and sending through a relay.
#include <algorithm>
#include <regex>

#include "contract/requests.gen.h"
#include "core/ids.h"
#include "core/mail/dns.h"
#include "core/mail/outbound.h"
#include "core/mail/policy.h"
#include "core/repo/governance.h"
#include "core/repo/mail.h"
#include "routes/area.h"
#include "routes/paging.h"

namespace morvex::service {

namespace {

namespace mailrepo = repo::mail;

// Moves each element into a JSON array; an empty vector gives [] rather than null.
json to_array(std::vector<json> v) {
  json a = json::array();
  for (auto& x : v) a.push_back(std::move(x));
  return a;
}

// Trims only spaces and tabs, then lowercases byte by byte. " Mail.Example.COM\t" becomes
// "mail.example.com", and an all-blank string becomes "".
std::string lower_trim(std::string s) {
  s.erase(0, s.find_first_not_of(" \t"));
  s.erase(s.find_last_not_of(" \t") + 1);
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return s;
}

[[noreturn]] void refuse(int status, const std::string& code, const std::string& en,
                         const std::string& zh) {
  // Thrown inside a write callback, this leaves the write to roll back and answer with the given
  // status.
  throw HttpError(status, code, en, zh);
}

// Writes that refuse with an HttpError inside roll back and answer it; "not found"
// when fn returns false.
void change(Ctx& c, const std::string& what, const std::function<bool(Conn&)>& fn) {
  // Replies 204 only when the write succeeded; otherwise write_found has already sent the 404 or
  // error.
  if (write_found(c, what, fn)) c.no_content();
}

void account(Ctx& c) {
  json out;
  if (!read_or_500(c, [&](Conn& conn) {
        out["domains"] = to_array(mailrepo::domains(conn));
        out["addresses"] = to_array(mailrepo::addresses(conn));
        out["defaultDomain"] = mailrepo::default_domain(conn);
        // Whether a relay is set comes from the server options, not the database.
        out["relayConfigured"] = !c.app.options.smtp_relay.empty();
      })) {
    return;
  }
  c.reply(out);
}

void add_domain(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  std::string domain = lower_trim(contract::AddMailDomainRequest::from(*body).domain);
  if (mail::normalise_pattern(domain) != domain || domain.find('@') != std::string::npos) {
    throw_field("domain", "must be a domain name such as mail.example.com",
                "必须是域名，例如 mail.example.com");
  }
  json out;
  if (!write_or_500(c, [&](Conn& conn) {
        // A false return means the domain is already there and gives 409. The new row is read back
        // in the same transaction for the reply.
        if (!mailrepo::add_domain(conn, domain)) {
          refuse(409, "conflict", "That domain is already registered", "该域名已登记");
        }
        out = *mailrepo::domain(conn, domain);
        return true;
      })) {
    return;
  }
  c.reply({{"domain", out}});
}

// Marking a domain verified asks DNS first when DNS can answer: the TXT record shown
// for the domain must be there. Reserved test names and an unreachable resolver take
// the caller's word.
void verify_domain(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  // `verified` defaults to true; setting it false skips DNS entirely.
  bool verified = contract::VerifyMailDomainRequest::from(*body).verified.value_or(true);
  std::string name = lower_trim(c.param("domain"));
  std::optional<json> d;
  if (!read_or_500(c, [&](Conn& conn) { d = mailrepo::domain(conn, name); })) return;
  if (!d) return c.not_found("mail domain");
  std::string how = "claimed";
  if (verified && !mail::reserved_domain(name)) {
    // Only the first DNS record listed for the domain is checked.
    const json& rec = (*d)["records"][0];
    auto answer = mail::txt_record_present(rec["name"], rec["value"]);
    // A missing record refuses with 409 and returns the record to add. Found records the check as
    // "dns"; any other answer, like a reserved name, keeps "claimed".
    if (answer == mail::DnsAnswer::Missing) {
      std::string record = rec["name"].get<std::string>() + " TXT " + rec["value"].get<std::string>();
      return c.error(409, "dns_not_verified",
                     "DNS does not show the record " + record + " yet",
                     "DNS 里还没有记录 " + record, {{"record", rec}});
    }
    if (answer == mail::DnsAnswer::Found) how = "dns";
  }
  if (!write_found(c, "mail domain", [&](Conn& conn) {
        if (!mailrepo::set_verified(conn, name, verified)) return false;
        // The default domain is re-evaluated after every change of verified state.
        mailrepo::promote_first_verified(conn);
        return true;
      })) {
    return;
  }
  c.reply({{"ok", true}, {"verified", verified}, {"checkedBy", how}});
}

void set_primary(Ctx& c) {
  std::string name = lower_trim(c.param("domain"));
  change(c, "mail domain", [&](Conn& conn) {
    auto d = mailrepo::domain(conn, name);
    if (!d) return false;
    // Only a verified domain may become the default; an unknown one gives 404 through change.
    if (!(*d)["verified"].get<bool>()) {
      refuse(409, "not_verified", "Verify the domain before making it the default",
             "请先验证该域名，再设为默认");
    }
    return mailrepo::set_primary(conn, name);
  });
}

void remove_domain(Ctx& c) {
  std::string name = lower_trim(c.param("domain"));
  change(c, "mail domain", [&](Conn& conn) {
    if (!mailrepo::domain(conn, name)) return false;
    // Refuses with 409 while any address still uses the domain. After removal the default is
    // re-evaluated, as the removed domain may have been it.
    if (mailrepo::addresses_on(conn, name) > 0) {
      refuse(409, "domain_in_use", "Release the addresses on this domain first",
             "请先释放该域名下的地址");
    }
    mailrepo::remove_domain(conn, name);
    mailrepo::promote_first_verified(conn);
    return true;
  });
}

void claim(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  auto rq = contract::ClaimMailboxRequest::from(*body);
  std::string prefix = lower_trim(rq.prefix.value_or(""));
  // One to 64 characters: starts and ends with a letter or digit, with dots, dashes and
  // underscores allowed in between. "sales.team" passes, while "-sales" and "a." fail, and "a..b"
  // is refused by the check after.
  static const std::regex shape("[a-z0-9]([a-z0-9._-]{0,62}[a-z0-9])?");
  if (!prefix.empty() &&
      (!std::regex_match(prefix, shape) || prefix.find("..") != std::string::npos)) {
    throw_field("prefix", "may use letters, digits, dots, dashes and underscores",
                "只能包含字母、数字、点、短横线和下划线");
  }
  json address;
  if (!write_or_500(c, [&](Conn& conn) {
        // Without a domain in the body the default is used. An empty default, an unknown domain or
        // an unverified one all give 409 "no_domain".
        std::string domain = rq.domain ? lower_trim(*rq.domain) : mailrepo::default_domain(conn);
        auto d = domain.empty() ? std::nullopt : mailrepo::domain(conn, domain);
        if (!d || !(*d)["verified"].get<bool>()) {
          refuse(409, "no_domain", "No verified mail domain is set up yet",
                 "还没有已验证的邮件域名");
        }
        // With no prefix a random "bot-" name from random_hex(3) is used. A taken name, random or
        // chosen, is refused with 409 rather than retried.
        std::string chosen = prefix.empty() ? "bot-" + random_hex(3) : prefix;
        if (mailrepo::address_exists(conn, chosen + "@" + domain)) {
          refuse(409, "address_taken", "That prefix is taken", "该前缀已被占用");
        }
        address = mailrepo::add_address(conn, chosen + "@" + domain, domain);
        return true;
      })) {
    return;
  }
  c.reply({{"address", address}});
}

void messages(Ctx& c) {
  auto page = page_query(c, 100, 200);
  if (!page) return;
  mailrepo::MessageQuery q;
  q.mailbox_id = c.query("mailboxId");
  // Starred lists ignore the folder. Otherwise the folder defaults to "inbox" and must be one of
  // the five names, and that check runs before the mailboxId check.
  q.starred = c.query("starred") == "1";
  q.folder = c.query("folder");
  q.body = c.flag("body");
  if (!q.starred) {
    if (q.folder.empty()) q.folder = "inbox";
    static const std::vector<std::string> folders = {"inbox", "sent", "archive", "junk", "trash"};
    if (std::find(folders.begin(), folders.end(), q.folder) == folders.end()) {
      return c.bad_field("folder", "must be inbox, sent, archive, junk or trash",
                         "必须是 inbox、sent、archive、junk 或 trash");
    }
  }
  if (q.mailbox_id.empty()) return c.bad_field("mailboxId", "is required", "必填");
  Page got;
  json usage;
  bool known = false;
  if (!read_or_500(c, [&](Conn& conn) {
        known = mailrepo::address_by_id(conn, q.mailbox_id).has_value();
        // An unknown mailbox skips the listing inside the read and becomes 404 after it.
        if (!known) return;
        got = mailrepo::messages(conn, q, *page);
        usage = mailrepo::usage(conn, q.mailbox_id);
      })) {
    return;
  }
  if (!known) return c.not_found("mailbox");
  json reply = {{"messages", to_array(std::move(got.items))}, {"usage", usage}};
  add_next_cursor(reply, got);
  c.reply(reply);
}

void forward(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  std::string to_text = contract::DraftMailForwardRequest::from(*body).to;
  // All recipients must parse; one bad address refuses the whole forward with 400 on "to".
  auto to = mail::recipients(to_text);
  if (!to) {
    return c.error(400, "invalid_recipient", "That recipient address is invalid",
                   "收件人地址无效", {{"field", "to"}});
  }
  json draft;
  if (!write_found(c, "mail message", [&](Conn& conn) {
        auto m = mailrepo::message(conn, c.param("id"));
        if (!m) return false;
        std::string subject = (*m)["subject"];
        std::string text = "---------- Forwarded message ----------\nFrom: " +
                           (*m)["from"].get<std::string>() + "\nDate: " +
                           (*m)["receivedAt"].get<std::string>() + "\nSubject: " + subject +
                           "\n\n" + (*m)["text"].get<std::string>();
        json names = json::array();
        // Only attachment names are copied into the draft, defaulting to "attachment" when a name
        // is missing.
        for (auto& a : mailrepo::message_attachments(conn, c.param("id"))) {
          names.push_back({{"name", a.value("name", "attachment")}});
        }
        std::string joined;
        for (size_t i = 0; i < to.value().size(); ++i) joined += (i ? ", " : "") + to.value()[i];
        // No draft id is passed, so the forward is saved as a new draft in the message's own
        // mailbox.
        draft = mailrepo::save_draft(conn, std::nullopt, (*m)["mailboxId"], joined,
                                     "Fwd: " + subject, text, names);
        return true;
      })) {
    return;
  }
  c.reply({{"draft", draft}});
}

void save_draft(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  auto rq = contract::SaveMailDraftRequest::from(*body);
  json draft;
  if (!write_found(c, "mailbox", [&](Conn& conn) {
        // An unknown mailbox gives 404 "mailbox". For an existing draft id that is missing, 404
        // "draft" is thrown instead.
        if (!mailrepo::address_by_id(conn, rq.mailboxId)) return false;
        json attachments = json::array();
        if (rq.id) {
          auto old = mailrepo::draft(conn, *rq.id);
          if (!old) refuse(404, "not_found", "draft not found", "找不到草稿");
          // Saving an existing draft keeps its stored attachments; a new draft starts with none.
          attachments = (*old)["attachments"];
        }
        draft = mailrepo::save_draft(conn, rq.id, rq.mailboxId, rq.to.value_or(""),
                                     rq.subject.value_or(""), rq.text.value_or(""), attachments);
        return true;
      })) {
    return;
  }
  c.reply({{"draft", draft}});
}

void save_note(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  auto rq = contract::SaveMailNoteRequest::from(*body);
  std::optional<json> note;
  if (!write_found(c, "note", [&](Conn& conn) {
        note = mailrepo::save_note(conn, rq.id, rq.title.value_or(""), rq.text.value_or(""));
        // save_note returning no note is what turns into 404 "note".
        return note.has_value();
      })) {
    return;
  }
  c.reply({{"note", *note}});
}

void add_rule(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  auto rq = contract::AddMailRuleRequest::from(*body);
  std::string pattern = mail::normalise_pattern(rq.pattern);
  // The pattern is normalised first; if nothing usable remains, the caller gets 400 on "pattern".
  if (pattern.empty()) {
    throw_field("pattern", "must be an address or a domain", "必须是邮件地址或域名");
  }
  json rule;
  if (!write_or_500(c, [&](Conn& conn) {
        rule = mailrepo::add_rule(conn, pattern, rq.effect);
        return true;
      })) {
    return;
  }
  c.reply({{"rule", rule}});
}

// Sends through the relay; the message is filed under "sent" only once the relay
// took it.
void send(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  auto rq = contract::SendMailRequest::from(*body);
  std::string subject = rq.subject.value_or("");
  // A CR or LF anywhere in the subject is refused, so it stays one header line.
  if (subject.find_first_of("\r\n") != std::string::npos) {
    throw_field("subject", "must be one line", "必须是单行");
  }
  auto to = mail::recipients(rq.to);
  if (!to) {
    return c.error(400, "invalid_recipient", "That recipient address is invalid",
                   "收件人地址无效", {{"field", "to"}});
  }
  // Checks run in order: subject, recipients, relay configured (409), then mailbox exists (404).
  // Only after all of them is anything composed or sent.
  if (c.app.options.smtp_relay.empty()) {
    return c.error(409, "smtp_not_configured", "This server has no outgoing mail relay configured",
                   "服务器未配置外发邮件中继");
  }
  std::optional<json> box;
  if (!read_or_500(c, [&](Conn& conn) { box = mailrepo::address_by_id(conn, rq.mailboxId); })) {
    return;
  }
  if (!box) return c.not_found("mailbox");
  mail::Outgoing out{(*box)["address"], to.value(), subject, rq.text.value_or("")};
  auto composed = mail::compose(out);
  auto sent = mail::send_via_relay(c.app.options.smtp_relay, out, composed);
  // Every send and every refused send is audited with who sent it.
  auto audit = [&](Conn& conn, const char* event, const std::string& summary) {
    repo::governance::append_audit(conn, {event, summary, "",
                                          repo::governance::actor_name(conn, c.session->user_id), ""});
  };
  std::string what = "\"" + subject + "\" to " + rq.to;
  if (!sent) {
    // The failure audit is written in its own write whose result is not checked, and the caller
    // gets 502 whatever it returns.
    c.app.db->write([&](Conn& conn) {
      audit(conn, "send_failed", "Send failed: " + what + " (" + sent.error() + ")");
      return true;
    });
    return c.error(502, "relay_failed", "The mail relay did not take the message: " + sent.error(),
                   "邮件中继未接收该邮件：" + sent.error());
  }
  json stored;
  if (!write_or_500(c, [&](Conn& conn) {
        mailrepo::NewMessage m;
        m.mailbox_id = rq.mailboxId;
        m.from = out.from;
        m.subject = subject;
        m.text = out.text;
        // The stored headers are everything before the first blank line; if the composed data had
        // none, find gives npos and the whole data is kept.
        m.headers = composed.data.substr(0, composed.data.find("\r\n\r\n"));
        m.folder = "sent";
        m.message_id = composed.message_id;
        m.raw_bytes = static_cast<int64_t>(composed.data.size());
        stored = mailrepo::add_message(conn, m);
        // A sent copy is stored as already read, and the returned JSON is changed to match.
        mailrepo::set_read(conn, stored["id"], true);
        stored["read"] = true;
        // The draft, when named, is removed in the same write as storing the sent copy and its
        // audit, so all three commit or roll back together.
        if (rq.draftId) mailrepo::remove_draft(conn, *rq.draftId);
        audit(conn, "sent", "Sent: " + what);
        return true;
      })) {
    return;
  }
  c.reply({{"ok", true}, {"messageId", composed.message_id}, {"message", stored}});
}

void register_mail(RouteTable& t) {
  // Every mail route needs only a signed-in session; none is restricted to the owner.
  t.add("mail", "GET", "/v1/mail", Access::Session, account);
  t.add("addMailDomain", "POST", "/v1/mail/domains", Access::Session, add_domain);
  t.add("verifyMailDomain", "POST", "/v1/mail/domains/{domain}/verify", Access::Session,
        verify_domain);
  t.add("setPrimaryMailDomain", "POST", "/v1/mail/domains/{domain}/primary", Access::Session,
        set_primary);
  t.add("removeMailDomain", "DELETE", "/v1/mail/domains/{domain}", Access::Session,
        remove_domain);
  t.add("claimMailbox", "POST", "/v1/mail/address", Access::Session, claim);
  t.add("releaseMailbox", "DELETE", "/v1/mail/address/{id}", Access::Session, [](Ctx& c) {
    change(c, "mailbox", [&](Conn& conn) { return mailrepo::remove_address(conn, c.param("id")); });
  });
  t.add("mailMessages", "GET", "/v1/mail/messages", Access::Session, messages);
  t.add("markMailRead", "POST", "/v1/mail/messages/{id}/read", Access::Session, [](Ctx& c) {
    auto body = c.body();
    if (!body) return;
    bool read = contract::MarkMailReadRequest::from(*body).read.value_or(true);
    change(c, "mail message",
           [&](Conn& conn) { return mailrepo::set_read(conn, c.param("id"), read); });
  });
  t.add("moveMail", "POST", "/v1/mail/messages/{id}/folder", Access::Session, [](Ctx& c) {
    auto body = c.body();
    if (!body) return;
    std::string folder = contract::MoveMailRequest::from(*body).folder;
    change(c, "mail message",
           [&](Conn& conn) { return mailrepo::move(conn, c.param("id"), folder); });
  });
  t.add("starMail", "POST", "/v1/mail/messages/{id}/star", Access::Session, [](Ctx& c) {
    auto body = c.body();
    if (!body) return;
    bool starred = contract::StarMailRequest::from(*body).starred;
    change(c, "mail message",
           [&](Conn& conn) { return mailrepo::set_starred(conn, c.param("id"), starred); });
  });
  t.add("deleteMail", "DELETE", "/v1/mail/messages/{id}", Access::Session, [](Ctx& c) {
    change(c, "mail message",
           [&](Conn& conn) { return mailrepo::remove_message(conn, c.param("id")); });
  });
  t.add("draftMailForward", "POST", "/v1/mail/messages/{id}/forward", Access::Session, forward);
  t.add("mailDrafts", "GET", "/v1/mail/drafts", Access::Session, [](Ctx& c) {
    json out;
    if (read_or_500(c, [&](Conn& conn) { out = to_array(mailrepo::drafts(conn)); })) {
      c.reply({{"drafts", out}});
    }
  });
  t.add("saveMailDraft", "POST", "/v1/mail/drafts", Access::Session, save_draft);
  t.add("deleteMailDraft", "DELETE", "/v1/mail/drafts/{id}", Access::Session, [](Ctx& c) {
    change(c, "draft", [&](Conn& conn) { return mailrepo::remove_draft(conn, c.param("id")); });
  });
  t.add("mailNotes", "GET", "/v1/mail/notes", Access::Session, [](Ctx& c) {
    json out;
    if (read_or_500(c, [&](Conn& conn) { out = to_array(mailrepo::notes(conn)); })) {
      c.reply({{"notes", out}});
    }
  });
  t.add("saveMailNote", "POST", "/v1/mail/notes", Access::Session, save_note);
  t.add("deleteMailNote", "DELETE", "/v1/mail/notes/{id}", Access::Session, [](Ctx& c) {
    change(c, "note", [&](Conn& conn) { return mailrepo::remove_note(conn, c.param("id")); });
  });
  t.add("mailRules", "GET", "/v1/mail/rules", Access::Session, [](Ctx& c) {
    json out;
    if (read_or_500(c, [&](Conn& conn) { out = to_array(mailrepo::rules_json(conn)); })) {
      c.reply({{"rules", out}});
    }
  });
  t.add("addMailRule", "POST", "/v1/mail/rules", Access::Session, add_rule);
  t.add("removeMailRule", "DELETE", "/v1/mail/rules/{id}", Access::Session, [](Ctx& c) {
    change(c, "mail rule", [&](Conn& conn) { return mailrepo::remove_rule(conn, c.param("id")); });
  });
  t.add("sendMail", "POST", "/v1/mail/send", Access::Session, send);
}

}  // namespace

MORVEX_ROUTE_AREA("mail", register_mail);

}  // namespace morvex::service
