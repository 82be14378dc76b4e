/*
 * Checks that, while the audio engine is not running, playing a sound comes back as an
 * infrastructure error and the player reports nothing as playing.
 */
#include <gtest/gtest.h>

#include "platform/audio.hpp"
#include "test_support/async_run.hpp"

namespace korvel::platform {
namespace {

using test_support::run_async;

TEST(StoppedAudioPlayer, NoSoundStartsAndNoneIsPlaying) {
  auto audio = make_audio_player();
  const auto played = run_async(audio->play(domain::SoundSpec{}));
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error().to_string(), "Infrastructure error: The audio engine is not running");
  EXPECT_FALSE(run_async(audio->is_playing(std::nullopt)));
}

}  // namespace
}  // namespace korvel::platform
