// The facility linked in, for the tests and benchmarks that play through SDL2 themselves.
#include "desktop/adapters/audio/sdl_facility.hpp"
#include "desktop/adapters/audio/system_facility.hpp"

namespace korvel::desktop::adapters::audio {

std::shared_ptr<AudioFacility> make_system_audio_facility() { return make_sdl_audio_facility(); }

}  // namespace korvel::desktop::adapters::audio
