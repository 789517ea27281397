// The response record of `direct_cloud_fetch` and its JSON form.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvex::transport {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ResponseRecord {
  long status = 0;
  std::string url;     // final URL, normalised
  HeaderList headers;  // as received: lower-case names, one entry per header line
  std::string body;    // raw bytes
};

// The standard reason phrase of a status code, "" when it has none.
std::string_view reason_phrase(long status);

// Headers as the record shows them: names in order of first occurrence with
// the values of a repeated name following one another, and every header whose
// value holds a byte other than tab or 0x20-0x7E left out.
HeaderList group_headers(const HeaderList& raw);

// {"status","statusText","url","headers","body"} in that order, the body as a
// list of byte numbers. Linear in the body size.
std::string encode_response(const ResponseRecord& record);

// Appends `s` to `out` as a JSON string literal.
void append_json_string(std::string& out, std::string_view s);

}  // namespace morvex::transport
