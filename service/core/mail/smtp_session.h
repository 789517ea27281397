// One SMTP conversation as a state machine over lines, with no sockets: the server
// feeds it each received line (without its CRLF) and writes back what it answers.
// Commands: HELO, EHLO, MAIL, RCPT, DATA, RSET, NOOP, QUIT (others get 502).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvex::service::mail {

struct SmtpLimits {
  size_t max_message = 10 * 1024 * 1024;  // DATA bytes kept; past it only headers are
  // A declared size (MAIL … SIZE=n) past this many times max_message is refused at
  // once; below it an oversized message is taken and held with its headers only.
  size_t refuse_factor = 8;
  size_t max_command_line = 512;           // RFC 5321 4.5.3.1.4, CRLF included
  size_t max_text_line = 1000;             // RFC 5321 4.5.3.1.6, CRLF included
  size_t max_recipients = 100;
  int max_errors = 10;  // bad commands before the connection is dropped
};

struct Envelope {
  std::string helo;
  std::string mail_from;  // may be empty (the null reverse path "<>")
  std::vector<std::string> rcpt_to;
};

// A parsed command line.
struct SmtpCommand {
  enum Verb { Helo, Ehlo, Mail, Rcpt, Data, Rset, Noop, Quit, Unknown } verb = Unknown;
  std::string arg;      // HELO/EHLO domain; MAIL/RCPT address (without <>)
  size_t size = 0;      // MAIL … SIZE=n, 0 when absent
  std::string problem;  // set when the syntax is bad: the 501 text
};

// Parses one command line (CRLF removed). Never throws.
SmtpCommand parse_command(std::string_view line);
// True for a mailbox "local@domain" we are willing to route (printable ASCII, one @,
// sane lengths, no quoting or source routes).
bool valid_mailbox(std::string_view address);

class SmtpSession {
 public:
  // accepts: is this recipient one of ours? deliver: store a finished message and
  // answer its reply line ("250 …" or a 4xx/5xx); `truncated` when it passed the
  // size limit (only the start was kept).
  using Accepts = std::function<bool(const std::string& rcpt)>;
  using Deliver =
      std::function<std::string(const Envelope&, const std::string& data, bool truncated)>;

  SmtpSession(std::string host, SmtpLimits limits, Accepts accepts, Deliver deliver);

  std::string greeting() const;
  // Handles one received line; `too_long` when the reader cut it at the limit. Answers
  // the reply to send (empty while a message's lines are coming in).
  std::string on_line(std::string_view line, bool too_long = false);
  bool closed() const { return closed_; }
  bool in_data() const { return in_data_; }
  // The longest line the reader should collect in the current state.
  size_t line_limit() const {
    return in_data_ ? limits_.max_text_line : limits_.max_command_line;
  }

 private:
  std::string command(std::string_view line, bool too_long);
  std::string data_line(std::string_view line, bool too_long);
  std::string error(std::string reply);
  void reset();

  std::string host_;
  SmtpLimits limits_;
  Accepts accepts_;
  Deliver deliver_;
  Envelope env_;
  bool greeted_ = false, has_from_ = false, in_data_ = false, closed_ = false;
  std::string data_;
  bool truncated_ = false, in_headers_ = true, long_line_ = false;
  int errors_ = 0;
};

}  // namespace morvex::service::mail
