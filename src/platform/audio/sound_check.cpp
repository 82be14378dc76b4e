#include "platform/audio/sound_check.hpp"

#include <utility>

#include "platform/audio/engine.hpp"
#include "platform/audio/system_facility.hpp"

namespace korvel::platform::audio {

domain::Result<void> FacilitySoundCheck::check_sound_blocking(const std::string& path) {
  std::shared_ptr<AudioFacility> facility = facility_();
  auto sound = facility->open_sound(path);
  if (!sound) return std::unexpected(sound_open_error(path, sound.error()));
  return {};
}

std::shared_ptr<domain::SoundCheck> make_system_sound_check() {
  // One facility for every check: the module is loaded once, and opening a file starts no output.
  auto facility = make_system_audio_facility();
  return std::make_shared<FacilitySoundCheck>([facility] { return facility; });
}

}  // namespace korvel::platform::audio
