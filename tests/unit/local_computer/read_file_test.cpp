// read_file and stat: previews, the size limit, decoding, refusals, failures.
#include <sys/stat.h>

#include "fixture.h"

namespace morvex::local_computer {
namespace {

using nlohmann::json;
using ReadFile = testing::LocalComputerTest;

// The preview counts characters, not bytes. accents.txt is 11 bytes but 8 characters, and limit 2
// gives "h" plus the two-byte é. The default is 8000 characters, larger limits stop at 50000, and
// stat answers exactly as read_file does.
TEST_F(ReadFile, PreviewsTheTextUpToTheLimit) {
  write_file(home_ + "/abc.txt", "abc");
  write_file(home_ + "/accents.txt", "h\xC3\xA9llo \xE2\x82\xAC!");  // "héllo €!"
  write_file(home_ + "/long.txt", std::string(60000, 'z'));
  write_file(tmp_ + "/empty", "");
  struct Case {
    json request;
    std::string path;
    std::string summary;
    std::string detail;
  };
  const std::string abc = home_ + "/abc.txt";
  const std::string acc = home_ + "/accents.txt";
  const std::string lng = home_ + "/long.txt";
  const Case cases[] = {
      {{{"op", "read_file"}, {"path", "~/abc.txt"}},
       abc,
       "Read " + abc + " (3 bytes), preview 3 chars.",
       "abc"},
      {{{"op", "read_file"}, {"path", abc}, {"limit", 2}},
       abc,
       "Read " + abc + " (3 bytes), preview 2 chars.",
       "ab"},
      {{{"op", "read_file"}, {"path", abc}, {"limit", 0}},
       abc,
       "Read " + abc + " (3 bytes), preview 0 chars.",
       ""},
      {{{"op", "read_file"}, {"path", "~/accents.txt"}, {"limit", 2}},
       acc,
       "Read " + acc + " (11 bytes), preview 2 chars.",
       "h\xC3\xA9"},
      {{{"op", "read_file"}, {"path", "~/accents.txt"}},
       acc,
       "Read " + acc + " (11 bytes), preview 8 chars.",
       "h\xC3\xA9llo \xE2\x82\xAC!"},
      {{{"op", "read_file"}, {"path", lng}},
       lng,
       "Read " + lng + " (60000 bytes), preview 8000 chars.",
       std::string(8000, 'z')},
      {{{"op", "read_file"}, {"path", lng}, {"limit", 999999}},
       lng,
       "Read " + lng + " (60000 bytes), preview 50000 chars.",
       std::string(50000, 'z')},
      {{{"op", "read_file"}, {"path", tmp_ + "/empty"}},
       tmp_ + "/empty",
       "Read " + tmp_ + "/empty (0 bytes), preview 0 chars.",
       ""},
      {{{"op", "stat"}, {"path", "~/abc.txt"}},
       abc,
       "Read " + abc + " (3 bytes), preview 3 chars.",
       "abc"},
      {json::array({"stat", "~/abc.txt", nullptr, 1}), abc,
       "Read " + abc + " (3 bytes), preview 1 chars.", "a"},
  };
  for (const auto& c : cases) {
    auto out = run(c.request);
    // op is echoed as sent; in the array form it is the first element.
    EXPECT_EQ(json(out), (json{{"ok", true},
                               {"op", c.request.is_array() ? c.request[0] : c.request["op"]},
                               {"path", c.path},
                               {"summary", c.summary},
                               {"detail", c.detail},
                               {"error", nullptr}}))
        << c.request.dump();
  }
}

// Each bad part becomes U+FFFD and counts as one character. The cut-off E2 82 becomes one
// replacement, the overlong C0 AF two and the surrogate ED A0 80 three, giving six in a row and 10
// characters from 11 bytes.
TEST_F(ReadFile, ReplacesInvalidUtf8AndCountsEachReplacementAsOneCharacter) {
  // a, a stray continuation byte, b, a cut-off three-byte sequence, an overlong
  // slash, a surrogate, c.
  write_file(home_ + "/bad.txt",
             "a\x80"
             "b\xE2\x82"
             "\xC0\xAF"
             "\xED\xA0\x80"
             "c");
  auto out = run({{"op", "read_file"}, {"path", "~/bad.txt"}});
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(out["ok"], true);
  EXPECT_EQ(out["detail"], "a" + r + "b" + r + r + r + r + r + r + "c");
  EXPECT_EQ(out["summary"], "Read " + home_ + "/bad.txt (11 bytes), preview 10 chars.");
  // Limit 2 stops right after the first replacement, which counts as one character.
  auto cut = run({{"op", "read_file"}, {"path", "~/bad.txt"}, {"limit", 2}});
  EXPECT_EQ(cut["detail"], "a" + r);
}

// The size limit applies to the whole file: exactly 2,000,000 bytes is read, and one more fails
// with file_too_large whatever the preview limit.
TEST_F(ReadFile, ReadsTwoMillionBytesAndRefusesOneMore) {
  write_file(tmp_ + "/exact", std::string(2'000'000, 'a'));
  write_file(tmp_ + "/over", std::string(2'000'001, 'a'));
  auto exact = run({{"op", "read_file"}, {"path", tmp_ + "/exact"}, {"limit", 5}});
  EXPECT_EQ(exact["ok"], true);
  EXPECT_EQ(exact["summary"], "Read " + tmp_ + "/exact (2000000 bytes), preview 5 chars.");
  auto over = run({{"op", "read_file"}, {"path", tmp_ + "/over"}});
  EXPECT_EQ(json(over), (json{{"ok", false},
                              {"op", "read_file"},
                              {"path", tmp_ + "/over"},
                              {"summary", "read_file failed"},
                              {"detail", nullptr},
                              {"error", "file_too_large: max 2MB preview"}}));
}

// Nothing writes to the pipe, yet the read must return with empty text instead of waiting.
TEST_F(ReadFile, NamedPipeDoesNotHoldTheCaller) {
  std::string fifo = tmp_ + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto out = run({{"op", "read_file"}, {"path", fifo}});
  EXPECT_EQ(out["ok"], true);
  EXPECT_EQ(out["detail"], "");
}

// A missing, null or empty path fails with a null path and "path required". Paths outside the
// roots, reached directly, through a link from home, through a link in tmp to a file outside, by
// ".." or in the sibling, give path_not_allowed. Others report the system error, and stat shares
// read_file's summary.
TEST_F(ReadFile, FailuresCarryTheirTexts) {
  make_dir(home_ + "/folder");
  make_link(outside_, home_ + "/escape");
  write_file(outside_ + "/secret", "s");
  make_link(outside_ + "/secret", tmp_ + "/secret-link");
  struct Case {
    json request;
    json path;
    std::string summary;
    std::string error;
  };
  // The reported path is expanded but not normalised, so "~/../outside/secret" is echoed as home +
  // "/../outside/secret".
  const std::string not_allowed = "path_not_allowed: only home and /tmp";
  const Case cases[] = {
      {{{"op", "read_file"}}, nullptr, "path required", "missing path"},
      {{{"op", "read_file"}, {"path", nullptr}}, nullptr, "path required", "missing path"},
      {{{"op", "stat"}, {"path", ""}}, nullptr, "path required", "missing path"},
      {{{"op", "read_file"}, {"path", "/etc/passwd"}},
       "/etc/passwd",
       "read_file failed",
       not_allowed},
      {{{"op", "read_file"}, {"path", "~/escape/secret"}},
       home_ + "/escape/secret",
       "read_file failed",
       not_allowed},
      {{{"op", "read_file"}, {"path", tmp_ + "/secret-link"}},
       tmp_ + "/secret-link",
       "read_file failed",
       not_allowed},
      {{{"op", "read_file"}, {"path", "~/../outside/secret"}},
       home_ + "/../outside/secret",
       "read_file failed",
       not_allowed},
      {{{"op", "read_file"}, {"path", sibling_ + "/x"}},
       sibling_ + "/x",
       "read_file failed",
       not_allowed},
      {{{"op", "read_file"}, {"path", "~/missing.txt"}},
       home_ + "/missing.txt",
       "read_file failed",
       "No such file or directory (os error 2)"},
      {{{"op", "read_file"}, {"path", "~/folder"}},
       home_ + "/folder",
       "read_file failed",
       "Is a directory (os error 21)"},
      {{{"op", "stat"}, {"path", "~/folder"}},
       home_ + "/folder",
       "read_file failed",
       "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto out = run(c.request);
    EXPECT_EQ(json(out), (json{{"ok", false},
                               {"op", c.request["op"]},
                               {"path", c.path},
                               {"summary", c.summary},
                               {"detail", nullptr},
                               {"error", c.error}}))
        << c.request.dump();
  }
}

}  // namespace
}  // namespace morvex::local_computer
