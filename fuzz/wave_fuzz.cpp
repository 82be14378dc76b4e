/*
 * Runs the wave header reader and the sample conversion over one input held in memory. The reader
 * sees the bytes only through a callback, the format it returns is checked against the file, and
 * only then are the samples cut out and converted.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "check.hpp"
#include "platform/audio/wave_format.hpp"

using namespace korvel::platform::audio;

// A sound file is whatever the user chose to play. Whatever format its header is read as must lie
// inside the file and within the player's limits, and its samples, converted, must be sound.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  const auto read_at = [file](std::int64_t offset, std::span<std::uint8_t> out) -> std::size_t {
    // Tested before the cast below, which would turn a negative offset into a huge one that looks
    // like the end of the file.
    if (offset < 0) korvel::fuzz::fail("a read before the start of the file", std::to_string(offset));
    // Also keeps the subtraction below from wrapping. With 10 bytes, a read of 4 at offset 8
    // copies 2, and one at offset 10 gives 0.
    if (static_cast<std::size_t>(offset) >= file.size()) return 0;
    const std::size_t count = std::min(out.size(), file.size() - static_cast<std::size_t>(offset));
    std::copy_n(file.begin() + offset, count, out.begin());
    return count;
  };
  const auto format = read_wave_format(read_at, static_cast<std::int64_t>(size));
  if (!format) return 0;
  const std::string detail = "channels " + std::to_string(format->channels) + ", rate " + std::to_string(format->rate) +
                             ", data at " + std::to_string(format->data_offset) + ", frames " +
                             std::to_string(format->frames);
  if (format->channels < 1 || format->channels > 64 || format->rate < 1 || format->rate > 768'000) {
    korvel::fuzz::fail("a format beyond the player's limits", detail);
  }
  const auto frame = static_cast<std::int64_t>(format->frame_bytes());
  // Has to come before subspan, which does not check its bounds itself.
  if (format->data_offset < 12 || format->frames < 0 ||
      format->data_offset + format->frames * frame > static_cast<std::int64_t>(size)) {
    korvel::fuzz::fail("samples outside the file", detail);
  }
  const auto bytes = file.subspan(static_cast<std::size_t>(format->data_offset),
                                  static_cast<std::size_t>(format->frames * frame));
  // One float for each stored sample, not for each frame: 400 bytes of 2-byte samples need 200
  // floats.
  std::vector<float> samples(bytes.size() / format->sample_bytes());
  wave_to_float(format->samples, bytes, samples.data());
  const bool integers = format->samples != WaveSamples::Float32 && format->samples != WaveSamples::Float64;
  for (const float sample : samples) {
    // Written as a negated range so that NaN fails too. Float formats are exempt, since their
    // files can hold values beyond 1.
    if (integers && !(sample >= -1.0F && sample <= 1.0F)) korvel::fuzz::fail("an integer sample out of range", detail);
  }
  return 0;
}
