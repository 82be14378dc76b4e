#pragma once
// The sound port over the audio engine: play and stop become engine commands whose answers are
// awaited without blocking a runtime worker; is-playing reads the shared registry directly. Releasing
// the adapter shuts the engine down.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/engine.hpp"
#include "platform/audio/facility.hpp"
#include "domain/ports/audio_player.hpp"

namespace korvel::platform::audio {

// "The audio engine is not running".
domain::DomainError engine_not_running();

// Resolves when the sound's registration ends; dropping it leaves the sound playing.
class SoundCompletion final : public domain::PlaybackHandle {
 public:
  explicit SoundCompletion(Completion receiver) : receiver_(std::move(receiver)) {}
  boost::asio::awaitable<void> finished() override;

 private:
  Completion receiver_;
};

class AudioAdapter final : public domain::AudioPlayer {
 public:
  // Starts the engine's thread over `facility`; the system's error when the thread cannot start.
  static std::expected<std::shared_ptr<AudioAdapter>, std::string> create(std::shared_ptr<AudioFacility> facility,
                                                                         EngineClock clock = {});

  AudioAdapter(CommandQueue queue, std::shared_ptr<PlayingSounds> playing);
  AudioAdapter(const AudioAdapter&) = delete;
  AudioAdapter& operator=(const AudioAdapter&) = delete;
  ~AudioAdapter() override;

  boost::asio::awaitable<domain::Result<std::shared_ptr<domain::PlaybackHandle>>> play(
      domain::SoundSpec sound) override;
  boost::asio::awaitable<void> stop(domain::SoundScope scope) override;
  boost::asio::awaitable<bool> is_playing(std::optional<domain::SoundTag> tag) override;

 private:
  CommandQueue queue_;
  std::shared_ptr<PlayingSounds> playing_;
};

// The desktop's sound port: the engine over SDL2 output and FFmpeg decoding, its thread started;
// the system's error when the thread cannot start.
std::expected<std::shared_ptr<domain::AudioPlayer>, std::string> make_audio_adapter();

}  // namespace korvel::platform::audio
