#pragma once
// The header and samples of a WAV file of plain samples: integer PCM of 8, 16, 24 or 32 bits or
// float of 32 or 64 bits, in RIFF's little-endian form, the extensible header's form included. Such a
// file is read by us (see wave_sound.hpp). Everything else, and every header with a doubt in it
// (a size that does not add up, a second format chunk, samples before their format), is not
// recognised here and is left to the general decoder, which accepts or refuses it with its reason.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace korvel::platform::audio {

// The most channels and the highest rate a sound may have, for the general decoder and for a WAV
// header alike; a header beyond them is left to the decoder, so that it is refused with its reason.
inline constexpr int kMaxChannels = 64;
inline constexpr int kMaxSampleRate = 768'000;

enum class WaveSamples : std::uint8_t { Unsigned8, Signed16, Signed24, Signed32, Float32, Float64 };

struct WaveFormat {
  WaveSamples samples = WaveSamples::Signed16;
  int channels = 0;
  int rate = 0;
  // Which speakers the channels are for, from the extensible header; 0 when the header names none.
  std::uint32_t channel_mask = 0;
  // Where the first frame starts, and how many whole frames the file holds from there.
  std::int64_t data_offset = 0;
  std::int64_t frames = 0;

  std::size_t sample_bytes() const;
  std::size_t frame_bytes() const { return sample_bytes() * static_cast<std::size_t>(channels); }
};

// Whether the first 12 bytes of a file say that it is a WAV file (of any content).
bool is_riff_wave(std::span<const std::uint8_t, 12> head);

// Reads up to `out.size()` bytes at `offset` of the file; fewer only at its end or on an error.
using WaveReadAt = std::function<std::size_t(std::int64_t offset, std::span<std::uint8_t> out)>;

// The format of the file of `size` bytes, or none when it is no WAV of plain samples or its header
// leaves a doubt. A data chunk whose size runs past the end of the file, or is 0 or 0xFFFFFFFF as
// writers leave it when they stopped before they knew the length, holds the samples up to the end.
std::optional<WaveFormat> read_wave_format(const WaveReadAt& read_at, std::int64_t size);

// Turns `bytes` (whole samples of `samples`) into floats in [-1, 1]: one per sample, written to `out`.
void wave_to_float(WaveSamples samples, std::span<const std::uint8_t> bytes, float* out);

}  // namespace korvel::platform::audio
