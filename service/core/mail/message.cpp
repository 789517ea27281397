/*
 * Turns raw SMTP data into a ParsedMail with GMime. parse_message first keeps the header block as
 * received. It then reads From, Subject, Message-ID and every Authentication-Results header, and
 * walks each MIME leaf with visit. Text/plain and text/html bodies collect in a Walk, and other
 * leaves are recorded as Attachment entries with their decoded size. Plain text is preferred;
 * HTML-only mail goes through html_to_text, a single-pass scanner helped by entity and attr. Every
 * shown string is cleaned last by valid_utf8, and the body also by normalise_newlines.
 */
#include "core/mail/message.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

namespace morvex::service::mail {

namespace {

// ASCII lower-casing; the cast to unsigned char keeps bytes above 0x7F from reaching tolower as
// negative values.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// call_once lets concurrent callers share one GMime initialisation, done before the first parse.
void gmime_once() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// Takes ownership of a g_malloc'd string from GMime, copies it, and frees it; null becomes "".
std::string take(char* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// Everything before the first blank line, trying CRLF first, then bare LF; with no blank line the
// whole input counts as headers. For example, "A: b\r\n\r\nbody" gives "A: b".
std::string header_block(const std::string& raw) {
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) end = raw.find("\n\n");
  return raw.substr(0, end == std::string::npos ? raw.size() : end);
}

// Filled across all visit calls for one message and read once the walk ends.
struct Walk {
  std::string plain, html;
  std::vector<Attachment> attachments;
};

// Writes the decoded content into a null stream that only counts bytes, so the size is after
// transfer decoding without keeping the data.
size_t decoded_size(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return 0;
  GMimeStream* null = g_mime_stream_null_new();
  g_mime_data_wrapper_write_to_stream(content, null);
  size_t n = static_cast<size_t>(g_mime_stream_length(null));
  g_object_unref(null);
  return n;
}

// Multiparts and message containers are skipped; only leaf parts count. A leaf is an attachment
// when GMime says so or it has a non-empty filename. A non-attachment text/plain or text/html is
// appended to its body, with a newline between several parts. Any other leaf, including other text
// subtypes, is recorded as an attachment, named "attachment" when it has no filename.
void visit(GMimeObject*, GMimeObject* part, gpointer data) {
  auto* w = static_cast<Walk*>(data);
  if (!GMIME_IS_PART(part)) return;
  GMimePart* p = GMIME_PART(part);
  GMimeContentType* type = g_mime_object_get_content_type(part);
  const char* filename = g_mime_part_get_filename(p);
  bool attachment = g_mime_part_is_attachment(p) || (filename && *filename);
  if (!attachment && GMIME_IS_TEXT_PART(part)) {
    bool html = g_mime_content_type_is_type(type, "text", "html");
    bool plain = g_mime_content_type_is_type(type, "text", "plain");
    if (plain || html) {
      // Converts from the part's charset to UTF-8 and undoes the transfer encoding.
      std::string text = take(g_mime_text_part_get_text(GMIME_TEXT_PART(part)));
      std::string& into = html ? w->html : w->plain;
      if (!into.empty()) into += "\n";
      into += text;
      return;
    }
  }
  Attachment a;
  a.name = filename ? filename : "";
  a.type = take(g_mime_content_type_get_mime_type(type));
  a.bytes = decoded_size(p);
  if (a.name.empty()) a.name = "attachment";
  w->attachments.push_back(std::move(a));
}

// CRLF and lone CR both become LF, then trailing newlines and spaces are dropped. For example,
// "a\r\nb\r\r\n " gives "a\n\nb\n\n " before trimming, then "a\nb" after.
std::string normalise_newlines(std::string s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Invalid UTF-8 sequences become U+FFFD, so what is stored and shown is valid text.
std::string valid_utf8(const std::string& s) {
  if (g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return s;
  return take(g_utf8_make_valid(s.data(), static_cast<gssize>(s.size())));
}

}  // namespace

// When GMime cannot build a message, the fallback keeps the headers and the raw remainder;
// otherwise the fields are read and the parts are walked.
ParsedMail parse_message(const std::string& raw) {
  gmime_once();
  ParsedMail out;
  out.headers = header_block(raw);
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  g_object_unref(stream);
  if (!msg) {
    // The body is everything from the end of the header block, separator included.
    out.text = valid_utf8(normalise_newlines(raw.substr(std::min(raw.size(), out.headers.size()))));
    return out;
  }
  // Only the first real mailbox in From: is taken, and groups are skipped. The address is
  // lower-cased so rule and domain comparisons ignore case.
  if (InternetAddressList* from = g_mime_message_get_from(msg)) {
    for (int i = 0; i < internet_address_list_length(from); ++i) {
      InternetAddress* a = internet_address_list_get_address(from, i);
      if (!INTERNET_ADDRESS_IS_MAILBOX(a)) continue;
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
      const char* name = internet_address_get_name(a);
      out.from = lower(addr ? addr : "");
      out.from_name = name ? name : "";
      break;
    }
  }
  if (const char* s = g_mime_message_get_subject(msg)) out.subject = s;
  if (const char* id = g_mime_message_get_message_id(msg)) out.message_id = id;
  // Collects raw values in header order, so authenticated() sees the topmost header first.
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(msg));
  for (int i = 0; i < g_mime_header_list_get_count(headers); ++i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(headers, i);
    if (g_ascii_strcasecmp(g_mime_header_get_name(h), "Authentication-Results") == 0) {
      const char* v = g_mime_header_get_raw_value(h);
      out.auth_results.emplace_back(v ? v : "");
    }
  }
  Walk walk;
  g_mime_message_foreach(msg, visit, &walk);
  if (GMimeObject* body = g_mime_message_get_mime_part(msg); body && GMIME_IS_PART(body)) {
    // A single-part message is not visited by foreach on every GMime version.
    if (walk.plain.empty() && walk.html.empty() && walk.attachments.empty()) {
      // The fallback runs only when the walk found nothing, so a part is never counted twice.
      visit(nullptr, body, &walk);
    }
  }
  // HTML is converted only when no plain part exists; with neither, the text ends up empty.
  out.text = !walk.plain.empty() ? walk.plain : html_to_text(walk.html);
  out.text = valid_utf8(normalise_newlines(out.text));
  // Subject and display name are made valid UTF-8 but keep their line breaks as decoded.
  out.subject = valid_utf8(out.subject);
  out.from_name = valid_utf8(out.from_name);
  out.attachments = std::move(walk.attachments);
  g_object_unref(msg);
  return out;
}

namespace {

void append_utf8(std::string& out, unsigned long cp) {
  // NUL, UTF-16 surrogates and code points past U+10FFFF are replaced by U+FFFD instead of being
  // encoded.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  char buf[8];
  int n = g_unichar_to_utf8(static_cast<gunichar>(cp), buf);
  out.append(buf, static_cast<size_t>(n));
}

// "&amp;" … at s[i] (which is '&'); returns how many bytes it used, 0 when not one.
size_t entity(std::string_view s, size_t i, std::string& out) {
  // The ';' must be at most 10 bytes after '&', which limits the search. Names match
  // case-sensitively. A numeric form needs 1 to 7 decimal or hex digits, so stoul cannot overflow.
  // For example, "&#x2019;" reads digits "2019" as hex, appends U+2019 and returns 8. "&#x;" and
  // unknown names return 0, so the '&' stays literal.
  size_t semi = s.find(';', i);
  if (semi == std::string_view::npos || semi - i > 10) return 0;
  std::string_view name = s.substr(i + 1, semi - i - 1);
  static const std::pair<const char*, const char*> named[] = {
      {"amp", "&"},  {"lt", "<"},   {"gt", ">"},       {"quot", "\""},     {"apos", "'"},
      {"nbsp", " "}, {"copy", "©"}, {"mdash", "—"},    {"ndash", "–"},     {"hellip", "…"},
      {"rsquo", "’"}, {"lsquo", "‘"}, {"rdquo", "”"}, {"ldquo", "“"}, {"middot", "·"}};
  for (auto& [n, v] : named) {
    if (name == n) {
      out += v;
      return semi - i + 1;
    }
  }
  if (name.size() >= 2 && name[0] == '#') {
    bool hex = name[1] == 'x' || name[1] == 'X';
    std::string digits(name.substr(hex ? 2 : 1));
    if (digits.empty() || digits.size() > 7) return 0;
    for (char c : digits) {
      if (!(hex ? std::isxdigit(static_cast<unsigned char>(c))
                : std::isdigit(static_cast<unsigned char>(c)))) {
        return 0;
      }
    }
    append_utf8(out, std::stoul(digits, nullptr, hex ? 16 : 10));
    return semi - i + 1;
  }
  return 0;
}

// Searches a lower-cased copy so attribute names match in any case. The value is cut from the
// original tag, keeping its case; the indexes line up because lowering keeps the length. The name
// must follow whitespace, so "data-href" does not match "href". Spaces may surround '='. For
// example, `a HREF = "X.html"` gives "X.html"; an unquoted value ends at a space or at the end of
// the tag.
std::string attr(std::string_view tag, std::string_view name) {
  std::string t = lower(std::string(tag));
  size_t at = 0;
  while ((at = t.find(name, at)) != std::string::npos) {
    size_t after = at + name.size();
    bool starts = at > 0 && std::isspace(static_cast<unsigned char>(t[at - 1]));
    while (after < t.size() && t[after] == ' ') ++after;
    if (starts && after < t.size() && t[after] == '=') {
      ++after;
      while (after < t.size() && t[after] == ' ') ++after;
      char q = after < t.size() ? t[after] : 0;
      size_t begin = (q == '"' || q == '\'') ? after + 1 : after;
      size_t end = (q == '"' || q == '\'') ? tag.find(q, begin) : tag.find_first_of(" >", begin);
      if (end == std::string_view::npos) end = tag.size();
      return std::string(tag.substr(begin, end - begin));
    }
    at = after;
  }
  return "";
}

}  // namespace

// Comments are dropped, and a '<' with no closing '>' ends the output there. Script, style, head
// and title content is skipped up to its closing tag, or to the end when there is none. Block tags
// start a new line, and li adds a bullet. A closing td or th adds a space. Link targets follow the
// link text in parentheses. Whitespace runs collapse to one space, and the last pass tidies the
// lines.
std::string html_to_text(std::string_view html) {
  std::string out;
  std::string pending_href;
  size_t i = 0;
  while (i < html.size()) {
    char c = html[i];
    if (c == '<') {
      if (html.substr(i, 4) == "<!--") {
        size_t end = html.find("-->", i + 4);
        i = end == std::string_view::npos ? html.size() : end + 3;
        continue;
      }
      size_t end = html.find('>', i);
      if (end == std::string_view::npos) break;
      std::string_view tag = html.substr(i + 1, end - i - 1);
      bool closing = !tag.empty() && tag[0] == '/';
      std::string_view name_part = tag.substr(closing ? 1 : 0);
      size_t name_end = 0;
      while (name_end < name_part.size() &&
             std::isalnum(static_cast<unsigned char>(name_part[name_end]))) {
        ++name_end;
      }
      std::string name = lower(std::string(name_part.substr(0, name_end)));
      i = end + 1;
      if (!closing && (name == "script" || name == "style" || name == "head" || name == "title")) {
        std::string close = "</" + name;
        // Lowering the remainder makes the closing-tag search case-insensitive; offsets still
        // match html because the length is unchanged.
        std::string rest = lower(std::string(html.substr(i)));
        size_t stop = rest.find(close);
        if (stop == std::string::npos) break;
        size_t gt = html.find('>', i + stop);
        i = gt == std::string_view::npos ? html.size() : gt + 1;
        continue;
      }
      static const char* blocks[] = {"p",  "div", "tr", "li", "h1", "h2", "h3", "h4",
                                     "h5", "h6",  "table", "ul", "ol", "blockquote", "pre"};
      if (name == "br") {
        out += '\n';
      } else if (std::find_if(std::begin(blocks), std::end(blocks),
                              [&](const char* b) { return name == b; }) != std::end(blocks)) {
        if (!out.empty() && out.back() != '\n') out += '\n';
        if (!closing && name == "li") out += "• ";
      } else if (name == "td" || name == "th") {
        if (closing) out += ' ';
      } else if (name == "a") {
        if (!closing) {
          pending_href = attr(tag, "href");
        } else {
          if (!pending_href.empty() && pending_href.rfind("mailto:", 0) != 0 &&
              out.find(pending_href, out.size() > 400 ? out.size() - 400 : 0) ==
                  std::string::npos) {
            out += " (" + pending_href + ")";
          }
          pending_href.clear();
        }
      }
      continue;
    }
    if (c == '&') {
      if (size_t used = entity(html, i, out)) {
        i += used;
        continue;
      }
    }
    if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
      // No space is added at the start or right after a newline.
      if (!out.empty() && out.back() != ' ' && out.back() != '\n') out += ' ';
      ++i;
      continue;
    }
    out += c;
    ++i;
  }
  // Trim each line and squeeze runs of blank lines to one.
  std::string clean;
  size_t blank = 0, start = 0;
  // The `<=` also handles the final line, which has no newline. Leading blank lines vanish because
  // clean is still empty, and any run of blank lines becomes one. For example, "a\n\n\n b" gives
  // "a\n\nb".
  while (start <= out.size()) {
    size_t nl = out.find('\n', start);
    if (nl == std::string::npos) nl = out.size();
    std::string_view line(out.data() + start, nl - start);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    if (line.empty()) {
      ++blank;
    } else {
      if (!clean.empty()) clean += blank > 0 ? "\n\n" : "\n";
      clean += line;
      blank = 0;
    }
    start = nl + 1;
  }
  return clean;
}

}  // namespace morvex::service::mail
