// The library's rules without a service: notes and tasks from a transcript, template
// checks, the public page document, and sealed vault values.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/crypto.h"
#include "core/pages_rules.h"

using namespace morvex::service;
using nlohmann::json;

TEST(MeetingNotes, TaskLinesAndSummary) {
  auto n = library::take_notes(
      "We reviewed the launch.\n"
      "  - [ ] Ship the beta  \n"
      "TODO: write release notes\n"
      "todo - book the room\n"
      "待办：订会议室\n"
      "Action: call Ana\n"
      "* tidy the backlog\n"
      "*\n"
      "Budget is fine.\n");
  EXPECT_EQ(n.summary, "We reviewed the launch. Budget is fine.");
  EXPECT_EQ(n.tasks, (std::vector<std::string>{"Ship the beta", "write release notes", "book the room",
                                               "订会议室", "call Ana", "tidy the backlog"}));
  // An empty transcript gives an empty summary.
  EXPECT_EQ(library::take_notes("").summary, "");
  // The summary stops near 280 characters (cut on a character, never inside one).
  auto long_one = library::take_notes(std::string(100, 'a') + "\n" + std::string(300, 'b'));
  // 100 'a' and 300 'b' exceed 280; the cut text plus the ellipsis stays within 284 bytes.
  EXPECT_LE(long_one.summary.size(), 284u);
  std::string cjk_line;
  for (int i = 0; i < 300; ++i) cjk_line += "议";
  // Each 议 takes 3 bytes in UTF-8, so 280 characters are 840 bytes, followed by "…".
  EXPECT_EQ(library::take_notes(cjk_line).summary, cjk_line.substr(0, 280 * 3) + "…");
}

TEST(TemplateCheck, CodesInTableOrder) {
  struct Case {
    json t;
    std::string code;
  };
  // Each case breaks one rule; the code named is the one the check reports first.
  std::vector<Case> cases = {
      {json::array(), "invalid"},
      {{{"name", "x"}}, "invalid_id"},
      {{{"id", "Bad_Id"}, {"name", "x"}}, "invalid_id"},
      {{{"id", "daily-standup"}, {"name", "x"}}, "catalog_id"},
      {{{"id", "ok"}}, "missing_name"},
      {{{"id", "ok"}, {"name", "  "}}, "missing_name"},
      {{{"id", "ok"}, {"name", 5}}, "invalid"},
      {{{"id", "ok"}, {"name", std::string(81, 'n')}}, "too_long"},
      {{{"id", "ok"}, {"name", "x"}, {"summary", std::string(401, 's')}}, "too_long"},
      {{{"id", "ok"}, {"name", "x"}, {"rooms", json::array({1})}}, "invalid"},
      {{{"id", "ok"}, {"name", "x"}, {"rooms", "r"}}, "invalid"},
      {{{"id", "ok"}, {"name", "x"}, {"routines", json(std::vector<json>(51, "r"))}}, "too_many"},
      {{{"id", "ok"}, {"name", "x"}, {"version", 0}}, "invalid"},
      {{{"id", "ok"}, {"name", "x"}, {"version", 2.5}}, "invalid"},
      {{{"id", "ok-2"}, {"name", "名"}, {"rooms", json::array()}, {"version", 3}}, ""},
  };
  for (const auto& c : cases) {
    auto p = library::check_template(c.t);
    EXPECT_EQ(p ? p->code : "", c.code) << c.t.dump();
    // Every problem's message starts with its code and ": ".
    if (p) EXPECT_EQ(p->message.rfind(p->code + ": ", 0), 0u);
  }
  // Known fields are kept and extra ones dropped, including nameZh; missing rooms and routines
  // become empty arrays.
  auto kept = library::template_fields({{"id", "a"}, {"name", "A"}, {"extra", 1}, {"nameZh", 2}});
  EXPECT_EQ(kept, (json{{"id", "a"}, {"name", "A"}, {"rooms", json::array()}, {"routines", json::array()}}));
}

TEST(PublicPage, TitleEscapedTextKeepsLines) {
  // Markup in the title and text is escaped.
  auto html = library::public_page_html("<b>T</b>", "line 1\nline <2>");
  EXPECT_NE(html.find("<title>&lt;b&gt;T&lt;/b&gt;</title>"), std::string::npos);
  EXPECT_NE(html.find("line &lt;2&gt;"), std::string::npos);
  // A body with markup is the page's own document (the link serves it sandboxed).
  EXPECT_NE(library::public_page_html("t", "<p>hi</p>").find("<main><p>hi</p></main>"), std::string::npos);
}

TEST(SecretBox, SealsUnderAnOwnerOnlyKey) {
  // The directory name carries the process id, so separate test processes use separate
  // directories.
  auto dir = std::filesystem::temp_directory_path() / ("morvex-box-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto key = (dir / "vault.key").string();
  auto box = crypto::SecretBox::open(key);
  ASSERT_TRUE(box.ok()) << box.error();
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  // The key file is created with mode 0600 and holds 32 bytes.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);

  // Sealed text starts "v1." and does not contain the plain text; "vault-1" is the context it is
  // sealed under.
  std::string sealed = box->seal("hunter2", "vault-1");
  EXPECT_EQ(sealed.rfind("v1.", 0), 0u);
  EXPECT_EQ(sealed.find("hunter2"), std::string::npos);
  EXPECT_NE(box->seal("hunter2", "vault-1"), sealed);  // a fresh nonce each time
  EXPECT_EQ(box->unseal(sealed, "vault-1"), "hunter2");
  // An empty value round-trips.
  EXPECT_EQ(box->unseal(box->seal("", "e"), "e"), "");
  // The same key file opens again; another context, a changed byte or junk do not.
  auto again = crypto::SecretBox::open(key);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->unseal(sealed, "vault-1"), "hunter2");
  // A different context fails to unseal.
  EXPECT_FALSE(box->unseal(sealed, "vault-2"));
  std::string flipped = sealed;
  // One character after the "v1." prefix is changed, and the sealed value no longer opens.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(box->unseal(flipped, "vault-1"));
  // Empty, truncated, wrong-prefix and padding-only inputs all fail.
  for (const char* junk : {"", "v1.", "v1.====", "v2.AAAA", "v1.AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})
    EXPECT_FALSE(box->unseal(junk, "vault-1")) << junk;
  // A key file of the wrong size is refused, not used.
  auto bad = (dir / "short.key").string();
  // A 5-byte key file is refused.
  FILE* f = std::fopen(bad.c_str(), "w");
  std::fputs("short", f);
  std::fclose(f);
  EXPECT_FALSE(crypto::SecretBox::open(bad).ok());
  // Removes the temporary key files.
  std::filesystem::remove_all(dir);
}
