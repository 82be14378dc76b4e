// The sound module's one entry point, looked up by name once the program has loaded it.
#include "desktop/adapters/audio/sdl_facility.hpp"
#include "desktop/adapters/audio/system_facility.hpp"

extern "C" __attribute__((visibility("default"))) void korvel_make_audio_facility(
    std::shared_ptr<korvel::desktop::adapters::audio::AudioFacility>* out) {
  *out = korvel::desktop::adapters::audio::make_sdl_audio_facility();
}
