#pragma once
// Sound files, decoded with FFmpeg but for a WAV of plain samples, which we read ourselves
// (wave_sound.hpp). The file is opened by us as a plain file (a path is never taken as an address or
// a protocol), FFmpeg reads it only through our own I/O over that descriptor, may open no further
// resource, and recognises only WAV, MPEG audio, FLAC, AAC (ADTS, MP4) and Ogg Vorbis.

#include <expected>
#include <memory>
#include <string>

#include "platform/audio/facility.hpp"

namespace korvel::platform::audio {

std::expected<std::unique_ptr<SoundSource>, OpenFailure> open_sound_file(const std::string& path);

}  // namespace korvel::platform::audio
