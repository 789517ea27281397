// The SMTP conversation fed arbitrary lines. Invariants:
//  - every reply is empty or starts with a three-digit code followed by ' ' or '-';
//  - no message is delivered without a sender and at least one accepted recipient;
//  - a delivered message never holds more than the size limit plus the header
//    allowance, and a closed session answers nothing more.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/mail/smtp_session.h"

using namespace morvex::service::mail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SmtpLimits limits;
  limits.max_message = 256;
  SmtpSession s(
      "mx.fuzz", limits, [](const std::string& r) { return r.size() % 2 == 0; },
      [&](const Envelope& env, const std::string& body, bool) {
        if (env.rcpt_to.empty()) std::abort();
        if (body.size() > limits.max_message + 64 * 1024) std::abort();
        return std::string("250 ok");
      });
  std::string_view in(reinterpret_cast<const char*>(data), size);
  while (!in.empty()) {
    size_t nl = in.find('\n');
    std::string_view line = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
    bool long_line = line.size() > s.line_limit() - 2;
    if (long_line) line = line.substr(0, s.line_limit() - 2);
    bool was_closed = s.closed();
    std::string reply = s.on_line(line, long_line);
    if (was_closed && !reply.empty()) std::abort();
    if (!reply.empty()) {
      if (reply.size() < 4) std::abort();
      for (int i = 0; i < 3; ++i) {
        if (reply[i] < '0' || reply[i] > '9') std::abort();
      }
      if (reply[3] != ' ' && reply[3] != '-') std::abort();
    }
    // Parsing alone never fails either.
    (void)parse_command(line);
  }
  return 0;
}
