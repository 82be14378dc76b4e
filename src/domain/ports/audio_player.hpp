#pragma once
// Plays and stops sounds on the output devices.

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "domain/result.hpp"
#include "domain/sound.hpp"

namespace korvel::domain {

// The completion signal of one started sound. Dropping it leaves the sound playing.
class PlaybackHandle {
 public:
  virtual ~PlaybackHandle() = default;
  // Returns once the player has let go of the sound: it played to its end, was stopped, or its
  // output device was lost. Never fails.
  virtual boost::asio::awaitable<void> finished() = 0;
};

class AudioPlayer {
 public:
  virtual ~AudioPlayer() = default;

  // Returns as soon as the sound has started (its handle) or could not be started.
  virtual boost::asio::awaitable<Result<std::shared_ptr<PlaybackHandle>>> play(SoundSpec sound) = 0;
  virtual boost::asio::awaitable<void> stop(SoundScope scope) = 0;
  // Without a tag: whether any sound plays now; with one: whether a sound with exactly that tag does.
  virtual boost::asio::awaitable<bool> is_playing(std::optional<SoundTag> tag) = 0;
};

}  // namespace korvel::domain
