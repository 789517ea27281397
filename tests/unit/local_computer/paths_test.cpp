// The allowed roots, tilde expansion and the root test.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "fixture.h"
#include "local_computer/local_computer.h"

namespace morvex::local_computer {
namespace {

using AllowedRoots = testing::LocalComputerTest;

// The roots are taken straight from the HOME and TMPDIR the fixture set.
TEST_F(AllowedRoots, ComeFromHomeAndTmpdir) {
  Roots roots = roots_from_environment();
  EXPECT_EQ(roots.home, home_);
  EXPECT_EQ(roots.temp, std::vector<std::string>{tmp_});
}

// When TMPDIR goes through a link, both the given path and its resolved form are temporary roots,
// in that order.
TEST_F(AllowedRoots, TemporaryFolderCountsAsGivenAndCanonical) {
  make_link(tmp_, scratch_ + "/tmp-link");
  setenv("TMPDIR", (scratch_ + "/tmp-link").c_str(), 1);
  Roots roots = roots_from_environment();
  EXPECT_EQ(roots.temp, (std::vector<std::string>{scratch_ + "/tmp-link", tmp_}));
  // Paths resolve through the link, missing ones through their existing part.
  write_file(tmp_ + "/f", "x");
  EXPECT_TRUE(is_under_roots(scratch_ + "/tmp-link/f", roots));
  EXPECT_TRUE(is_under_roots(scratch_ + "/tmp-link/missing", roots));
  EXPECT_TRUE(is_under_roots(tmp_ + "/missing", roots));
}

// An unset HOME falls back to the password database entry for the current user, and an unset
// TMPDIR falls back to /tmp.
TEST_F(AllowedRoots, FallBackToThePasswordDatabaseAndSlashTmp) {
  unsetenv("HOME");
  unsetenv("TMPDIR");
  Roots roots = roots_from_environment();
  passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(roots.home, std::string(pw->pw_dir));
  ASSERT_FALSE(roots.temp.empty());
  EXPECT_EQ(roots.temp.front(), "/tmp");

  setenv("HOME", "", 1);  // empty counts as unset
  setenv("TMPDIR", "", 1);
  Roots empty = roots_from_environment();
  EXPECT_EQ(empty.home, std::string(pw->pw_dir));
  EXPECT_EQ(empty.temp.front(), "/tmp");
}

// Only a leading "~", alone or followed by "/", is replaced by home, and one trailing slash of
// home is dropped before joining, so "/home/u/" and "~/x" give "/home/u/x". When home is unknown
// the text is left as it is.
TEST(TildeExpansion, ExpandsOnlyTildeAndTildeSlash) {
  Roots roots{"/home/u", {"/tmp"}};
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"~", "/home/u"},
      {"~/", "/home/u/"},
      {"~/Downloads", "/home/u/Downloads"},
      {"~/a/b/", "/home/u/a/b/"},
      {"~//etc", "/home/u//etc"},  // stays inside home, never replaced by "/etc"
      {"~user/x", "~user/x"},
      {"~\\x", "~\\x"},
      {"a/~/b", "a/~/b"},
      {"/tmp/~", "/tmp/~"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_tilde(c.in, roots), c.out) << c.in;

  Roots trailing{"/home/u/", {}};
  EXPECT_EQ(expand_tilde("~/x", trailing), "/home/u/x");
  Roots unknown{std::nullopt, {"/tmp"}};
  EXPECT_EQ(expand_tilde("~/x", unknown), "~/x");
  EXPECT_EQ(expand_tilde("~", unknown), "~");
}

// Paths are resolved through links, a missing tail through its deepest existing parent, and then
// compared with each root by whole components. So home-sibling and home + "x" are not under home,
// and ".." cannot climb out past a root.
TEST_F(AllowedRoots, RootTestComparesWholeComponentsOfTheResolvedPath) {
  make_dir(home_ + "/docs");
  make_link(outside_, home_ + "/escape");
  make_link(home_ + "/docs", tmp_ + "/to-docs");
  make_link(home_ + "/docs", outside_ + "/back-in");
  Roots roots = roots_from_environment();
  struct Case {
    std::string path;
    bool allowed;
  };
  const Case cases[] = {
      {home_, true},
      {home_ + "/", true},
      {home_ + "/docs", true},
      {home_ + "/missing/deeper", true},  // missing: its existing part is resolved
      {home_ + "/docs/missing", true},
      {tmp_, true},
      {tmp_ + "/to-docs", true},
      {outside_ + "/back-in", true},  // a link from outside that resolves inside
      {home_ + "/escape", false},     // a link inside that resolves outside
      {home_ + "/escape/x", false},   // missing behind a link that leads outside
      {home_ + "/escape/x/y", false},
      {home_ + "/missing/../../outside", false},
      {home_ + "/missing/..", false},
      {home_ + "/docs/../../outside", false},
      {sibling_, false},  // same name prefix, different folder
      {sibling_ + "/missing", false},
      {home_ + "x", false},
      {scratch_, false},
      {"/etc", false},
      {"/", false},
      {"", false},
      {"relative/missing", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_under_roots(c.path, roots), c.allowed) << c.path;
}

TEST_F(AllowedRoots, RelativePathsCountFromTheCurrentFolder) {
  make_dir(home_ + "/docs");
  Roots roots = roots_from_environment();
  // getcwd returns null if the buffer is too small, which the ASSERT catches.
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(home_.c_str()), 0);
  // Results are stored and the old folder restored before checking them, so the process leaves
  // home before any expectation runs.
  bool docs = is_under_roots("docs", roots);
  bool missing = is_under_roots("missing", roots);
  bool up = is_under_roots("../outside", roots);
  ASSERT_EQ(chdir(old), 0);
  EXPECT_TRUE(docs);
  EXPECT_TRUE(missing);
  EXPECT_FALSE(up);
  EXPECT_FALSE(is_under_roots("docs", roots));  // from a folder outside the roots
}

// Without a home no path passes, not even one under the temporary root.
TEST_F(AllowedRoots, NothingPassesWhenHomeIsUnknown) {
  Roots roots{std::nullopt, {tmp_}};
  EXPECT_FALSE(is_under_roots(tmp_, roots));
  EXPECT_FALSE(is_under_roots(home_, roots));
}

// A home given through a link with a trailing slash matches both the resolved spelling and the
// linked one.
TEST_F(AllowedRoots, HomeGivenThroughALinkMatchesResolvedPaths) {
  make_link(home_, scratch_ + "/home-link");
  make_dir(home_ + "/docs");
  Roots roots{scratch_ + "/home-link/", {tmp_}};
  EXPECT_TRUE(is_under_roots(home_ + "/docs", roots));
  EXPECT_TRUE(is_under_roots(scratch_ + "/home-link/docs", roots));
  EXPECT_TRUE(is_under_roots(scratch_ + "/home-link/missing", roots));
  EXPECT_FALSE(is_under_roots(outside_, roots));
}

}  // namespace
}  // namespace morvex::local_computer
