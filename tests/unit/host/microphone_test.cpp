// The microphone answer kept per profile, and what a media request gets with it.
#include "host/microphone.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

using namespace morvex::host;

// An absolute config base is used as given. Otherwise home + "/.config" is used, and the file sits
// in a morvex-bot folder beneath the base.
TEST(Microphone, AnswerLivesInTheProfilesConfigFolder) {
  EXPECT_EQ(microphone_answer_path("/cfg", "/home/u"), "/cfg/morvex-bot/microphone");
  EXPECT_EQ(microphone_answer_path("", "/home/u"), "/home/u/.config/morvex-bot/microphone");
  // A relative XDG_CONFIG_HOME is ignored, as the base directory rules say.
  EXPECT_EQ(microphone_answer_path("rel", "/home/u"), "/home/u/.config/morvex-bot/microphone");
  // With neither a base nor a home the path is empty, which write_microphone_answer refuses below.
  EXPECT_EQ(microphone_answer_path("", ""), "");
}

TEST(Microphone, AnswerIsKeptAndReadBack) {
  // The folder is named by process id, so concurrent runs do not share it, and any leftover from
  // an earlier run is removed first.
  auto dir = std::filesystem::temp_directory_path() / ("mic-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::string path = microphone_answer_path(dir.string(), "");
  // A file that does not exist yet reads as unasked.
  EXPECT_EQ(read_microphone_answer(path), MicrophoneAnswer::kUnasked);
  ASSERT_TRUE(write_microphone_answer(path, MicrophoneAnswer::kDenied));
  EXPECT_EQ(read_microphone_answer(path), MicrophoneAnswer::kDenied);
  ASSERT_TRUE(write_microphone_answer(path, MicrophoneAnswer::kAllowed));
  EXPECT_EQ(read_microphone_answer(path), MicrophoneAnswer::kAllowed);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The stored answer must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Unasked is not a storable answer, and an empty path cannot be written.
  EXPECT_FALSE(write_microphone_answer(path, MicrophoneAnswer::kUnasked));
  EXPECT_FALSE(write_microphone_answer("", MicrophoneAnswer::kAllowed));

  // Empty text, unknown words, a different case and invalid bytes all read back as unasked, so
  // only a recognised answer counts.
  for (const char* junk : {"", "yes", "ALLOWED", "\xff\xfe"}) {
    std::ofstream(path, std::ios::trunc) << junk;
    EXPECT_EQ(read_microphone_answer(path), MicrophoneAnswer::kUnasked) << junk;
  }
  std::filesystem::remove_all(dir);
}

// A request for audio alone follows the kept answer. Any video request is denied even when the
// microphone is allowed, and a request for neither is denied too.
TEST(Microphone, RequestsFollowTheKeptAnswerAndNeverOfferTheCamera) {
  struct Case {
    bool audio, video;
    MicrophoneAnswer kept;
    MediaRequestStep step;
  };
  for (const auto& c : std::vector<Case>{
           {true, false, MicrophoneAnswer::kUnasked, MediaRequestStep::kAsk},
           {true, false, MicrophoneAnswer::kAllowed, MediaRequestStep::kAllow},
           {true, false, MicrophoneAnswer::kDenied, MediaRequestStep::kDeny},
           {true, true, MicrophoneAnswer::kAllowed, MediaRequestStep::kDeny},
           {false, true, MicrophoneAnswer::kUnasked, MediaRequestStep::kDeny},
           {false, false, MicrophoneAnswer::kAllowed, MediaRequestStep::kDeny},
       }) {
    EXPECT_EQ(media_request_step(c.audio, c.video, c.kept), c.step)
        << c.audio << c.video << static_cast<int>(c.kept);
  }
}
