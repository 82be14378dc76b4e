#pragma once
// What the desktop window asks about sound output: the devices a play-sound action can play on.

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domain/ports/audio_devices.hpp"

namespace korvel::application::services {

class AudioService {
 public:
  explicit AudioService(std::shared_ptr<domain::AudioDevices> devices);

  // The output devices' names, as the device port lists them.
  boost::asio::awaitable<std::vector<std::string>> get_output_devices();

 private:
  std::shared_ptr<domain::AudioDevices> devices_;
};

}  // namespace korvel::application::services
