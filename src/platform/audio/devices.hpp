#pragma once
// The output devices for the desktop window: listed through the audio facility on the blocking pool,
// each name once in the system's order; a failure only shortens the list.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "platform/audio/facility.hpp"
#include "domain/ports/audio_devices.hpp"

namespace korvel::platform::audio {

// The names of `facility`'s output devices, the first of each name only, unreadable names passed
// over; empty when the devices cannot be listed.
std::vector<std::string> enumerate_output_device_names(AudioFacility& facility);

class SystemAudioDevices final : public domain::AudioDevices {
 public:
  // Builds the facility that each listing asks; the listing runs on `blocking`.
  using FacilityMaker = std::function<std::shared_ptr<AudioFacility>()>;

  SystemAudioDevices(boost::asio::any_io_executor blocking, FacilityMaker facility);

  boost::asio::awaitable<std::vector<std::string>> list_audio_devices() override;

 private:
  boost::asio::any_io_executor blocking_;
  FacilityMaker facility_;
};

// The device port over SDL2's output devices, listing on `blocking` (the blocking pool).
std::shared_ptr<domain::AudioDevices> make_system_audio_devices(boost::asio::any_io_executor blocking);

}  // namespace korvel::platform::audio
