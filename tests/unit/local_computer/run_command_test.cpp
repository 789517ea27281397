// run_command: the allowlist, the folder argument rules, and what a program
// that ran hands back. Programs run directly, never through a shell.
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "fixture.h"
#include "local_computer/process.h"

namespace morvex::local_computer {
namespace {

using nlohmann::json;
using RunCommand = testing::LocalComputerTest;

// Runs the test body from another current folder and returns to the old one.
class InFolder {
 public:
  // The constructor records the current folder and moves into dir; the destructor moves back, so a
  // test that changes folder leaves later tests where they began. Both checks are EXPECT, so a
  // failed chdir does not stop the destructor from running.
  explicit InFolder(const std::string& dir) {
    char buf[PATH_MAX];
    // getcwd returns null when the path does not fit in PATH_MAX bytes, and "/" is then the folder
    // restored.
    old_ = getcwd(buf, sizeof buf) ? buf : "/";
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~InFolder() { EXPECT_EQ(chdir(old_.c_str()), 0); }

 private:
  // A copy is kept because buf lives only for the constructor.
  std::string old_;
};

// Builds the summary the service gives a program that ran: "exit ", the code, a separator, then
// the output size. For code 0 and detail "root\n" it ends in "5 bytes out"; size() counts bytes,
// not characters.
std::string exit_line(int code, const std::string& detail) {
  return "exit " + std::to_string(code) + " \xC2\xB7 " + std::to_string(detail.size()) +
         " bytes out";
}

// Gives "" when getcwd fails, so the pwd case would then expect just a newline.
std::string current_folder() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? buf : "";
}

// The whoami, pwd and hostname expectations come from this test process, since the child runs as
// the same user, in the same folder and on the same host. White space at either end of the line,
// including the Unicode spaces marked below, is trimmed before matching.
TEST_F(RunCommand, RunsTheFixedCommandsAndReportsTheirOutput) {
  passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host), 0);
  struct Case {
    json command;
    std::string detail;
  };
  const Case cases[] = {
      {"whoami", std::string(pw->pw_name) + "\n"},
      {"  whoami  ", std::string(pw->pw_name) + "\n"},
      {"\t\n whoami\r\n", std::string(pw->pw_name) + "\n"},
      {"\xC2\xA0whoami\xE3\x80\x80", std::string(pw->pw_name) + "\n"},  // NBSP, ideographic space
      {"pwd", current_folder() + "\n"},
      {"hostname", std::string(host) + "\n"},
  };
  for (const auto& c : cases) {
    // path is always null for run_command; ok is true and the summary is built from the expected
    // detail with exit code 0.
    auto out = run({{"op", "run_command"}, {"command", c.command}});
    EXPECT_EQ(json(out), (json{{"ok", true},
                               {"op", "run_command"},
                               {"path", nullptr},
                               {"summary", exit_line(0, c.detail)},
                               {"detail", c.detail},
                               {"error", nullptr}}))
        << c.command.dump();
  }
  // date's output differs on every run, so only its shape is checked: over 10 bytes, no
  // standard-error section, and a summary that matches its own length.
  auto date = run({{"op", "run_command"}, {"command", "date"}});
  EXPECT_EQ(date["ok"], true);
  std::string text = date["detail"];
  EXPECT_GT(text.size(), 10u);
  EXPECT_EQ(text.find("[stderr]"), std::string::npos);
  EXPECT_EQ(date["summary"], exit_line(0, text));
}

TEST_F(RunCommand, RefusesEverythingElseQuotingTheCommandAsSent) {
  // A missing folder such as ~/nowhere is still run, so the refusal of ~/escape below comes from
  // where the link leads, outside home.
  make_link(outside_, home_ + "/escape");
  // The allowlist is exact: case matters, pwd, whoami, date and hostname take no arguments, and
  // dir takes exactly one path. Refused paths include absolute ones, ones starting with "-", any
  // inner white space or control byte, any ".." part with either slash, shell metacharacters, a
  // link out of home and "~user".
  const std::string cases[] = {
      "",
      "   ",
      "WHOAMI",
      "Whoami",
      "PWD",
      "Date",
      "HOSTNAME",
      "DIR ~/x",
      "pwd x",
      "pwd -P",
      "whoami x",
      "uname -a",
      "df -h",
      "ls ~",
      "id",
      "whoami; id",
      "whoami && id",
      "$(whoami)",
      "whoami\nid",
      "dir",
      "dir ",
      "dir\t~/x",
      "dirx ~/x",
      "dir /etc",
      "dir /",
      "dir " + home_,  // absolute paths begin with "/"
      "dir -la",
      "dir --help",
      "dir -",
      "dir ~/a b",
      "dir ~/a\tb",
      "dir ~/a\xC2\xA0"
      "b",  // no-break space
      "dir ~/a\xE2\x80\x83"
      "b",  // em space
      "dir ~/a\x01"
      "b",
      "dir ~/a\x7F"
      "b",
      "dir ~/a\xC2\x85"
      "b",  // NEL
      "dir ~/a\xC2\x9B"
      "b",  // a C1 control
      "dir ..",
      "dir ~/..",
      "dir ~/../outside",
      "dir ~/a/../..",
      "dir ~\\..\\x",
      "dir ~/a/..\\b",
      "dir ~/a&b",
      "dir ~/*",
      "dir ~/a|b",
      "dir ~/a;b",
      "dir ~/$HOME",
      "dir ~/`id`",
      "dir ~/a>b",
      "dir ~/a<b",
      "dir ~/a'b",
      "dir ~/a\"b",
      "dir ~/a!b",
      "dir ~/a%b",
      "dir ~/a?b",
      "dir ~/a^b",
      "dir ~/escape",
      "dir ~/escape/deeper",
      "dir relative-outside",
      "dir ~user",
  };
  // A refused line is echoed untrimmed after "command_not_allowed: ", so "   " comes back with its
  // spaces, and no program runs: detail stays null.
  for (const auto& command : cases) {
    auto out = run({{"op", "run_command"}, {"command", command}});
    EXPECT_EQ(json(out), (json{{"ok", false},
                               {"op", "run_command"},
                               {"path", nullptr},
                               {"summary", "run_command failed"},
                               {"detail", nullptr},
                               {"error", "command_not_allowed: " + command}}))
        << command;
  }
  // A missing command and an explicit null are both read as the empty line, so the error is the
  // prefix alone.
  for (const json& absent :
       {json{{"op", "run_command"}}, json{{"op", "run_command"}, {"command", nullptr}}}) {
    EXPECT_EQ(run(absent)["error"], "command_not_allowed: ") << absent.dump();
  }
}

TEST_F(RunCommand, MapsEachAllowedLineToOneProgramAndItsArguments) {
  Roots roots = roots_from_environment();
  using Argv = std::vector<std::string>;
  struct Case {
    std::string line;
    Argv argv;
  };
  const Case cases[] = {
      {"pwd", {"pwd"}},
      {"date", {"date"}},
      {" whoami ", {"whoami"}},
      {"hostname", {"hostname"}},
      {"dir ~/x", {"dir", "~/x"}},
      {"  dir   ~/x  ", {"dir", "~/x"}},
      {"dir ~", {"dir", "~"}},
      {"dir ~/a\\b", {"dir", "~/a\\b"}},
      {"dir ~/.hidden/x.y_z-1", {"dir", "~/.hidden/x.y_z-1"}},
  };
  // The line is split on runs of white space and the argument is kept byte for byte: "~" is not
  // expanded and a lone backslash in a name passes, while "..\\" is refused in the cases above.
  for (const auto& c : cases) {
    auto argv = map_command(c.line, roots);
    ASSERT_TRUE(argv.has_value()) << c.line;
    EXPECT_EQ(*argv, c.argv) << c.line;
  }
}

TEST_F(RunCommand, DirRunsWithTheTildeUnchanged) {
  // With no shell the program receives "~/x" itself, so from the home folder it
  // lists the folder literally named "~".
  make_dir(home_ + "/~/x");
  write_file(home_ + "/~/x/marker", "");
  InFolder in(home_);
  // InFolder made home the current folder and no shell expands "~", so dir opens home/~/x, where
  // marker was written.
  auto out = run({{"op", "run_command"}, {"command", "dir ~/x"}});
  EXPECT_EQ(out["ok"], true);
  EXPECT_EQ(out["detail"], "marker\n");
  EXPECT_EQ(out["summary"], exit_line(0, "marker\n"));
}

// dir exits with 2 here, yet ok is true because the program ran; the failure shows only in the
// summary's exit code and in the detail, which is the empty standard output followed by
// "\n[stderr]\n" and the message naming ~/nowhere.
TEST_F(RunCommand, DirOfAMissingFolderGivesOnlyStandardError) {
  auto out = run({{"op", "run_command"}, {"command", "dir ~/nowhere"}});
  EXPECT_EQ(out["ok"], true);  // a success whatever the exit code
  std::string detail = out["detail"];
  EXPECT_EQ(detail.rfind("\n[stderr]\n", 0), 0u) << detail;
  EXPECT_NE(detail.find("~/nowhere"), std::string::npos) << detail;
  EXPECT_EQ(out["summary"], exit_line(2, detail));
}

// A relative path without "~" is allowed when it lies inside home; dir prints both names on one
// line separated by two spaces.
TEST_F(RunCommand, DirOfARelativeFolderInsideHomeRuns) {
  make_dir(home_ + "/Downloads");
  write_file(home_ + "/Downloads/a.txt", "");
  write_file(home_ + "/Downloads/b.txt", "");
  InFolder in(home_);
  auto out = run({{"op", "run_command"}, {"command", "dir Downloads"}});
  EXPECT_EQ(out["ok"], true);
  EXPECT_EQ(out["detail"], "a.txt  b.txt\n");
}

// With PATH set to an empty folder the program cannot be found: ok is false, unlike a program that
// ran and failed, and the error is the system text. PATH is restored before any check, so a
// failure cannot leave it changed for later tests.
TEST_F(RunCommand, ReportsAProgramThatCannotStart) {
  std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", make_dir(scratch_ + "/empty-bin").c_str(), 1);
  auto out = run({{"op", "run_command"}, {"command", "whoami"}});
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(json(out), (json{{"ok", false},
                             {"op", "run_command"},
                             {"path", nullptr},
                             {"summary", "run_command failed"},
                             {"detail", nullptr},
                             {"error", "No such file or directory (os error 2)"}}));
}

// 3,000,000 zero bytes plus "end" give 3000003 bytes on standard output. Each script fills one
// stream far past what a pipe holds before writing to the other, so reading one stream to its end
// before the other would stall the child; the two orders catch either reading order.
TEST(RunProgram, CollectsLargeOutputOnBothStreamsWithoutBlocking) {
  // Each order fills one pipe while the other is still open.
  for (const char* script :
       {"head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2; printf end",
        "head -c 2000000 /dev/zero >&2; head -c 3000000 /dev/zero; printf end"}) {
    auto out = run_program({"sh", "-c", script});
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->exit_code, 0);
    EXPECT_EQ(out->out.size(), 3000003u) << script;
    EXPECT_EQ(out->err.size(), 2000000u) << script;
  }
}

TEST(RunProgram, GivesEmptyInputAndReportsExitCodes) {
  auto cat = run_program({"cat"});  // would wait forever on an open input
  ASSERT_TRUE(cat.ok());
  EXPECT_EQ(cat->out, "");
  EXPECT_EQ(cat->exit_code, 0);
  // The exit code and the standard-error text come back separately from standard output.
  auto three = run_program({"sh", "-c", "printf oops >&2; exit 3"});
  ASSERT_TRUE(three.ok());
  EXPECT_EQ(three->exit_code, 3);
  EXPECT_EQ(three->err, "oops");
  // A child killed by signal 9 is reported as 128 plus the signal, 137, the same number a shell
  // gives.
  auto killed = run_program({"sh", "-c", "kill -KILL $$"});
  ASSERT_TRUE(killed.ok());
  EXPECT_EQ(killed->exit_code, 128 + 9);
  // A program that cannot be found fails run_program itself with the system text, instead of
  // giving an exit code.
  auto missing = run_program({"no-such-program-here"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// fd is inherited by default across exec, and the expected list leaves it out, so run_program
// keeps such descriptors out of the child.
TEST(RunProgram, LeavesNoOtherDescriptorOpenInTheProgram) {
  int fd = open("/dev/null", O_RDONLY);  // without close-on-exec
  ASSERT_GE(fd, 3);
  auto out = run_program({"sh", "-c", "ls /proc/self/fd | sort -n | tr '\\n' ' '"});
  close(fd);
  ASSERT_TRUE(out.ok());
  // 0-2, plus the folder ls reads itself.
  EXPECT_EQ(out->out, "0 1 2 3 ");
}

// printf repeats its format for each argument, so each argument appears once followed by a bar;
// the space, $(id), ~ and ; arrive unchanged because no shell reads them.
TEST(RunProgram, PassesArgumentsVerbatim) {
  auto out = run_program({"printf", "%s|", "a b", "$(id)", "~/x", ";"});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->out, "a b|$(id)|~/x|;|");
}

}  // namespace
}  // namespace morvex::local_computer
