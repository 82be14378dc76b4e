#pragma once
// Plays and stops sounds on the output devices.

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "domain/result.hpp"
#include "domain/sound.hpp"

namespace korvel::domain {

class AudioPlayer {
 public:
  virtual ~AudioPlayer() = default;

  virtual boost::asio::awaitable<Result<void>> play(SoundSpec sound) = 0;
  virtual boost::asio::awaitable<void> stop(SoundScope scope) = 0;
  // Without a tag: whether any sound plays now; with one: whether a sound with exactly that tag does.
  virtual boost::asio::awaitable<bool> is_playing(std::optional<SoundTag> tag) = 0;
};

}  // namespace korvel::domain
