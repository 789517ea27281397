/*
 * Implements the line-driven SMTP state machine and its parsing. parse_command splits a line into
 * a verb, an argument, a declared SIZE and a 501 problem text, using valid_mailbox and
 * valid_domain to check syntax. SmtpSession::on_line sends each line to command while commands are
 * expected, or to data_line once DATA has been accepted. command enforces the order: a greeting,
 * then MAIL, then at least one RCPT, then DATA. data_line collects the message until the lone dot
 * and then calls deliver_. reset clears only the transaction, so errors_ and greeted_ last for the
 * whole connection.
 */
#include "core/mail/smtp_session.h"

#include <algorithm>
#include <cctype>

namespace morvex::service::mail {

namespace {

// Headers may grow this far past max_message before they too are dropped, so a truncated message
// still carries its full header block.
constexpr size_t kHeaderAllowance = 64 * 1024;  // header block kept past the size limit

// Compares case-insensitively and byte by byte, with no locale-specific folding.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Only label shapes are checked, not whether the domain resolves. The 253 cap is checked before
// anything else.
bool valid_domain(std::string_view d) {
  if (d.empty() || d.size() > 253) return false;
  // An address literal such as [127.0.0.1] is accepted as given in HELO.
  if (d.front() == '[') {
    // Checks only the inner characters, so "[]" also passes. valid_mailbox refuses literals
    // separately, so this branch only ever answers for HELO and EHLO.
    return d.back() == ']' && std::all_of(d.begin() + 1, d.end() - 1, [](char c) {
             return std::isxdigit(static_cast<unsigned char>(c)) || c == '.' || c == ':' ||
                    c == 'I' || c == 'P' || c == 'v' || c == '6';
           });
  }
  // Counts characters in the current label. An empty label (leading dot or "a..b") or a label over
  // 63 characters fails.
  size_t label = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    char c = d[i];
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
    if (++label > 63) return false;
  }
  // A trailing dot ("example.com.") leaves label at 0, so it is refused.
  return label > 0;
}

// "<addr> PARAM=… …" after "FROM:" / "TO:". Fills arg or problem.
void path_and_params(std::string_view rest, bool allow_null, SmtpCommand& cmd) {
  rest = trim(rest);
  if (rest.empty() || rest.front() != '<') {
    cmd.problem = "5.5.4 Syntax: address must be in angle brackets";
    return;
  }
  size_t close = rest.find('>');
  if (close == std::string_view::npos) {
    cmd.problem = "5.5.4 Syntax: missing '>'";
    return;
  }
  // Anything after the first '>' is treated as parameters, so the address can never contain '>'.
  std::string_view addr = rest.substr(1, close - 1);
  if (addr.empty()) {
    if (!allow_null) {
      cmd.problem = "5.1.3 Empty recipient";
      return;
    }
  } else if (!valid_mailbox(addr)) {
    cmd.problem = "5.1.3 Bad address syntax";
    return;
  }
  // arg is set before the parameters are checked. On a parameter error, problem is set and the
  // caller must rely on problem rather than arg.
  cmd.arg = std::string(addr);
  std::string_view params = trim(rest.substr(close + 1));
  while (!params.empty()) {
    size_t sp = params.find(' ');
    std::string_view p = params.substr(0, sp);
    // Parameters are split on single spaces, and the remainder is re-trimmed so that repeated
    // spaces do not yield empty keys.
    params = sp == std::string_view::npos ? std::string_view() : trim(params.substr(sp + 1));
    size_t eq = p.find('=');
    std::string_view key = p.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : p.substr(eq + 1);
    // SIZE and BODY are accepted only on MAIL. Any parameter on RCPT falls through to "Unsupported
    // parameter".
    if (iequals(key, "SIZE") && cmd.verb == SmtpCommand::Mail) {
      if (value.empty() || value.size() > 12 ||
          !std::all_of(value.begin(), value.end(),
                       [](char c) { return c >= '0' && c <= '9'; })) {
        cmd.problem = "5.5.4 Bad SIZE value";
        return;
      }
      // Capping the value at 12 digits keeps stoull from throwing or overflowing: the largest
      // accepted value is 999999999999.
      cmd.size = std::stoull(std::string(value));
    } else if (iequals(key, "BODY") && cmd.verb == SmtpCommand::Mail) {
      if (!iequals(value, "7BIT") && !iequals(value, "8BITMIME")) {
        cmd.problem = "5.5.4 Unsupported BODY value";
        return;
      }
    } else {
      // A bare word with no '=' also ends up here, because its key is the whole word.
      cmd.problem = "5.5.4 Unsupported parameter";
      return;
    }
  }
}

}  // namespace

// The minimum of 3 admits "a@b". The rfind means the last '@' separates local and domain, but an
// earlier '@' is then refused as a special.
bool valid_mailbox(std::string_view a) {
  if (a.size() < 3 || a.size() > 254) return false;
  size_t at = a.rfind('@');
  // at > 64 refuses a local part longer than 64 characters.
  if (at == std::string_view::npos || at == 0 || at > 64) return false;
  std::string_view local = a.substr(0, at);
  for (char c : local) {
    auto u = static_cast<unsigned char>(c);
    // Dot-atom text only: no quoted local parts, controls, spaces or specials.
    if (u <= 32 || u >= 127 || std::string_view("\"(),:;<>@[\\]").find(c) != std::string_view::npos) {
      return false;
    }
  }
  // Dot-atom rule: no leading, trailing or doubled dot in the local part.
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) {
    return false;
  }
  std::string_view domain = a.substr(at + 1);
  // The domain here is never empty, because the size check of at least 3 and the at position leave
  // a byte after '@'. It may still fail valid_domain.
  return domain.front() != '[' && valid_domain(domain);
}

// Verb matching is case-insensitive. A verb with no match leaves Unknown, and its rest is never
// inspected.
SmtpCommand parse_command(std::string_view line) {
  SmtpCommand cmd;
  size_t sp = line.find(' ');
  std::string_view verb = line.substr(0, sp);
  std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
  struct Name {
    const char* text;
    SmtpCommand::Verb verb;
  };
  static constexpr Name names[] = {{"HELO", SmtpCommand::Helo}, {"EHLO", SmtpCommand::Ehlo},
                                   {"MAIL", SmtpCommand::Mail}, {"RCPT", SmtpCommand::Rcpt},
                                   {"DATA", SmtpCommand::Data}, {"RSET", SmtpCommand::Rset},
                                   {"NOOP", SmtpCommand::Noop}, {"QUIT", SmtpCommand::Quit}};
  for (const auto& n : names) {
    if (iequals(verb, n.text)) cmd.verb = n.verb;
  }
  switch (cmd.verb) {
    case SmtpCommand::Helo:
    case SmtpCommand::Ehlo: {
      std::string_view d = trim(rest);
      // arg is filled even when problem is set. The caller checks problem first.
      if (!valid_domain(d)) cmd.problem = "5.5.4 Syntax: " + std::string(verb) + " hostname";
      cmd.arg = std::string(d);
      break;
    }
    case SmtpCommand::Mail:
    case SmtpCommand::Rcpt: {
      std::string_view prefix = cmd.verb == SmtpCommand::Mail ? "FROM:" : "TO:";
      // The prefix must follow the verb directly after one space. "MAIL FROM:<x>" passes, while
      // "MAIL  FROM:" fails because rest then starts with a space.
      if (rest.size() < prefix.size() || !iequals(rest.substr(0, prefix.size()), prefix)) {
        cmd.problem = cmd.verb == SmtpCommand::Mail ? "5.5.4 Syntax: MAIL FROM:<address>"
                                                    : "5.5.4 Syntax: RCPT TO:<address>";
        break;
      }
      // The null reverse path "<>" is allowed only for MAIL.
      path_and_params(rest.substr(prefix.size()), cmd.verb == SmtpCommand::Mail, cmd);
      break;
    }
    case SmtpCommand::Data:
    case SmtpCommand::Rset:
    case SmtpCommand::Quit:
      // NOOP falls to the next case and accepts any trailing text.
      if (!trim(rest).empty()) cmd.problem = "5.5.4 Syntax: no parameters allowed";
      break;
    case SmtpCommand::Noop:
    case SmtpCommand::Unknown:
      break;
  }
  return cmd;
}

SmtpSession::SmtpSession(std::string host, SmtpLimits limits, Accepts accepts, Deliver deliver)
    : host_(std::move(host)),
      limits_(limits),
      accepts_(std::move(accepts)),
      deliver_(std::move(deliver)) {}

std::string SmtpSession::greeting() const { return "220 " + host_ + " ESMTP ready"; }

// Clears the transaction and the DATA collection state but not greeted_, env_.helo or errors_.
void SmtpSession::reset() {
  env_.mail_from.clear();
  env_.rcpt_to.clear();
  has_from_ = false;
  in_data_ = false;
  data_.clear();
  truncated_ = false;
  in_headers_ = true;
  long_line_ = false;
}

std::string SmtpSession::error(std::string reply) {
  // errors_ is never reset, so with max_errors 10 the tenth failure over the whole connection
  // answers 421 and closes.
  if (++errors_ >= limits_.max_errors) {
    closed_ = true;
    return "421 4.7.0 Too many errors, closing connection";
  }
  return reply;
}

std::string SmtpSession::on_line(std::string_view line, bool too_long) {
  // After QUIT or a 421, every further line gets an empty answer.
  if (closed_) return "";
  return in_data_ ? data_line(line, too_long) : command(line, too_long);
}

std::string SmtpSession::command(std::string_view line, bool too_long) {
  // An overlong command line counts as an error even if it holds a valid verb.
  if (too_long) return error("500 5.5.2 Line too long");
  if (line.find('\0') != std::string_view::npos) return error("500 5.5.2 Bad characters");
  SmtpCommand cmd = parse_command(line);
  if (cmd.verb == SmtpCommand::Unknown) return error("502 5.5.1 Command not recognised");
  if (!cmd.problem.empty()) return error("501 " + cmd.problem);
  switch (cmd.verb) {
    case SmtpCommand::Helo:
      reset();
      greeted_ = true;
      env_.helo = cmd.arg;
      return "250 " + host_;
    case SmtpCommand::Ehlo:
      reset();
      greeted_ = true;
      env_.helo = cmd.arg;
      // The advertised SIZE is max_message times refuse_factor: 10 MiB × 8 = 83886080 bytes with
      // the defaults.
      return "250-" + host_ + "\r\n250-SIZE " + std::to_string(limits_.max_message * limits_.refuse_factor) +
             "\r\n250-8BITMIME\r\n250-PIPELINING\r\n250 ENHANCEDSTATUSCODES";
    case SmtpCommand::Mail:
      if (!greeted_) return error("503 5.5.1 Send HELO or EHLO first");
      if (has_from_) return error("503 5.5.1 Sender already given");
      // A message declared between max_message and this bound is accepted here and later truncated
      // by data_line.
      if (cmd.size > limits_.max_message * limits_.refuse_factor) {
        return error("552 5.3.4 Message size exceeds the limit of " +
                     std::to_string(limits_.max_message * limits_.refuse_factor) + " bytes");
      }
      env_.mail_from = cmd.arg;
      has_from_ = true;
      return "250 2.1.0 Ok";
    case SmtpCommand::Rcpt: {
      if (!has_from_) return error("503 5.5.1 Send MAIL first");
      // This refusal is temporary and does not go through error, so it does not count toward
      // max_errors.
      if (env_.rcpt_to.size() >= limits_.max_recipients) {
        return "452 4.5.3 Too many recipients";
      }
      std::string rcpt = cmd.arg;
      // The whole address, domain and local part alike, is lowercased before the lookup and the
      // duplicate check.
      std::transform(rcpt.begin(), rcpt.end(), rcpt.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (!accepts_(rcpt)) return error("550 5.1.1 No such mailbox here");
      // A repeated recipient still gets 250 but is stored only once.
      if (std::find(env_.rcpt_to.begin(), env_.rcpt_to.end(), rcpt) == env_.rcpt_to.end()) {
        env_.rcpt_to.push_back(rcpt);
      }
      return "250 2.1.5 Ok";
    }
    case SmtpCommand::Data:
      if (!has_from_ || env_.rcpt_to.empty()) return error("503 5.5.1 Send RCPT first");
      in_data_ = true;
      return "354 End data with <CR><LF>.<CR><LF>";
    case SmtpCommand::Rset:
      reset();
      return "250 2.0.0 Ok";
    case SmtpCommand::Noop:
      return "250 2.0.0 Ok";
    case SmtpCommand::Quit:
      closed_ = true;
      return "221 2.0.0 Bye";
    case SmtpCommand::Unknown:
      break;
  }
  return error("502 5.5.1 Command not recognised");
}

std::string SmtpSession::data_line(std::string_view line, bool too_long) {
  // A cut line that happens to be a single dot does not end the message.
  if (!too_long && line == ".") {
    std::string reply;
    // A single overlong line rejects the whole message, even though the session goes on.
    if (long_line_) {
      reply = "554 5.6.0 Message has a line longer than " +
              std::to_string(limits_.max_text_line) + " bytes";
    } else {
      reply = deliver_(env_, data_, truncated_);
    }
    // Keeps the HELO name so that a new MAIL can follow without a fresh greeting. greeted_ is not
    // touched by reset.
    Envelope kept{env_.helo, {}, {}};
    reset();
    env_ = kept;
    return reply;
  }
  if (too_long) long_line_ = true;
  // Removes one leading dot, so ".." received becomes "." stored.
  if (!line.empty() && line.front() == '.') line.remove_prefix(1);  // dot-stuffing
  // The first empty line ends the headers. The blank separator itself is therefore judged by the
  // body rule.
  if (in_headers_ && line.empty()) in_headers_ = false;
  // The 2 accounts for the CRLF appended to each kept line.
  size_t need = data_.size() + line.size() + 2;
  // Example with max_message 1000 and data_ at 990: a 20-byte line gives need 1012. In headers it
  // is kept, being under 1000 + 65536. In the body it is dropped, and every later body line is
  // dropped too.
  bool keep = in_headers_ ? need <= limits_.max_message + kHeaderAllowance
                          : !truncated_ && need <= limits_.max_message;
  // truncated_ is set even while headers are still being kept, so deliver_ learns the message
  // passed the limit.
  if (need > limits_.max_message) truncated_ = true;
  if (keep) {
    data_.append(line);
    data_.append("\r\n");
  }
  return "";
}

}  // namespace morvex::service::mail
