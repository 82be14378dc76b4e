#pragma once
// Sound output through SDL2's audio devices, sounds decoded by FFmpeg. One decoding thread, started
// with the facility's first stream and kept with the facility, keeps every player's buffer of every
// stream filled a little ahead of playback and runs the end markers (a sound's first device period
// is decoded as it is appended, so that it starts with the next device callback); the device
// callback only mixes those buffers, each at its volume, and saturates the sum. SDL's device-removed
// event reports the stream's device as lost.

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/audio/facility.hpp"

namespace korvel::platform::audio {

// Counts the frames of sounds that the device callbacks mixed, for measuring when a sound starts.
struct MixProbe {
  std::atomic<std::uint64_t> frames{0};
};

// The facility; SDL's audio is started at its first use and stopped with the facility's release.
std::shared_ptr<AudioFacility> make_sdl_audio_facility(std::shared_ptr<MixProbe> probe = nullptr);

}  // namespace korvel::platform::audio
