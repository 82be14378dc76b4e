/*
 * Answers the audio port with coroutines that await nothing: play returns its failure as an error
 * value rather than throwing, and the other two complete as soon as they are run.
 */
#include "platform/audio.hpp"

#include <string>

namespace korvel::platform {

boost::asio::awaitable<domain::Result<std::shared_ptr<domain::PlaybackHandle>>> StoppedAudioPlayer::play(
    domain::SoundSpec) {
  co_return std::unexpected(domain::DomainError::infrastructure(std::string("The audio engine is not running")));
}

boost::asio::awaitable<void> StoppedAudioPlayer::stop(domain::SoundScope) { co_return; }

boost::asio::awaitable<bool> StoppedAudioPlayer::is_playing(std::optional<domain::SoundTag>) { co_return false; }

std::shared_ptr<domain::AudioPlayer> make_audio_player() { return std::make_shared<StoppedAudioPlayer>(); }

}  // namespace korvel::platform
