/*
 * Gives each local-computer test a fresh scratch folder holding home, tmp, a sibling whose name
 * extends home's and an outside folder, and points HOME and TMPDIR at the first two. SetUp saves
 * the earlier variables, and TearDown puts them back and deletes the scratch tree. run parses a
 * JSON request and executes it, returning null if parsing fails.
 */
#include "fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace morvex::local_computer::testing {
namespace {

// An unset variable gives nullopt rather than an empty string, so restore_env can unset it instead
// of setting it empty.
std::optional<std::string> get_env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

void restore_env(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace

void LocalComputerTest::SetUp() {
  saved_home_ = get_env("HOME");
  saved_tmpdir_ = get_env("TMPDIR");
  // mkdtemp replaces XXXXXX in place, hence base.data(). canonical then resolves any link in the
  // temp path, so the expected paths match resolved ones.
  std::string base = std::filesystem::temp_directory_path().string() + "/lc-test-XXXXXX";
  ASSERT_NE(mkdtemp(base.data()), nullptr);
  scratch_ = std::filesystem::canonical(base).string();
  home_ = make_dir(scratch_ + "/home");
  tmp_ = make_dir(scratch_ + "/tmp");
  sibling_ = make_dir(scratch_ + "/home-sibling");
  outside_ = make_dir(scratch_ + "/outside");
  setenv("HOME", home_.c_str(), 1);
  setenv("TMPDIR", tmp_.c_str(), 1);
}

void LocalComputerTest::TearDown() {
  restore_env("HOME", saved_home_);
  restore_env("TMPDIR", saved_tmpdir_);
  std::error_code ec;
  // The error_code form keeps a failed cleanup from throwing out of TearDown.
  std::filesystem::remove_all(scratch_, ec);
}

std::string LocalComputerTest::write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(out.good()) << path;
  return path;
}

std::string LocalComputerTest::make_dir(const std::string& path) {
  std::filesystem::create_directories(path);
  return path;
}

void LocalComputerTest::make_link(const std::string& target, const std::string& link) {
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

nlohmann::ordered_json LocalComputerTest::run(const nlohmann::json& request) {
  auto req = parse_request(request);
  // error() appears only in the message of a failed parse.
  EXPECT_TRUE(req.ok()) << request.dump() << ": " << (req.ok() ? "" : req.error());
  if (!req.ok()) return nullptr;
  return exec(req.value());
}

}  // namespace morvex::local_computer::testing
