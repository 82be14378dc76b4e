/*
 * Finds the samples of a RIFF WAVE file and turns them into floats. read_wave_format walks the
 * chunks through the caller's read_at, has read_format_chunk check the format, and stops at the
 * data chunk, where it fills in the offset and the frame count. What does not fit gives nullopt
 * rather than a guess. wave_to_float is a separate step that converts raw bytes, given the sample
 * type found before.
 */
#include "platform/audio/wave_format.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace korvel::platform::audio {
namespace {

// A file with more chunks than this before its samples is no plain sound file.
constexpr int kMaxChunks = 64;

constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kFloat = 3;
constexpr std::uint16_t kExtensible = 0xFFFE;
// The sub-format identifier of the extensible header ends in these bytes for the formats whose code
// its first two bytes give.
constexpr std::array<std::uint8_t, 14> kSubFormatTail{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The integers are put together byte by byte, low byte first, so neither the machine's byte order
// nor the alignment of the pointer matters: 0x34 0x12 gives 0x1234.
std::uint16_t u16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)); }
std::uint32_t u32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}
std::uint64_t u64(const std::uint8_t* bytes) {
  return static_cast<std::uint64_t>(u32(bytes)) | (static_cast<std::uint64_t>(u32(bytes + 4)) << 32);
}

// The array size admits a tag of exactly four characters and its terminator; only the four are
// compared.
bool is(const std::uint8_t* bytes, const char (&tag)[5]) { return std::memcmp(bytes, tag, 4) == 0; }

std::optional<WaveSamples> samples_of(std::uint16_t code, std::uint16_t bits) {
  if (code == kPcm) {
    switch (bits) {
      case 8:
        return WaveSamples::Unsigned8;
      case 16:
        return WaveSamples::Signed16;
      case 24:
        return WaveSamples::Signed24;
      case 32:
        return WaveSamples::Signed32;
      default:
        return std::nullopt;
    }
  }
  if (code == kFloat) {
    if (bits == 32) return WaveSamples::Float32;
    if (bits == 64) return WaveSamples::Float64;
  }
  return std::nullopt;
}

// The format chunk's body (`length` bytes, of which `body` holds the first ones, up to 40).
std::optional<WaveFormat> read_format_chunk(std::span<const std::uint8_t> body, std::uint32_t length) {
  // The fields read below end at byte 16, so a shorter body is refused before any access.
  if (length < 16 || body.size() < 16) return std::nullopt;
  std::uint16_t code = u16(&body[0]);
  const std::uint16_t channels = u16(&body[2]);
  const std::uint32_t rate = u32(&body[4]);
  const std::uint16_t block_align = u16(&body[12]);
  const std::uint16_t bits = u16(&body[14]);
  WaveFormat format;
  if (code == kExtensible) {
    // The extension's own size stands at byte 16 and must cover the 22 bytes after it, which end
    // at 40, where the sub-format does.
    if (length < 40 || body.size() < 40 || u16(&body[16]) < 22) return std::nullopt;
    const std::uint16_t valid_bits = u16(&body[18]);
    // Only the range of the valid bits is checked; the container size alone picks the sample type.
    // 24 valid bits in 32-bit PCM are thus read as Signed32.
    if (valid_bits == 0 || valid_bits > bits) return std::nullopt;
    if (std::memcmp(&body[26], kSubFormatTail.data(), kSubFormatTail.size()) != 0) return std::nullopt;
    format.channel_mask = u32(&body[20]);
    // The real code replaces the extensible marker, so both kinds of header go through the same
    // checks below.
    code = u16(&body[24]);
  }
  const auto samples = samples_of(code, bits);
  if (!samples || channels < 1 || channels > kMaxChannels || rate < 1 || rate > kMaxSampleRate) return std::nullopt;
  format.samples = *samples;
  format.channels = channels;
  format.rate = static_cast<int>(rate);
  // The frame size comes from the format as filled in so far, so this check has to follow the
  // assignments above. A header that disagrees, such as one giving 4 bytes for 24-bit stereo, is
  // refused, since frames would be cut at the wrong places.
  if (block_align != format.frame_bytes()) return std::nullopt;
  return format;
}

}  // namespace

std::size_t WaveFormat::sample_bytes() const {
  switch (samples) {
    case WaveSamples::Unsigned8:
      return 1;
    case WaveSamples::Signed16:
      return 2;
    case WaveSamples::Signed24:
      return 3;
    case WaveSamples::Signed32:
    case WaveSamples::Float32:
      return 4;
    case WaveSamples::Float64:
      return 8;
  }
  return 0;
}

// The size field in bytes 4 to 7 is not looked at; the walk over the chunks goes by the size its
// caller passes.
bool is_riff_wave(std::span<const std::uint8_t, 12> head) { return is(head.data(), "RIFF") && is(head.data() + 8, "WAVE"); }

std::optional<WaveFormat> read_wave_format(const WaveReadAt& read_at, std::int64_t size) {
  std::array<std::uint8_t, 12> head{};
  if (size < 12 || read_at(0, head) != head.size() || !is_riff_wave(head)) return std::nullopt;
  std::optional<WaveFormat> format;
  std::int64_t offset = 12;
  // The walk needs room for a whole chunk header. A length that points past the end of the file
  // ends it here, with no format given.
  for (int chunk = 0; chunk < kMaxChunks && offset + 8 <= size; ++chunk) {
    std::array<std::uint8_t, 8> header{};
    if (read_at(offset, header) != header.size()) return std::nullopt;
    const std::uint32_t length = u32(header.data() + 4);
    const std::int64_t body = offset + 8;
    if (is(header.data(), "fmt ")) {
      if (format) return std::nullopt;
      std::array<std::uint8_t, 40> bytes{};
      // A format chunk may be shorter or longer than the 40 bytes of interest: one of 18 bytes is
      // read in full, one of 50 only up to 40, and the step to the next chunk still uses its full
      // length.
      const std::size_t wanted = std::min<std::size_t>(bytes.size(), length);
      const std::size_t got = read_at(body, std::span(bytes).first(wanted));
      if (got != wanted) return std::nullopt;
      format = read_format_chunk(std::span(bytes).first(got), length);
      if (!format) return std::nullopt;
    } else if (is(header.data(), "data")) {
      // The frame count depends on the format, so a data chunk that comes first is refused.
      if (!format) return std::nullopt;
      const std::int64_t available = size - body;
      // A length of zero, the highest value or one beyond the file is taken as unknown, and the
      // samples then run to the end. With a body at 44 in a file of 1044 bytes, that makes 1000
      // bytes.
      const bool to_the_end = length == 0 || length == 0xFFFF'FFFFU || length > available;
      const std::int64_t bytes = to_the_end ? available : static_cast<std::int64_t>(length);
      format->data_offset = body;
      // The division drops an incomplete last frame: 1002 bytes at 4 a frame give 250 frames.
      format->frames = bytes / static_cast<std::int64_t>(format->frame_bytes());
      return format;
    }
    // Chunks are padded to an even length.
    offset = body + static_cast<std::int64_t>(length) + (length & 1U);
  }
  return std::nullopt;
}

// The caller provides room in `out` for one float per whole sample; leftover bytes that make no
// whole sample are ignored. Integer samples are divided by their type's half range, so the lowest
// value gives exactly -1 and the highest stays at or just under 1.
void wave_to_float(WaveSamples samples, std::span<const std::uint8_t> bytes, float* out) {
  const std::uint8_t* in = bytes.data();
  switch (samples) {
    case WaveSamples::Unsigned8:
      // Eight-bit samples are unsigned with silence at 128: 0 gives -1, 128 gives 0 and 255 gives
      // 127/128.
      for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<float>(in[i] - 128) * (1.0F / 128.0F);
      return;
    case WaveSamples::Signed16:
      for (std::size_t i = 0; i < bytes.size() / 2; ++i) {
        out[i] = static_cast<float>(static_cast<std::int16_t>(u16(in + 2 * i))) * (1.0F / 32'768.0F);
      }
      return;
    case WaveSamples::Signed24:
      for (std::size_t i = 0; i < bytes.size() / 3; ++i) {
        const std::uint8_t* sample = in + 3 * i;
        // The top byte's sign carried into the upper bits.
        const auto value = static_cast<std::int32_t>(static_cast<std::uint32_t>(sample[0]) << 8 |
                                                     static_cast<std::uint32_t>(sample[1]) << 16 |
                                                     static_cast<std::uint32_t>(sample[2]) << 24) >>
                           8;
        // The bytes FF FF FF become 0xFFFFFF00 and, shifted back, -1; 00 00 80 become -8388608,
        // which scales to -1.0.
        out[i] = static_cast<float>(value) * (1.0F / 8'388'608.0F);
      }
      return;
    case WaveSamples::Signed32:
      for (std::size_t i = 0; i < bytes.size() / 4; ++i) {
        out[i] = static_cast<float>(static_cast<std::int32_t>(u32(in + 4 * i))) * (1.0F / 2'147'483'648.0F);
      }
      return;
    case WaveSamples::Float32:
      // Float samples keep their value, so they may lie outside -1 to 1 or be no finite number;
      // whoever mixes them has to cope with that.
      for (std::size_t i = 0; i < bytes.size() / 4; ++i) out[i] = std::bit_cast<float>(u32(in + 4 * i));
      return;
    case WaveSamples::Float64:
      for (std::size_t i = 0; i < bytes.size() / 8; ++i) {
        out[i] = static_cast<float>(std::bit_cast<double>(u64(in + 8 * i)));
      }
      return;
  }
}

}  // namespace korvel::platform::audio
