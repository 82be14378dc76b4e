// The sound module's one entry point, looked up by name once the program has loaded it.
#include "platform/audio/sdl_facility.hpp"
#include "platform/audio/system_facility.hpp"

extern "C" __attribute__((visibility("default"))) void korvel_make_audio_facility(
    std::shared_ptr<korvel::platform::audio::AudioFacility>* out) {
  *out = korvel::platform::audio::make_sdl_audio_facility();
}
