// A throw-away home folder and temporary folder, with HOME and TMPDIR pointed
// at them for the length of a test. Layout under one scratch folder:
//   home/         HOME
//   tmp/          TMPDIR
//   home-sibling/ a folder whose name starts with the home folder's name
//   outside/      outside both roots
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "local_computer/local_computer.h"

namespace morvex::local_computer::testing {

class LocalComputerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a file (parents must exist) and returns its absolute path.
  std::string write_file(const std::string& path, const std::string& bytes);
  std::string make_dir(const std::string& path);
  void make_link(const std::string& target, const std::string& link);

  nlohmann::ordered_json run(const nlohmann::json& request);

  std::string scratch_;
  std::string home_;
  std::string tmp_;
  std::string sibling_;
  std::string outside_;

 private:
  std::optional<std::string> saved_home_;
  std::optional<std::string> saved_tmpdir_;
};

}  // namespace morvex::local_computer::testing
