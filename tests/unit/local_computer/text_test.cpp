// UTF-8 decoding, trimming and the system error texts.
#include "local_computer/text.h"

#include <gtest/gtest.h>

namespace morvex::local_computer {
namespace {

// The three bytes each invalid part is replaced with in the expected outputs.
const std::string R = "\xEF\xBF\xBD";

// A stray continuation byte or an invalid lead byte becomes one R. A sequence cut short becomes
// one R for its valid prefix, at the end or before an ASCII byte. Overlong, surrogate and
// out-of-range forms give one R per byte, since their second byte already fails. A zero byte is
// valid and kept.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidPart) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\x80", R},
      {"\xFF\xFE", R + R},
      {"\xE2\x82", R},                      // cut short at the end
      {"\xE2\x82x", R + "x"},               // cut short before a valid byte
      {"\xC0\xAF", R + R},                  // overlong
      {"\xED\xA0\x80", R + R + R},          // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xF0\x9F\x98", R},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

TEST(Utf8Chars, CountsAndCutsScalarValues) {
  std::string text = "h\xC3\xA9\xF0\x9F\x98\x80!";
  // One ASCII byte, a two-byte and a four-byte sequence, then one more ASCII byte: 4 scalar values
  // in 8 bytes.
  EXPECT_EQ(count_chars(text), 4u);
  EXPECT_EQ(take_chars(text, 0), "");
  // take_chars cuts after whole scalar values, never inside one, and returns the whole text when
  // asked for more than it holds.
  EXPECT_EQ(take_chars(text, 2), "h\xC3\xA9");
  EXPECT_EQ(take_chars(text, 3), "h\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(take_chars(text, 99), text);
}

TEST(TrimUnicodeSpace, StripsOnlyWhiteSpaceAtTheEnds) {
  EXPECT_EQ(trim_unicode_space(" \t\r\n\v\f a b \xC2\xA0\xE2\x80\xA8\xE3\x80\x80"), "a b");
  EXPECT_EQ(trim_unicode_space("\xC2\x85x\xE2\x80\x8A"), "x");
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x8Bx"),
            "\xE2\x80\x8Bx");  // zero-width space is not white space
  // A byte that is not valid UTF-8 is not white space, so it stays while the spaces around it go.
  EXPECT_EQ(trim_unicode_space("  \xFF "), "\xFF");
  EXPECT_EQ(trim_unicode_space("   "), "");
}

// The text is the C library's message for the error number followed by "(os error N)", so the
// expected strings follow that library's wording.
TEST(OsErrorText, IsTheSystemMessageWithTheNumber) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace morvex::local_computer
