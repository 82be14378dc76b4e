#pragma once
// Sound files made by the tests: a PCM WAV written byte by byte, and the other formats encoded with
// the system's FFmpeg encoders.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace korvel::desktop::adapters::audio::testing {

struct Tone {
  int rate = 48'000;
  int channels = 2;
  double seconds = 0.2;
  double hz = 440.0;
  double amplitude = 0.5;
};

// 16-bit PCM WAV. `claimed_channels` writes another channel count into the header than the data has.
void write_wav(const std::filesystem::path& path, const Tone& tone, std::optional<int> claimed_channels = {});

// The tone encoded with `encoder` into the container `muxer`; false (with nothing written) when this
// FFmpeg lacks either.
bool encode_tone(const std::filesystem::path& path, const std::string& muxer, const std::string& encoder,
                 const Tone& tone);

// Copies the first `bytes` of `from` into `to`.
void write_prefix(const std::filesystem::path& from, const std::filesystem::path& to, std::size_t bytes);

}  // namespace korvel::desktop::adapters::audio::testing
