#pragma once
// The machine's sound output as the program uses it. SDL2, FFmpeg and the many libraries FFmpeg
// brings along take over 20 MB of resident memory as soon as they are loaded, and most runs never
// play a sound nor list a device. The program therefore keeps them in a module beside its executable,
// loaded at the first call that needs them. Which definition of `make_system_audio_facility` is
// linked decides: the program links the module's loader, tests and benchmarks the facility itself.

#include <memory>

#include "platform/audio/facility.hpp"

namespace korvel::platform::audio {

std::shared_ptr<AudioFacility> make_system_audio_facility();

// What the module exports: writes a new SDL2 facility to `out`.
using MakeFacilityEntry = void (*)(std::shared_ptr<AudioFacility>* out);
inline constexpr const char* facility_entry_name = "korvel_make_audio_facility";
inline constexpr const char* sound_module_file = "korvel-sound.so";

}  // namespace korvel::platform::audio
