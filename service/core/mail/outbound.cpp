/*
 * Handles outgoing mail. recipients checks a typed address list. compose builds a single-part
 * text/plain message with GMime and a new Message-ID. send_via_relay passes the composed bytes to
 * an SMTP relay through libcurl, reading them with read_cb. Callers compose first, then send with
 * both the Outgoing and the Composed. The envelope sender and recipients come from Outgoing, and
 * the bytes sent come from Composed.
 */
#include "core/mail/outbound.h"

#include <curl/curl.h>
#include <gmime/gmime.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/ids.h"
#include "core/mail/smtp_session.h"

namespace morvex::service::mail {

Result<std::vector<std::string>> recipients(const std::string& text) {
  if (text.find_first_of("\r\n") != std::string::npos) return fail("line breaks in address");
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string one = text.substr(start, comma - start);
    one.erase(0, one.find_first_not_of(" \t"));
    one.erase(one.find_last_not_of(" \t") + 1);
    std::transform(one.begin(), one.end(), one.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!valid_mailbox(one)) return fail("not an address: " + one);
    out.push_back(one);
    start = comma + 1;
  }
  if (out.empty() || out.size() > 50) return fail("between 1 and 50 recipients");
  return out;
}

Composed compose(const Outgoing& m) {
  static std::once_flag once;
  // This uses a separate once flag from the one in message.cpp.
  std::call_once(once, [] { g_mime_init(); });
  GMimeMessage* msg = g_mime_message_new(TRUE);
  g_mime_message_add_mailbox(msg, GMIME_ADDRESS_TYPE_FROM, nullptr, m.from.c_str());
  for (const auto& to : m.to) {
    g_mime_message_add_mailbox(msg, GMIME_ADDRESS_TYPE_TO, nullptr, to.c_str());
  }
  g_mime_message_set_subject(msg, m.subject.c_str(), "utf-8");
  GDateTime* now = g_date_time_new_now_utc();
  g_mime_message_set_date(msg, now);
  g_date_time_unref(now);
  // The domain is the text after the last '@'. With no '@', npos + 1 wraps to 0 and the whole
  // address is used.
  std::string domain = m.from.substr(m.from.rfind('@') + 1);
  Composed out;
  out.message_id = random_hex(12) + "@" + domain;
  g_mime_message_set_message_id(msg, out.message_id.c_str());
  GMimeTextPart* body = g_mime_text_part_new_with_subtype("plain");
  g_mime_text_part_set_text(body, m.text.c_str());  // charset and encoding chosen to fit
  g_mime_message_set_mime_part(msg, GMIME_OBJECT(body));
  g_object_unref(body);
  GMimeFormatOptions* fmt = g_mime_format_options_clone(nullptr);
  // DOS newlines make the output CRLF, the line ending SMTP transfers.
  g_mime_format_options_set_newline_format(fmt, GMIME_NEWLINE_FORMAT_DOS);
  char* text = g_mime_object_to_string(GMIME_OBJECT(msg), fmt);
  out.data = text ? text : "";
  g_free(text);
  g_mime_format_options_free(fmt);
  g_object_unref(msg);
  return out;
}

namespace {
// A read position into composed.data, which must outlive the transfer that reads it.
struct Reader {
  const std::string* data;
  size_t off = 0;
};
// Copies up to size*n bytes per call from the current offset. Returning 0 at the end tells libcurl
// the upload is done.
size_t read_cb(char* buf, size_t size, size_t n, void* user) {
  auto* r = static_cast<Reader*>(user);
  size_t len = std::min(size * n, r->data->size() - r->off);
  std::memcpy(buf, r->data->data() + r->off, len);
  r->off += len;
  return len;
}
}  // namespace

// Reads the login from the environment for each send; an unset password becomes "".
Result<bool> send_via_relay(const std::string& relay_url, const Outgoing& m,
                            const Composed& composed) {
  CURL* curl = curl_easy_init();
  if (!curl) return fail("cannot start the mail client");
  const char* user = std::getenv("MORVEX_SMTP_USER");
  const char* password = std::getenv("MORVEX_SMTP_PASSWORD");
  bool with_login = user && *user;
  curl_easy_setopt(curl, CURLOPT_URL, relay_url.c_str());
  // Limits the relay URL to SMTP schemes, so it cannot make libcurl speak another protocol.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // A password never crosses the wire in clear: with a login, TLS is required.
  curl_easy_setopt(curl, CURLOPT_USE_SSL, with_login ? CURLUSESSL_ALL : CURLUSESSL_TRY);
  if (with_login) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, user);
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password ? password : "");
  }
  std::string from = "<" + m.from + ">";
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
  curl_slist* rcpt = nullptr;
  for (const auto& to : m.to) rcpt = curl_slist_append(rcpt, ("<" + to + ">").c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
  Reader reader{&composed.data};
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_cb);
  curl_easy_setopt(curl, CURLOPT_READDATA, &reader);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  // NOSIGNAL stops libcurl from using signals for timeouts, which matters when called from
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  char err[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, err);
  CURLcode rc = curl_easy_perform(curl);
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  // The recipient list can only be freed once perform has returned.
  curl_slist_free_all(rcpt);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    // libcurl's own message is preferred over the generic code text, with the relay's reply code
    // added when it answered.
    std::string why = *err ? err : curl_easy_strerror(rc);
    if (code) why += " (relay answered " + std::to_string(code) + ")";
    return fail(why);
  }
  return true;
}

}  // namespace morvex::service::mail
