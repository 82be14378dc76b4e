#pragma once
// A WAV file of plain samples played by reading its samples ourselves. FFmpeg's WAV reader, at the
// start of every sound, scans the samples for compressed audio carried inside them and then runs a
// guess of every format it knows over the first packet: that takes longer than opening the output
// device, and the sound's start waits for it. Plain samples need neither; they are converted here,
// and go through FFmpeg's resampler only when the stream's rate or channels differ from the file's.

#include <memory>

#include "platform/audio/facility.hpp"
#include "platform/audio/sound_file.hpp"
#include "platform/audio/wave_format.hpp"

namespace korvel::platform::audio {

// `format` is what read_wave_format found in `file`.
std::unique_ptr<SoundSource> make_wave_sound(SoundFile file, const WaveFormat& format);

}  // namespace korvel::platform::audio
