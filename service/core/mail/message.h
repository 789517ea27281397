// Reading a received message: MIME structure, encoded headers and charsets (GMime),
// the body as text (HTML-only mail is turned into text), attachment names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace morvex::service::mail {

struct Attachment {
  std::string name;
  std::string type;
  size_t bytes = 0;
};

struct ParsedMail {
  std::string from;        // the From: mailbox, lower-cased ("" when absent)
  std::string from_name;   // its display name, decoded
  std::string subject;     // decoded to UTF-8
  std::string text;        // the body as UTF-8 text
  std::string message_id;
  std::string headers;     // the header block as received
  std::vector<std::string> auth_results;  // Authentication-Results values, top first
  std::vector<Attachment> attachments;
};

// Parses a message as received over SMTP (CRLF lines). A message GMime cannot read
// still yields its header block and its raw text.
ParsedMail parse_message(const std::string& raw);

// HTML to readable text: scripts and styles dropped, block ends as line breaks, links
// kept as "text (url)", entities decoded, runs of blank lines squeezed.
std::string html_to_text(std::string_view html);

}  // namespace morvex::service::mail
