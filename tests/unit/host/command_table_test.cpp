/*
 * Checks the host's command table: names are matched exactly, null arguments reach a body as an
 * empty object, and the native table built by make_native_command_table answers its fixed
 * commands. Every test goes through call(), which dispatches and then blocks on a promise until
 * the reply callback fires. A reply given later on another thread is therefore seen the same way
 * as one given at once.
 */
#include "host/command_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>

#include "host/native_commands.h"

namespace morvex::host {
namespace {

using nlohmann::json;

// Dispatches and waits for the answer, which may come from another thread.
Result<std::string> call(const CommandTable& table, std::string_view name, const json& args) {
  // The promise is held by a shared_ptr that the callback captures by value, so it stays alive
  // even if the reply arrives after call() has already returned on timeout.
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto future = promise->get_future();
  table.dispatch(name, args,
                 [promise](Result<std::string> r) { promise->set_value(std::move(r)); });
  // A body that never replies becomes an error result after 20 s instead of hanging the test.
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    return fail("no answer within 20 s");
  }
  return future.get();
}

// True only when every part occurs somewhere in text; an empty part always matches, which the
// cases below use to skip the detail check.
bool mentions(const std::string& text, std::initializer_list<std::string_view> parts) {
  for (auto part : parts) {
    if (text.find(part) == std::string::npos) return false;
  }
  return true;
}

// Compared as an exact string, so both the key order and the platform value count.
constexpr const char* kStatus =
    R"({"screenRecording":true,"accessibility":true,"fullDiskAccess":true,)"
    R"("osGrantsByDefault":true,"platform":"linux"})";

TEST(NativeCommands, TableHoldsExactlyTheSixCommands) {
  auto table = make_native_command_table();
  EXPECT_EQ(table.names(), (std::vector<std::string>{
                               "direct_cloud_fetch", "local_computer_exec", "os_permission_status",
                               "os_request_accessibility", "os_request_screen_recording",
                               "os_open_permission_settings"}));
}

TEST(NativeCommands, PermissionCommandsAnswerTheFixedStatus) {
  auto table = make_native_command_table();
  for (const char* name :
       {"os_permission_status", "os_request_accessibility", "os_request_screen_recording"}) {
    // Null and non-object arguments are accepted too; these commands answer the same status
    // whatever they are given.
    for (const json& args : {json::object(), json(nullptr), json{{"anything", 1}}, json(7)}) {
      auto r = call(table, name, args);
      ASSERT_TRUE(r) << name << ": " << r.error();
      EXPECT_EQ(r.value(), kStatus) << name;  // keys in order, platform "linux"
    }
  }
  auto settings = call(table, "os_open_permission_settings", {{"pane", "full_disk"}});
  ASSERT_TRUE(settings);
  // The reply is the JSON text of null, not an empty string.
  EXPECT_EQ(settings.value(), "null");
  EXPECT_TRUE(call(table, "os_open_permission_settings", {{"pane", "any text"}}));
}

TEST(NativeCommands, NamesAreMatchedExactly) {
  auto table = make_native_command_table();
  for (const char* name :
       {"OS_PERMISSION_STATUS", "os_permission_Status", "os_permission_status ",
        " os_permission_status", "", "permission_status", "Direct_cloud_fetch"}) {
    auto r = call(table, name, json::object());
    ASSERT_FALSE(r) << '"' << name << '"';
    // For the empty name the expected fragment is a bare pair of quotes, so the error must still
    // quote the name it was given.
    EXPECT_TRUE(mentions(r.error(), {"unknown command", std::string("\"") + name + "\""}))
        << r.error();
  }
}

TEST(NativeCommands, UnreadableArgumentsNameTheCommandAndTheArgument) {
  auto table = make_native_command_table();
  struct Case {
    const char* command;
    json args;
    const char* argument;
    const char* detail;
  } cases[] = {
      {"os_open_permission_settings", json::object(), "pane", "missing"},
      {"os_open_permission_settings", json(nullptr), "pane", "missing"},
      {"os_open_permission_settings", {{"pane", 3}}, "pane", "string"},
      {"os_open_permission_settings", {{"pane", nullptr}}, "pane", "string"},
      {"os_open_permission_settings", {{"Pane", "screen"}}, "pane", "missing"},
      {"os_open_permission_settings", json::array({"screen"}), "pane", "object"},
      {"direct_cloud_fetch", json::object(), "request", "missing"},
      {"direct_cloud_fetch", {{"request", 5}}, "request", ""},
      {"direct_cloud_fetch", {{"request", {{"url", "https://x"}}}}, "request", ""},
      {"local_computer_exec", json::object(), "request", "missing"},
      {"local_computer_exec", {{"request", "list"}}, "request", ""},
  };
  // Each error must carry the phrase, the quoted argument and command names, and the detail; an
  // empty detail checks only the first three.
  for (const auto& c : cases) {
    auto r = call(table, c.command, c.args);
    ASSERT_FALSE(r) << c.command << " " << c.args.dump();
    EXPECT_TRUE(mentions(r.error(), {"invalid argument", std::string("\"") + c.argument + "\"",
                                     std::string("\"") + c.command + "\"", c.detail}))
        << r.error();
  }
}

TEST(NativeCommands, WellFormedLocalRequestIsAnsweredWithAResultRecord) {
  auto table = make_native_command_table();
  // Only the record's shape is checked: an object with an ok key, whatever that key's value turns
  // out to be for /tmp on this machine.
  auto r = call(table, "local_computer_exec", {{"request", {{"op", "list"}, {"path", "/tmp"}}}});
  ASSERT_TRUE(r) << r.error();
  auto record = json::parse(r.value(), nullptr, false);
  ASSERT_TRUE(record.is_object()) << r.value();
  EXPECT_TRUE(record.contains("ok")) << r.value();
}

TEST(NativeCommands, CloudFetchOutsideTheServiceIsRejectedWithoutArgumentError) {
  auto table = make_native_command_table();
  json request = {{"method", "GET"},
                  {"url", "http://example.invalid/v1/x"},
                  {"headers", json::array()},
                  {"data", nullptr},
                  {"connectTimeout", 1000}};
  auto r = call(table, "direct_cloud_fetch", {{"request", request}});
  ASSERT_FALSE(r);
  // The request itself is readable, so the refusal must come from the fetch rules and not from
  // argument checking.
  EXPECT_EQ(r.error().find("invalid argument"), std::string::npos) << r.error();
}

TEST(CommandTable, BodyRunsOnlyForItsExactNameAndNullArgumentsAreAnEmptyObject) {
  CommandTable table;
  int runs = 0;
  json seen;
  table.add("echo", [&](const json& args, Reply reply) {
    ++runs;
    seen = args;
    reply(args.dump());
  });
  // A name that differs only in case fails and never reaches the body.
  EXPECT_FALSE(call(table, "Echo", json::object()));
  EXPECT_EQ(runs, 0);
  // Null arguments reach the body as an empty object, which the check on seen below confirms.
  auto r = call(table, "echo", nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(seen.is_object() && seen.empty());
}

}  // namespace
}  // namespace morvex::host
