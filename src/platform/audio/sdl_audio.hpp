#pragma once
// SDL's audio subsystem, started while a holder of it lives: the output devices, and the report of
// a removed device to the stream opened on it.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/facility.hpp"

union SDL_Event;

namespace korvel::platform::audio {

class SdlAudio {
 public:
  // Starts SDL's audio (and the events that carry device removals); SDL's error when no audio
  // driver can be started.
  static std::expected<std::shared_ptr<SdlAudio>, std::string> start();
  SdlAudio(const SdlAudio&) = delete;
  SdlAudio& operator=(const SdlAudio&) = delete;
  ~SdlAudio();

  // The output devices in SDL's order; a name SDL cannot give is that entry's error.
  std::expected<std::vector<std::expected<std::string, std::string>>, std::string> output_devices() const;

  // `on_error` hears of the removal of the opened device `device` until it is forgotten.
  void watch_stream(std::uint32_t device, std::function<void(StreamError)> on_error);
  void forget_stream(std::uint32_t device);

 private:
  SdlAudio();
  static int on_event(void* self, SDL_Event* event);

  std::mutex mutex_;
  std::map<std::uint32_t, std::function<void(StreamError)>> streams_;
};

}  // namespace korvel::platform::audio
