// list_dir: defaults and limits, the counts, links, refusals and failures.
#include <algorithm>
#include <set>
#include <sstream>

#include "fixture.h"

namespace morvex::local_computer {
namespace {

using nlohmann::json;
using ListDir = testing::LocalComputerTest;

// An empty detail gives no lines. getline stops at end of input, so a missing final newline still
// yields the last line and adds no empty one.
std::vector<std::string> lines_of(const std::string& detail) {
  std::vector<std::string> lines;
  if (detail.empty()) return lines;
  std::istringstream in(detail);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The default limit is 40, and a missing or null path means ~/Downloads. Limits above 200 are
// capped at 200, and the summary counts all 250 entries however few lines are shown. The array
// form gives op, path, null and then limit.
TEST_F(ListDir, LimitsTheLinesButCountsEveryEntry) {
  make_dir(home_ + "/Downloads");
  for (int i = 0; i < 250; ++i) write_file(home_ + "/Downloads/f" + std::to_string(i), "xy");
  struct Case {
    json request;
    size_t lines;
    std::string summary;
  };
  const Case cases[] = {
      {{{"op", "list_dir"}}, 40, "250 items (250 files, 0 dirs). Showing up to 40."},
      {{{"op", "list_dir"}, {"path", nullptr}},
       40,
       "250 items (250 files, 0 dirs). Showing up to 40."},
      {{{"op", "list_dir"}, {"limit", 500}},
       200,
       "250 items (250 files, 0 dirs). Showing up to 200."},
      {{{"op", "list_dir"}, {"limit", 200}},
       200,
       "250 items (250 files, 0 dirs). Showing up to 200."},
      {{{"op", "list_dir"}, {"limit", 7}}, 7, "250 items (250 files, 0 dirs). Showing up to 7."},
      {{{"op", "list_dir"}, {"limit", 0}}, 0, "250 items (250 files, 0 dirs). Showing up to 0."},
      {json::array({"list_dir", "~/Downloads", nullptr, 3}), 3,
       "250 items (250 files, 0 dirs). Showing up to 3."},
  };
  for (const auto& c : cases) {
    auto out = run(c.request);
    EXPECT_EQ(out["ok"], true) << c.request.dump();
    EXPECT_EQ(out["path"], home_ + "/Downloads");
    EXPECT_EQ(out["summary"], c.summary) << c.request.dump();
    EXPECT_EQ(lines_of(out["detail"]).size(), c.lines) << c.request.dump();
    EXPECT_EQ(out["error"], nullptr);
  }
  auto none = run({{"op", "list_dir"}, {"limit", 0}});
  EXPECT_EQ(none["detail"], "");
  // Each line is a name, a tab, then the size. Every file here holds two bytes, so each line ends
  // in "\t2 B".
  for (const auto& line : lines_of(run({{"op", "list_dir"}})["detail"])) {
    EXPECT_EQ(line.substr(line.find('\t')), "\t2 B") << line;
  }
}

// link-to-sub points at a folder but counts as a file. Its size is the byte length of the target
// path it stores, which is what link_size computes.
TEST_F(ListDir, CountsFilesAndFoldersWithALinkToAFolderAsAFile) {
  std::string dir = make_dir(tmp_ + "/mixed");
  write_file(dir + "/one.txt", std::string(1532, 'x'));
  write_file(dir + "/two", "");
  write_file(dir + "/three", "abc");
  make_dir(dir + "/Reports");
  make_dir(dir + "/sub");
  make_link(dir + "/sub", dir + "/link-to-sub");
  auto out = run({{"op", "list_dir"}, {"path", dir}});
  EXPECT_EQ(out["ok"], true);
  EXPECT_EQ(out["summary"], "6 items (4 files, 2 dirs). Showing up to 40.");
  auto lines = lines_of(out["detail"]);
  std::set<std::string> got(lines.begin(), lines.end());
  std::string link_size = std::to_string((dir + "/sub").size()) + " B";
  std::set<std::string> want = {"one.txt\t1532 B", "two\t0 B",  "three\t3 B",
                                "Reports/\tdir",   "sub/\tdir", "link-to-sub\t" + link_size};
  EXPECT_EQ(got, want);
  // Lines are joined with no trailing newline.
  EXPECT_NE(out["detail"].get<std::string>().back(), '\n');
}

// A byte that is not valid UTF-8 is shown as U+FFFD, written here in its three-byte UTF-8 form.
TEST_F(ListDir, ShowsUndecodableNamesWithReplacementCharacters) {
  std::string dir = make_dir(home_ + "/odd");
  write_file(dir + "/bad\xff name", "");
  auto out = run({{"op", "list_dir"}, {"path", "~/odd"}});
  EXPECT_EQ(out["ok"], true);
  EXPECT_EQ(out["detail"], "bad\xEF\xBF\xBD name\t0 B");
  EXPECT_EQ(out["path"], dir);
}

// Missing, linked-outside, look-alike, parent, relative and "~user" paths all get one fixed
// failure object with the path echoed.
TEST_F(ListDir, RefusesPathsOutsideTheRoots) {
  make_link(outside_, home_ + "/escape");
  const std::string cases[] = {
      "",  // the empty path does not fall back to ~/Downloads
      "/etc",
      "/",
      home_ + "/escape",
      home_ + "/escape/not-there",  // missing behind a link that leads outside
      sibling_,
      home_ + "-missing",
      scratch_,
      "relative-folder",
      "~user",
  };
  for (const auto& path : cases) {
    auto out = run({{"op", "list_dir"}, {"path", path}});
    EXPECT_EQ(json(out), (json{{"ok", false},
                               {"op", "list_dir"},
                               {"path", path},
                               {"summary", "list_dir failed"},
                               {"detail", nullptr},
                               {"error", "path_not_allowed: only home and /tmp"}}))
        << path;
  }
}

// Paths inside the roots that cannot be listed report the system error text with its number, and
// the path is echoed expanded. ~/Downloads fails here because the fixture does not create it.
TEST_F(ListDir, ReportsTheSystemErrorWhenTheFolderCannotBeOpened) {
  write_file(home_ + "/plain.txt", "x");
  struct Case {
    std::string path;
    std::string expanded;
    std::string error;
  };
  const Case cases[] = {
      {"~/missing", home_ + "/missing", "No such file or directory (os error 2)"},
      {"~/Downloads", home_ + "/Downloads", "No such file or directory (os error 2)"},
      {"~/plain.txt", home_ + "/plain.txt", "Not a directory (os error 20)"},
      {std::string("~/a\0b", 5), home_ + std::string("/a\0b", 4), "Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    auto out = run({{"op", "list_dir"}, {"path", c.path}});
    EXPECT_EQ(out["ok"], false) << c.path;
    EXPECT_EQ(out["path"], c.expanded);
    EXPECT_EQ(out["summary"], "list_dir failed");
    EXPECT_EQ(out["detail"], nullptr);
    EXPECT_EQ(out["error"], c.error) << c.path;
  }
}

// A lone "~" lists home itself. An empty folder reports zero counts under the default limit.
TEST_F(ListDir, ListsTheHomeFolderItselfAndTheTemporaryFolder) {
  make_dir(home_ + "/Downloads");
  auto home = run({{"op", "list_dir"}, {"path", "~"}});
  EXPECT_EQ(home["ok"], true);
  EXPECT_EQ(home["path"], home_);
  EXPECT_EQ(home["detail"], "Downloads/\tdir");
  auto tmp = run({{"op", "list_dir"}, {"path", tmp_}});
  EXPECT_EQ(tmp["ok"], true);
  EXPECT_EQ(tmp["summary"], "0 items (0 files, 0 dirs). Showing up to 40.");
}

}  // namespace
}  // namespace morvex::local_computer
