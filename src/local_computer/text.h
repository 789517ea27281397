// UTF-8 helpers for the texts the command hands back to the page: everything in
// a result record must be valid UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvex::local_computer {

// Decodes bytes as UTF-8, replacing each maximal invalid subpart with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Number of Unicode scalar values in valid UTF-8.
size_t count_chars(std::string_view utf8);

// The first n scalar values of valid UTF-8 (the whole text when shorter).
std::string_view take_chars(std::string_view utf8, size_t n);

// Unicode White_Space.
bool is_unicode_space(char32_t c);

// Strips Unicode white space at both ends. Invalid bytes are never stripped.
std::string_view trim_unicode_space(std::string_view text);

// Reads the scalar value at text[pos] strictly. Returns its length in bytes and
// sets *out, or returns 0 when the bytes there are not valid UTF-8.
size_t decode_one(std::string_view text, size_t pos, char32_t* out);

// The operating system's text for an error number: "<strerror> (os error N)".
std::string os_error_text(int err);

}  // namespace morvex::local_computer
