/*
 * Tests how a launch link is taken from the command line and how LaunchDeepLinks stores it.
 * deep_link_from_args is checked against a table of argument lists. LaunchDeepLinks is checked for
 * three things: it starts empty, it keeps only the last replaced link, and a concurrent reader
 * gets a whole one-link list while another thread replaces it.
 */
#include "host/deep_links.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace morvex::host {
namespace {

// The scheme is matched without regard to case, and only argv[1] counts. The rest must parse as a
// URL with a valid host and port, and text that merely contains the scheme elsewhere is refused.
TEST(DeepLinkRule, OnlyTheFirstArgumentAndOnlyTheMorvexBotScheme) {
  const std::string prog = "/usr/bin/morvex-bot";
  struct Case {
    std::vector<std::string> argv;
    std::optional<std::string> link;
  } cases[] = {
      {{prog, "morvex-bot://auth/callback?token=abc"}, "morvex-bot://auth/callback?token=abc"},
      {{prog, "MORVEX-BOT://auth?token=abc"}, "MORVEX-BOT://auth?token=abc"},  // scheme case
      {{prog, "morvex-bot:signin"}, "morvex-bot:signin"},
      {{prog, "morvex-bot://host:8080/path"}, "morvex-bot://host:8080/path"},
      {{prog, "morvex-bot://a", "https://example.com"}, "morvex-bot://a"},
      {{prog}, std::nullopt},
      {{prog, "https://example.com/?x=morvex-bot://a"}, std::nullopt},
      {{prog, "https://example.com", "morvex-bot://a"}, std::nullopt},  // second position
      {{prog, "--verbose", "morvex-bot://a"}, std::nullopt},
      {{prog, "morvex-bot"}, std::nullopt},  // not a URL
      {{prog, "morvex-bot-app://app/index.html"}, std::nullopt},
      {{prog, "morvex-botx://a"}, std::nullopt},
      {{prog, "xmorvex-bot://a"}, std::nullopt},
      {{prog, "morvex-bot://exa mple/"}, std::nullopt},    // space: not a URL
      {{prog, "morvex-bot://host:99999/"}, std::nullopt},  // port out of range
      {{prog, "morvex-bot://host:8x/"}, std::nullopt},
      {{prog, "morvex-bot://[zz]/"}, std::nullopt},
      {{prog, "/home/me/morvex-bot://a"}, std::nullopt},
      {{prog, ""}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The failure message names the argument that was checked, or says there was none.
    EXPECT_EQ(deep_link_from_args(c.argv), c.link)
        << (c.argv.size() > 1 ? c.argv[1] : std::string("(no argument)"));
  }
}

TEST(LaunchDeepLinks, StartsEmptyAndEachLinkReplacesTheList) {
  LaunchDeepLinks links;
  EXPECT_FALSE(links.current());
  // With no link yet, to_json gives JSON null rather than an empty array.
  EXPECT_TRUE(links.to_json().is_null());
  links.replace("morvex-bot://one");
  // The second replace discards the first, leaving a list of exactly one link.
  links.replace("morvex-bot://two");
  EXPECT_EQ(links.current(), (std::vector<std::string>{"morvex-bot://two"}));
  EXPECT_EQ(links.to_json().dump(), R"(["morvex-bot://two"])");
}

TEST(LaunchDeepLinks, ReadersAlwaysSeeOneWholeLink) {
  LaunchDeepLinks links;
  links.replace("morvex-bot://start");
  std::atomic<bool> stop = false;
  std::atomic<int> bad = 0;
  // Counts any read that is empty, holds other than one link, or lacks the scheme prefix, any of
  // which would show a torn or partial update.
  std::thread reader([&] {
    while (!stop) {
      auto urls = links.current();
      if (!urls || urls->size() != 1 || urls->front().rfind("morvex-bot://", 0) != 0) ++bad;
    }
  });
  // Each replace builds a fresh link, so a reader racing these writes must still see a complete
  // one.
  for (int i = 0; i < 20000; ++i) links.replace("morvex-bot://link/" + std::to_string(i));
  stop = true;
  reader.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace morvex::host
