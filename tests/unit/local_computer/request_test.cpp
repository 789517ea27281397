// Reading the request record, as an object or a list, and the key order of the
// result record.
#include <gtest/gtest.h>

#include "fixture.h"
#include "local_computer/local_computer.h"

namespace morvex::local_computer {
namespace {

using nlohmann::json;

// The "extra" key is not a request field, yet parsing is expected to succeed, so unknown keys in
// an object are ignored rather than refused.
TEST(ParseRequest, ReadsEveryFieldFromAnObject) {
  auto req = parse_request(json::parse(
      R"({"op":"read_file","path":"~/a","command":"pwd","limit":7,"reason":"why","extra":1})"));
  // ASSERT ends the test here if parsing failed, because the lines below dereference req; the
  // streamed error text then shows why it failed.
  ASSERT_TRUE(req.ok()) << req.error();
  EXPECT_EQ(req->op, "read_file");
  EXPECT_EQ(req->path, "~/a");
  EXPECT_EQ(req->command, "pwd");
  // The limit compares with an unsigned literal: 7 in the JSON is read as an unsigned count.
  EXPECT_EQ(req->limit, 7u);
  EXPECT_EQ(req->reason, "why");
}

// A list is read by position as op, path, command, limit, reason, and a null in any slot leaves
// that field empty, as command is here.
TEST(ParseRequest, ReadsAListInFieldOrder) {
  auto req = parse_request(json::parse(R"(["list_dir","~/x",null,3,"because"])"));
  ASSERT_TRUE(req.ok()) << req.error();
  EXPECT_EQ(req->op, "list_dir");
  EXPECT_EQ(req->path, "~/x");
  EXPECT_EQ(req->command, std::nullopt);
  EXPECT_EQ(req->limit, 3u);
  EXPECT_EQ(req->reason, "because");

  // A list shorter than five reads the missing trailing slots as absent: three items fill op, path
  // and command, so limit stays nullopt.
  auto shorter = parse_request(json::parse(R"(["run_command",null,"whoami"])"));
  ASSERT_TRUE(shorter.ok()) << shorter.error();
  EXPECT_EQ(shorter->command, "whoami");
  EXPECT_EQ(shorter->limit, std::nullopt);
}

TEST(ParseRequest, NullAndAbsentFieldsAreEmpty) {
  // An explicit null and a missing key give the same nullopt; only op has to be present.
  auto req = parse_request(json::parse(R"({"op":"stat","path":null,"limit":null})"));
  ASSERT_TRUE(req.ok()) << req.error();
  EXPECT_EQ(req->path, std::nullopt);
  EXPECT_EQ(req->command, std::nullopt);
  EXPECT_EQ(req->limit, std::nullopt);
  EXPECT_EQ(req->reason, std::nullopt);
}

TEST(ParseRequest, AcceptsALimitOfZeroAndAProgrammaticInteger) {
  auto zero = parse_request(json::parse(R"({"op":"list_dir","limit":0})"));
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(zero->limit, 0u);
  // Parsed text stores a non-negative number as unsigned, while a value built in code from 12 is
  // stored as a signed integer, so limit has to accept both kinds.
  auto built = parse_request(json{{"op", "list_dir"}, {"limit", 12}});  // a signed integer
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built->limit, 12u);
}

TEST(ParseRequest, RefusesRecordsThatDoNotFit) {
  struct Case {
    const char* text;
    const char* error_part;
  };
  // Each case pairs a record with a piece of the expected error, which names the blamed field in
  // backquotes. An empty list reports op missing just as an empty object does. -1, 1.5 and "5" all
  // fail for limit, so only non-negative whole numbers pass, in a list as in an object. A sixth
  // list item fails with "at most 5". A bare string, null or number is neither object nor list.
  const Case cases[] = {
      {R"({})", "missing field `op`"},
      {R"({"path":"~"})", "missing field `op`"},
      {R"([])", "missing field `op`"},
      {R"({"op":null})", "`op`"},
      {R"({"op":5})", "`op`"},
      {R"([5])", "`op`"},
      {R"({"op":"list_dir","path":5})", "`path`"},
      {R"({"op":"list_dir","path":["a"]})", "`path`"},
      {R"({"op":"run_command","command":true})", "`command`"},
      {R"({"op":"list_dir","limit":-1})", "`limit`"},
      {R"({"op":"list_dir","limit":1.5})", "`limit`"},
      {R"({"op":"list_dir","limit":"5"})", "`limit`"},
      {R"({"op":"list_dir","reason":{}})", "`reason`"},
      {R"(["list_dir",null,null,-3])", "`limit`"},
      {R"(["list_dir",null,null,null,null,"sixth"])", "at most 5"},
      {R"("list_dir")", "expected an object or a list"},
      {R"(null)", "expected an object or a list"},
      {R"(7)", "expected an object or a list"},
  };
  for (const auto& c : cases) {
    auto req = parse_request(json::parse(c.text));
    // Success is ruled out before error() is read, and the loop stops at the first record that
    // parsed.
    ASSERT_FALSE(req.ok()) << c.text;
    EXPECT_NE(req.error().find(c.error_part), std::string::npos) << c.text << " -> " << req.error();
  }
}

using ResultRecord = testing::LocalComputerTest;

// Every outcome here (a listing, a path outside home, a file read, a missing path, an allowed and
// a refused command, an unknown op) must give the same six keys in the same order. A key-sorted
// object would put detail first, so the result keeps its own key order.
TEST_F(ResultRecord, KeysComeInTheSameOrderForEveryOutcome) {
  // An existing file lets the read_file request succeed, so a successful outcome is among those
  // checked.
  write_file(home_ + "/a.txt", "abc");
  const char* requests[] = {
      R"({"op":"list_dir","path":"~"})",
      R"({"op":"list_dir","path":"/etc"})",
      R"({"op":"read_file","path":"~/a.txt"})",
      R"({"op":"read_file"})",
      R"({"op":"run_command","command":"whoami"})",
      R"({"op":"run_command","command":"rm -rf /"})",
      R"({"op":"nope","path":"~/a"})",
  };
  for (const char* r : requests) {
    auto out = run(json::parse(r));
    std::vector<std::string> keys;
    for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "op", "path", "summary", "detail", "error"}))
        << r;
  }
}

// Op names are matched case-sensitively, so LIST_DIR and Read_File are unknown. The op and path
// come back exactly as sent, path is null when it was absent, and the error is "unknown op " plus
// the op, so an empty op leaves a trailing space.
TEST_F(ResultRecord, UnknownOpsEchoTheOpAndThePathAsSent) {
  struct Case {
    const char* text;
    json expected;
  };
  const Case cases[] = {
      {R"({"op":"LIST_DIR","path":"~/x"})",
       {{"ok", false},
        {"op", "LIST_DIR"},
        {"path", "~/x"},
        {"summary", "unknown op"},
        {"detail", nullptr},
        {"error", "unknown op LIST_DIR"}}},
      {R"({"op":"Read_File"})",
       {{"ok", false},
        {"op", "Read_File"},
        {"path", nullptr},
        {"summary", "unknown op"},
        {"detail", nullptr},
        {"error", "unknown op Read_File"}}},
      {R"({"op":""})",
       {{"ok", false},
        {"op", ""},
        {"path", nullptr},
        {"summary", "unknown op"},
        {"detail", nullptr},
        {"error", "unknown op "}}},
  };
  for (const auto& c : cases) {
    // The result is compared as an nlohmann::json value, whose objects compare by key and value,
    // so this test checks contents and the previous test checks order.
    EXPECT_EQ(json(run(json::parse(c.text))), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace morvex::local_computer
