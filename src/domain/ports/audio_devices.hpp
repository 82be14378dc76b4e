#pragma once
// The machine's audio output devices, by the names a play-sound step can name.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace korvel::domain {

class AudioDevices {
 public:
  virtual ~AudioDevices() = default;
  // The output devices' names as the system reports them, each once, in the system's order; empty when
  // they cannot be listed. Never fails.
  virtual boost::asio::awaitable<std::vector<std::string>> list_audio_devices() = 0;
};

}  // namespace korvel::domain
