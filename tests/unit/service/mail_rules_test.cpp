// The mail rules that need no running service: the SMTP command parser and
// conversation, reading MIME, HTML to text, verification codes, sender policy.
#include <gtest/gtest.h>

#include "core/mail/codes.h"
#include "core/mail/message.h"
#include "core/mail/outbound.h"
#include "core/mail/policy.h"
#include "core/mail/smtp_session.h"

using namespace morvex::service::mail;

// Tests the mail logic that runs without a service process. It checks parse_command on single SMTP
// lines and SmtpSession replies across whole conversations. It also covers find_verification_code,
// html_to_text and parse_message on literal mail text, the sender policy checks authenticated,
// hold_reason and normalise_pattern, and recipients and compose for outgoing mail. Table-driven
// cases print their input when an expectation fails. The Conversation helper gives a session a
// fixed recipient check and a delivery callback that records each message, so session tests
// inspect what was delivered after the final dot.
TEST(SmtpParse, CommandsTable) {
  // One row per SMTP line: the expected verb, the expected argument, and whether parsing should
  // succeed.
  struct Case {
    const char* line;
    SmtpCommand::Verb verb;
    const char* arg;
    bool ok;
  };
  // Verbs are matched case-insensitively, a space after "FROM:" is tolerated, and the null sender
  // <> parses with an empty argument. VRFY and an empty line parse as Unknown without a problem,
  // so deciding how to answer them is left to the session.
  const Case cases[] = {
      {"EHLO client.example.com", SmtpCommand::Ehlo, "client.example.com", true},
      {"helo [127.0.0.1]", SmtpCommand::Helo, "[127.0.0.1]", true},
      {"EHLO", SmtpCommand::Ehlo, "", false},
      {"EHLO bad host", SmtpCommand::Ehlo, "", false},
      {"MAIL FROM:<a@b.example>", SmtpCommand::Mail, "a@b.example", true},
      {"mail from:<> SIZE=100", SmtpCommand::Mail, "", true},
      {"MAIL FROM: <a@b.example> BODY=8BITMIME", SmtpCommand::Mail, "a@b.example", true},
      {"MAIL FROM:a@b.example", SmtpCommand::Mail, "", false},
      {"MAIL FROM:<a@b.example> SIZE=x", SmtpCommand::Mail, "", false},
      {"MAIL FROM:<a@b.example> AUTH=<>", SmtpCommand::Mail, "", false},
      {"MAIL TO:<a@b.example>", SmtpCommand::Mail, "", false},
      {"RCPT TO:<bot@mail.test>", SmtpCommand::Rcpt, "bot@mail.test", true},
      {"RCPT TO:<>", SmtpCommand::Rcpt, "", false},
      {"RCPT TO:<\"quoted\"@mail.test>", SmtpCommand::Rcpt, "", false},
      {"RCPT TO:<a@[1.2.3.4]>", SmtpCommand::Rcpt, "", false},
      {"RCPT TO:<a..b@mail.test>", SmtpCommand::Rcpt, "", false},
      {"RCPT TO:<bot@mail.test> SIZE=1", SmtpCommand::Rcpt, "", false},
      {"DATA", SmtpCommand::Data, "", true},
      {"DATA now", SmtpCommand::Data, "", false},
      {"RSET", SmtpCommand::Rset, "", true},
      {"NOOP anything", SmtpCommand::Noop, "", true},
      {"QUIT", SmtpCommand::Quit, "", true},
      {"VRFY root", SmtpCommand::Unknown, "", true},
      {"", SmtpCommand::Unknown, "", true},
  };
  for (const auto& c : cases) {
    SmtpCommand cmd = parse_command(c.line);
    EXPECT_EQ(cmd.verb, c.verb) << c.line;
    // Success means an empty problem string; the problem text is printed with the line when this
    // fails.
    EXPECT_EQ(cmd.problem.empty(), c.ok) << c.line << ": " << cmd.problem;
    // Only successful rows carry a real argument; failing rows hold "" as a placeholder.
    if (c.ok) EXPECT_EQ(cmd.arg, c.arg) << c.line;
  }
}

namespace {
// Runs an SmtpSession whose deliveries land in the two vectors, one entry per message that reaches
// the final dot.
struct Conversation {
  std::vector<std::string> delivered;
  // Parallel to delivered: the cut flag the session passed with each message.
  std::vector<bool> truncated;
  // Declared after the vectors, so they are constructed before the session whose callback pushes
  // into them.
  SmtpSession session;
  explicit Conversation(SmtpLimits limits = {})
      : session("mx.test", limits, [](const std::string& r) { return r == "bot@mail.test"; },
                [this](const Envelope&, const std::string& data, bool cut) {
                  delivered.push_back(data);
                  truncated.push_back(cut);
                  return std::string("250 2.0.0 Ok");
                }) {}
  // Keeps just the three-digit reply code; lines inside DATA produce an empty reply, which yields
  // "".
  std::string say(const std::string& line) { return session.on_line(line).substr(0, 3); }
};
}  // namespace

// Each command sent out of the order greeting, MAIL, RCPT, DATA gets 503 and leaves the
// transaction as it was.
TEST(SmtpSession, OrderAndReplies) {
  Conversation c;
  EXPECT_EQ(c.say("MAIL FROM:<a@b.test>"), "503");  // no greeting yet
  EXPECT_EQ(c.say("EHLO me.test"), "250");
  EXPECT_EQ(c.say("RCPT TO:<bot@mail.test>"), "503");  // no sender yet
  EXPECT_EQ(c.say("DATA"), "503");
  EXPECT_EQ(c.say("MAIL FROM:<a@b.test>"), "250");
  // A second MAIL inside an open transaction is refused.
  EXPECT_EQ(c.say("MAIL FROM:<a@b.test>"), "503");
  // The recipient predicate rejects this address, giving 550.
  EXPECT_EQ(c.say("RCPT TO:<nobody@mail.test>"), "550");
  EXPECT_EQ(c.say("RCPT TO:<BOT@mail.test>"), "250");
  EXPECT_EQ(c.say("DATA"), "354");
  EXPECT_EQ(c.say("Subject: hi"), "");
  EXPECT_EQ(c.say(""), "");
  // Dot-stuffing: the doubled leading dot reaches the callback as a single dot.
  EXPECT_EQ(c.say("..leading dot"), "");
  EXPECT_EQ(c.say("."), "250");
  ASSERT_EQ(c.delivered.size(), 1u);
  // Every line, the last included, is rejoined with CRLF; the terminating dot is not part of the
  // data.
  EXPECT_EQ(c.delivered[0], "Subject: hi\r\n\r\n.leading dot\r\n");
  // A new transaction needs a new MAIL; RSET and NOOP answer; QUIT closes.
  EXPECT_EQ(c.say("RCPT TO:<bot@mail.test>"), "503");
  // NOOP and RSET are answered 250 even with no transaction open.
  EXPECT_EQ(c.say("NOOP"), "250");
  EXPECT_EQ(c.say("RSET"), "250");
  EXPECT_EQ(c.say("QUIT"), "221");
  EXPECT_TRUE(c.session.closed());
}

TEST(SmtpSession, LimitsAndErrors) {
  SmtpLimits limits;
  limits.max_message = 100;
  limits.max_errors = 3;
  Conversation c(limits);
  // With max_message set to 100 the EHLO reply advertises SIZE 800, and a declared SIZE above that
  // advertised figure is refused outright with 552.
  EXPECT_EQ(c.session.on_line("EHLO x.test").find("SIZE 800") != std::string::npos, true);
  EXPECT_EQ(c.say("MAIL FROM:<a@b.test> SIZE=801"), "552");
  EXPECT_EQ(c.say("MAIL FROM:<a@b.test> SIZE=500"), "250");  // held as too large, not refused
  EXPECT_EQ(c.say("RCPT TO:<bot@mail.test>"), "250");
  EXPECT_EQ(c.say("DATA"), "354");
  c.say("Subject: big");
  c.say("");
  // The body alone is 10 lines of 30 bytes plus CRLF, 320 bytes, well past the 100-byte limit.
  for (int i = 0; i < 10; ++i) c.say(std::string(30, 'x'));
  EXPECT_EQ(c.say("."), "250");
  ASSERT_EQ(c.truncated.size(), 1u);
  EXPECT_TRUE(c.truncated[0]);
  // The stored prefix keeps the headers intact; the cut falls in the body so the whole stays
  // within 100 bytes.
  EXPECT_EQ(c.delivered[0].rfind("Subject: big\r\n\r\n", 0), 0u);
  EXPECT_LE(c.delivered[0].size(), 100u);
  // A line cut by the reader spoils the message; three bad commands end the session.
  c.say("MAIL FROM:<a@b.test>");
  c.say("RCPT TO:<bot@mail.test>");
  c.say("DATA");
  // The second argument marks the 998-byte line as cut by the reader.
  c.session.on_line(std::string(998, 'y'), true);
  // The cut line makes the final dot fail with 554, and the callback is not called.
  EXPECT_EQ(c.say("."), "554");
  // The refused SIZE was the first error, the cut line the second.
  EXPECT_EQ(c.session.on_line("X", true).substr(0, 3), "500");
  EXPECT_EQ(c.say("BOGUS"), "421");
  EXPECT_TRUE(c.session.closed());
}

// Rows expecting "" show what must not count as a code: dates, phone numbers, counts, a word
// without digits, and digits inside a URL path. A number in a URL's code query parameter is
// accepted.
TEST(MailCodes, RealLookingMessages) {
  struct Case {
    const char* subject;
    const char* body;
    const char* code;
  };
  const Case cases[] = {
      {"Confirm your sign-up", "Hi Ana,\n\nYour verification code is 482913. It expires in 10 minutes.",
       "482913"},
      {"Your code", "Use 705233 to finish signing in to Example.", "705233"},
      {"Sign in", "739104 is your Example one-time code.", "739104"},
      {"", "Enter this code: K7PQ42 on the sign-up page.", "K7PQ42"},
      {"【示例】注册验证码", "您的验证码为 905172，请在 5 分钟内完成验证。", "905172"},
      {"", "验证码：318842（10分钟内有效），请勿泄露。", "318842"},
      {"", "【某某银行】动态码559013，用于登录，5分钟内有效。", "559013"},
      {"Verify your email",
       "Click https://example.test/verify?token=abc&code=662019 to confirm.", "662019"},
      {"Verify your email",
       "Open https://example.test/track/839201/open to confirm your code, reply soon.", ""},
      {"Your order", "Order 2024-05-01 shipped. Call +1 415 555 0132 for help.", ""},
      {"Meeting code", "Code review moved to 2025/06/12 at 14:30.", ""},
      {"Security code", "Questions? Call 400-820-8820 or 138 0013 8000.", ""},
      {"Newsletter", "We shipped 12345 orders this week!", ""},
      {"Promo", "Use code SUMMER at checkout in 2026.", ""},
  };
  for (const auto& c : cases) {
    // The subject is passed separately from the body; several rows leave it empty.
    EXPECT_EQ(find_verification_code(c.subject, c.body), c.code) << c.subject << " | " << c.body;
  }
}

// Entities are decoded and style and script are dropped with their contents. Paragraphs, divs and
// br become newlines, a link's href follows its text in parentheses, and list items get a bullet.
// Numeric entities become UTF-8, comments vanish, unknown entities stay verbatim, and adjacent
// table cells are joined by a space.
TEST(MailHtml, ToText) {
  EXPECT_EQ(html_to_text("<p>Hello&nbsp;<b>world</b></p><p>Line&amp;two</p>"),
            "Hello world\nLine&two");
  EXPECT_EQ(html_to_text("<style>p{}</style><script>alert(1)</script><div>Hi<br>there</div>"),
            "Hi\nthere");
  EXPECT_EQ(html_to_text("<a href=\"https://x.test/a\">Help</a>"), "Help (https://x.test/a)");
  EXPECT_EQ(html_to_text("<ul><li>one</li><li>two</li></ul>&#20320;&#x597D;"),
            "• one\n• two\n你好");
  EXPECT_EQ(html_to_text("<!-- hidden --><p>a &bogus; b</p><td>x</td><td>y</td>"),
            "a &bogus; b\nx y");
}

TEST(MailParse, MimeStructureAndCharsets) {
  std::string raw =
      "From: =?UTF-8?B?5byg5LiJ?= <Zhang@Partner.Test>\r\n"
      "To: bot@mail.test\r\n"
      "Subject: =?UTF-8?Q?Caf=C3=A9_=E2=98=95?= report\r\n"
      "Authentication-Results: mx.relay.test; dkim=pass header.d=partner.test\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
      "--b1\r\n"
      "Content-Type: multipart/alternative; boundary=\"b2\"\r\n\r\n"
      "--b2\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\nCaf=E9 au lait=\r\n soon\r\n"
      "--b2\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>ignored when plain exists</p>\r\n"
      "--b2--\r\n"
      "--b1\r\nContent-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename=\"=?UTF-8?B?5pWw5o2uLmNzdg==?=\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nYSxiCjEsMgo=\r\n"
      "--b1--\r\n";
  // The From address comes back fully lowercased and its display name decoded from the encoded
  // word. The subject's encoded word is joined with the plain text after it. Within
  // multipart/alternative the plain part wins over HTML, and the quoted-printable soft break at a
  // line end removes the CRLF.
  ParsedMail m = parse_message(raw);
  EXPECT_EQ(m.from, "zhang@partner.test");
  EXPECT_EQ(m.from_name, "张三");
  EXPECT_EQ(m.subject, "Café ☕ report");
  EXPECT_EQ(m.text, "Café au lait soon");
  ASSERT_EQ(m.attachments.size(), 1u);
  // The attachment filename is an encoded word inside the quoted parameter and is decoded.
  EXPECT_EQ(m.attachments[0].name, "数据.csv");
  // bytes is the decoded size of the base64 body, not the length of its encoded text.
  EXPECT_EQ(m.attachments[0].bytes, 8u);
  // Authentication-Results headers are collected for the policy check rather than interpreted
  // here.
  ASSERT_EQ(m.auth_results.size(), 1u);

  // HTML only, in GB2312: turned into UTF-8 text.
  std::string gb = "From: a@b.test\r\nContent-Type: text/html; charset=gb2312\r\n\r\n<p>\xc4\xe3\xba\xc3</p>\r\n";
  // An HTML-only part in a legacy charset is converted to UTF-8 and then to text.
  EXPECT_EQ(parse_message(gb).text, "你好");
  // Not MIME at all: the header block and the raw text stay.
  ParsedMail junk = parse_message("garbage without headers \xff\xfe");
  // Input with no header block parses without throwing and leaves from empty.
  EXPECT_TRUE(junk.from.empty());
}

// Only headers whose authserv-id matches the relay name count; the match ignores case, and a
// version token after the id and parenthesised comments are skipped. A pass for dkim header.d,
// dmarc header.from or spf smtp.mailfrom authenticates the sender when its domain equals the
// passing domain or is a subdomain of it.
TEST(MailPolicy, AuthenticationResultsOfTheTrustedRelay) {
  const std::string relay = "mx.relay.test";
  EXPECT_TRUE(authenticated({"mx.relay.test; dkim=pass header.d=partner.test"}, relay, "partner.test"));
  EXPECT_TRUE(authenticated({"MX.Relay.Test 1; dkim=pass (good sig) header.d=partner.test"}, relay,
                            "mail.partner.test"));
  EXPECT_TRUE(authenticated({"mx.relay.test; dmarc=pass header.from=partner.test"}, relay, "partner.test"));
  EXPECT_TRUE(authenticated({"mx.relay.test; spf=pass smtp.mailfrom=x@partner.test"}, relay, "partner.test"));
  // Forged or failing.
  EXPECT_FALSE(authenticated({"mx.attacker.test; dkim=pass header.d=partner.test"}, relay, "partner.test"));
  EXPECT_FALSE(authenticated({"mx.relay.test; dkim=fail header.d=partner.test"}, relay, "partner.test"));
  EXPECT_FALSE(authenticated({"mx.relay.test; dkim=pass header.d=evil.test"}, relay, "partner.test"));
  // rtner.test is a string suffix of partner.test but not a label-aligned parent, so it is
  // refused.
  EXPECT_FALSE(authenticated({"mx.relay.test; dkim=pass header.d=rtner.test"}, relay, "partner.test"));
  // Only the topmost header of the trusted relay counts.
  EXPECT_FALSE(authenticated({"mx.relay.test; dkim=fail header.d=partner.test",
                              "mx.relay.test; dkim=pass header.d=partner.test"},
                             relay, "partner.test"));
  // An empty relay name authenticates nothing.
  EXPECT_FALSE(authenticated({"mx.relay.test; dkim=pass header.d=partner.test"}, "", "partner.test"));
}

// An empty reason means deliver to the inbox. A blocked address wins over its domain's allow rule,
// an allowed domain still needs authentication, and a passing sender is held as too_large when
// large is set. An allow rule for a single address admits only that address, so others at
// corp.test are unknown_sender.
TEST(MailPolicy, HoldReasons) {
  std::vector<Rule> rules = {{"partner.test", "allow"},
                             {"spam@partner.test", "block"},
                             {"boss@corp.test", "allow"},
                             {"evil.test", "block"}};
  struct Case {
    const char* from;
    bool auth, large;
    const char* reason;
  };
  const Case cases[] = {
      {"ana@partner.test", true, false, ""},
      {"ana@mail.partner.test", true, false, ""},
      {"ana@partner.test", false, false, "unauthenticated"},
      {"spam@partner.test", true, false, "blocked_address"},
      {"x@evil.test", true, false, "blocked_domain"},
      {"boss@corp.test", true, false, ""},
      {"other@corp.test", true, false, "unknown_sender"},
      {"ana@partner.test", true, true, "too_large"},
  };
  for (const auto& c : cases) EXPECT_EQ(hold_reason(rules, c.from, c.auth, c.large), c.reason) << c.from;
  // The pattern is trimmed, a leading @ dropped and the rest lowercased.
  EXPECT_EQ(normalise_pattern("  @Partner.Test "), "partner.test");
  EXPECT_EQ(normalise_pattern("Ana@Partner.Test"), "ana@partner.test");
  // Text with spaces or a single label comes back empty, meaning the pattern is rejected.
  EXPECT_EQ(normalise_pattern("not a domain"), "");
  EXPECT_EQ(normalise_pattern("localhost"), "");
}

TEST(MailOutbound, RecipientsRefuseHeaderInjection) {
  // Takes a comma-separated list and returns each address lowercased.
  EXPECT_TRUE(recipients("a@b.test, C@D.test").ok());
  EXPECT_EQ(recipients("a@b.test, C@D.test").value()[1], "c@d.test");
  // CR or LF anywhere, an empty list, a trailing comma and display-name form are all refused.
  for (const char* bad : {"a@b.test\r\nBcc: x@y.test", "a@b.test\nx", "", "a@b.test,", "Ann <a@b.test>"}) {
    EXPECT_FALSE(recipients(bad).ok()) << bad;
  }
  Composed c = compose({"bot@mail.test", {"ana@partner.test"}, "Grüße", "Hallo\nWelt"});
  // A non-ASCII subject is written as an RFC 2047 encoded word.
  EXPECT_NE(c.data.find("Subject: =?"), std::string::npos);
  // The Message-Id header carries compose's message_id inside angle brackets.
  EXPECT_NE(c.data.find("Message-Id: <" + c.message_id + ">"), std::string::npos);
}
