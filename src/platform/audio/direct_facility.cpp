// The facility linked in, for the tests and benchmarks that play through SDL2 themselves.
#include "platform/audio/sdl_facility.hpp"
#include "platform/audio/system_facility.hpp"

namespace korvel::platform::audio {

std::shared_ptr<AudioFacility> make_system_audio_facility() { return make_sdl_audio_facility(); }

}  // namespace korvel::platform::audio
