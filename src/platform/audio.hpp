#pragma once
// Sound output when the audio engine could not start (and in tests that play nothing): no sound
// can start ("The audio engine is not running"), stopping does nothing and nothing is ever playing.

#include <memory>

#include "domain/ports/audio_player.hpp"

namespace korvel::platform {

class StoppedAudioPlayer final : public domain::AudioPlayer {
 public:
  boost::asio::awaitable<domain::Result<std::shared_ptr<domain::PlaybackHandle>>> play(
      domain::SoundSpec sound) override;
  boost::asio::awaitable<void> stop(domain::SoundScope scope) override;
  boost::asio::awaitable<bool> is_playing(std::optional<domain::SoundTag> tag) override;
};

std::shared_ptr<domain::AudioPlayer> make_audio_player();

}  // namespace korvel::platform
