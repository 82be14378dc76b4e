/*
 * Builds WAV files byte by byte in a temporary folder and checks what the audio code reads from
 * them. The writers nest: a format body goes into a chunk, chunks go into the outer container, and
 * the result goes to disk. The samples come back through one loop that opens the file, sets the
 * output format and reads until nothing is left. The last test also runs the header parser
 * directly on bytes in memory, where nullopt means that it declines the file.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio/ffmpeg_sound.hpp"
#include "platform/audio/wave_format.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::platform::audio {
namespace {

// Appends the low `bytes` bytes of the value, lowest first, and drops the higher bits: 0x1000 in 2
// bytes gives 00 10.
void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// `claimed` changes only the size field; the body is still written whole, so a header can lie
// about its length. An odd body gets a padding byte that the size leaves out: "abc" claims 3 and
// takes 4.
std::string chunk(const std::string& id, const std::string& body, std::optional<std::uint32_t> claimed = {}) {
  std::string out = id;
  put(out, claimed.value_or(static_cast<std::uint32_t>(body.size())), 4);
  out += body;
  if (body.size() % 2 != 0) out.push_back('\0');
  return out;
}

// Designated initialisers must name the fields in this order. `code` is not written once
// `sub_format` is set.
struct FormatChunk {
  std::uint16_t code = 1;
  int channels = 2;
  int rate = 48'000;
  int bits = 16;
  // The extensible form, with this sub-format code and speaker mask.
  std::optional<std::uint16_t> sub_format{};
  // Written only in the extensible form.
  std::uint32_t mask = 0;
};

// Gives 16 bytes in the plain form and 40 in the extensible one.
std::string format_body(const FormatChunk& format) {
  std::string body;
  // Bytes in one frame: 2 channels of 16 bits give 4, and so 192,000 bytes a second at 48 kHz.
  const int block = format.channels * format.bits / 8;
  put(body, format.sub_format ? 0xFFFE : format.code, 2);
  put(body, static_cast<std::uint64_t>(format.channels), 2);
  put(body, static_cast<std::uint64_t>(format.rate), 4);
  put(body, static_cast<std::uint64_t>(format.rate * block), 4);
  put(body, static_cast<std::uint64_t>(block), 2);
  put(body, static_cast<std::uint64_t>(format.bits), 2);
  if (format.sub_format) {
    // The count of bytes still to come: 2 + 4 + 2 + 14.
    put(body, 22, 2);
    put(body, static_cast<std::uint64_t>(format.bits), 2);
    put(body, format.mask, 4);
    put(body, *format.sub_format, 2);
    // The explicit length is needed because the text starts with a zero byte, at which a plain C
    // string would end.
    body += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  return body;
}

// The outer size counts "WAVE" and the chunks as they really are, but not the 8 bytes before it; a
// false `claimed` size does not reach it.
std::string riff(const std::string& chunks) {
  std::string out = "RIFF";
  put(out, 4 + chunks.size(), 4);
  return out + "WAVE" + chunks;
}

// The stream is a temporary, so the file is flushed and closed before its path is returned. An
// earlier file of that name is replaced.
std::filesystem::path write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Every sample of the file, read at `rate` with `channels` in pieces of `piece` frames.
std::vector<float> read_all(const std::filesystem::path& path, int rate, int channels, std::size_t piece = 1000) {
  auto sound = open_sound_file(path.string());
  if (!sound) {
    ADD_FAILURE() << path << ": " << sound.error().text;
    return {};
  }
  (*sound)->set_output(rate, channels);
  std::vector<float> all;
  std::vector<float> buffer(piece * static_cast<std::size_t>(channels));
  // `read` counts frames, not samples, and 0 ends the loop.
  while (const std::size_t frames = (*sound)->read(buffer)) {
    // The last piece may be short, so only the part just filled is kept; the rest of the buffer is
    // left from the read before.
    all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(frames * channels));
  }
  return all;
}

// Integers are divided by half their range, so the expected values are exact: for 24 bits 0xFFFFFF
// is -1 and gives -1/8,388,608. Unsigned 8-bit samples are first shifted by 128: 255 gives
// 127/128.
TEST(WaveSound, EverySampleTypeReadsAsItsExactValue) {
  test::TempDir dir;
  const struct {
    const char* name;
    FormatChunk format;
    std::vector<std::uint64_t> raw;
    std::vector<float> expected;
  } cases[] = {
      {"u8", {.bits = 8}, {0, 64, 128, 255}, {-1.0F, -0.5F, 0.0F, 127.0F / 128}},
      {"s16", {.bits = 16}, {0x8000, 0xC000, 0, 0x7FFF}, {-1.0F, -0.5F, 0.0F, 32'767.0F / 32'768}},
      {"s24", {.bits = 24}, {0x800000, 0xFFFFFF, 0x400000, 0x7FFFFF}, {-1.0F, -1.0F / 8'388'608, 0.5F, 8'388'607.0F / 8'388'608}},
      {"s32", {.bits = 32}, {0x80000000, 0xC0000000, 0, 0x40000000}, {-1.0F, -0.5F, 0.0F, 0.5F}},
      {"f32", {.code = 3, .bits = 32}, {0xBF800000, 0xBF000000, 0, 0x3F400000}, {-1.0F, -0.5F, 0.0F, 0.75F}},
      {"f64",
       {.code = 3, .bits = 64},
       {0xBFF0000000000000, 0xBFE0000000000000, 0, 0x3FE8000000000000},
       {-1.0F, -0.5F, 0.0F, 0.75F}},
      {"extensible s24", {.bits = 24, .sub_format = 1, .mask = 0x3}, {0x800000, 0x400000, 0, 0xC00000}, {-1.0F, 0.5F, 0.0F, -0.5F}},
      {"extensible f32", {.bits = 32, .sub_format = 3, .mask = 0x3}, {0x3F000000, 0xBF400000, 0, 0}, {0.5F, -0.75F, 0.0F, 0.0F}},
  };
  for (const auto& c : cases) {
    std::string data;
    // The sample width picks how much of each raw value is written: 0x800000 at 24 bits becomes 00
    // 00 80.
    for (const auto raw : c.raw) put(data, raw, c.format.bits / 8);
    const auto path = write(dir / (std::string(c.name) + ".wav"), riff(chunk("fmt ", format_body(c.format)) + chunk("data", data)));
    // Two stereo frames at the file's own rate; read one frame at a time, so that the reads go on
    // where the last one stopped.
    EXPECT_EQ(read_all(path, 48'000, 2, 1), c.expected) << c.name;
  }
}

TEST(WaveSound, ChunksAroundTheSamplesAndOpenEndedSizesGiveTheRightFrames) {
  test::TempDir dir;
  const std::string format = chunk("fmt ", format_body({}));
  // 100 stereo frames of 16 bits, every sample 0x1000 (0.125).
  std::string frames;
  for (int i = 0; i < 200; ++i) put(frames, 0x1000, 2);
  // Filler that would show if it were played: it makes 100 more frames, with samples near 1.0
  // instead of 0.125.
  const std::string trailer = chunk("LIST", std::string(400, '\x7F'));
  const struct {
    const char* name;
    std::string file;
    std::size_t frames;
  } cases[] = {
      {"odd-sized chunk before the format, another before the data",
       riff(chunk("LIST", "abc") + format + chunk("fact", std::string(4, '\0')) + chunk("data", frames)), 100},
      {"metadata after the samples is no sound", riff(format + chunk("data", frames) + trailer), 100},
      {"a size of 0 runs to the end", riff(format + chunk("data", frames, 0)), 100},
      {"a size of 0xFFFFFFFF runs to the end", riff(format + chunk("data", frames, 0xFFFF'FFFFU)), 100},
      {"a size past the end runs to the end", riff(format + chunk("data", frames, 100'000)), 100},
      {"a frame cut short is left out", riff(format + chunk("data", frames.substr(0, 4 * 60 + 2))), 60},
  };
  for (const auto& c : cases) {
    const auto samples = read_all(write(dir / "case.wav", c.file), 48'000, 2);
    // The count is checked as well because the loop below passes on an empty result.
    EXPECT_EQ(samples.size(), c.frames * 2) << c.name;
    for (const float sample : samples) ASSERT_FLOAT_EQ(sample, 0.125F) << c.name;
  }
}

TEST(WaveSound, AStreamOfAnotherFormatGetsTheSoundConverted) {
  test::TempDir dir;
  // One second of a mono 440 Hz sine at 22.05 kHz, played on a 48 kHz stereo stream.
  std::string data;
  for (int i = 0; i < 22'050; ++i) {
    // The cast keeps the two's complement bits of negative samples: -16,000 is written as 0xC180.
    put(data, static_cast<std::uint16_t>(std::lround(16'000 * std::sin(2 * std::numbers::pi * 440 * i / 22'050.0))), 2);
  }
  const auto path = write(dir / "mono.wav", riff(chunk("fmt ", format_body({.channels = 1, .rate = 22'050})) +
                                                  chunk("data", data)));
  // 333 does not divide 48,000, so the reads do not line up with the length of the sound.
  const auto samples = read_all(path, 48'000, 2, 333);
  // One second must stay one second: 22,050 frames become about 48,000, with 480 either way left
  // to the resampler.
  EXPECT_NEAR(static_cast<double>(samples.size()) / 2, 48'000.0, 48'000 * 0.01);
  double sum = 0;
  for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
    ASSERT_FLOAT_EQ(samples[i], samples[i + 1]) << "frame " << i / 2;
    sum += static_cast<double>(samples[i]) * samples[i];
  }
  // The sine peaks at 16,000/32,768, an RMS of about 0.35. The bound leaves room for a conversion
  // that lowers the level, but silence fails.
  EXPECT_GT(std::sqrt(sum / static_cast<double>(samples.size() / 2)), 0.2);
}

TEST(WaveSound, WhatIsNoPlainSampleFormatIsLeftToTheGeneralDecoder) {
  test::TempDir dir;
  // A-law: compressed samples in a WAV, which FFmpeg decodes.
  const auto alaw = write(dir / "alaw.wav", riff(chunk("fmt ", format_body({.code = 6, .channels = 1, .bits = 8})) +
                                                 chunk("data", std::string(4'800, '\x55'))));
  // One byte for each mono sample at an unchanged rate, so 4,800 bytes give 4,800 frames.
  EXPECT_EQ(read_all(alaw, 48'000, 1).size(), 4'800U);
  const auto read_file = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return read_wave_format(
        [bytes](std::int64_t offset, std::span<std::uint8_t> out) {
          // An offset past the end is clamped to the end, so the parser gets a count of 0 and no
          // read goes out of bounds.
          const auto start = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(offset));
          const std::size_t count = std::min(out.size(), bytes.size() - start);
          std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(start), count, out.begin());
          return count;
        },
        static_cast<std::int64_t>(bytes.size()));
  };
  EXPECT_EQ(read_file(alaw), std::nullopt);
  const std::string data = chunk("data", std::string(40, '\0'));
  const struct {
    const char* name;
    std::string file;
  } doubtful[] = {
      {"samples before their format", riff(data + chunk("fmt ", format_body({})))},
      {"two formats", riff(chunk("fmt ", format_body({})) + chunk("fmt ", format_body({})) + data)},
      {"a block size that is not a frame", [&] {
         std::string body = format_body({});
         // Byte 12 is the low byte of the block size, after fields of 2, 2, 4 and 4 bytes; it
         // turns 4 into 3.
         body[12] = 3;
         return riff(chunk("fmt ", body) + data);
       }()},
      {"12-bit samples", riff(chunk("fmt ", format_body({.bits = 12})) + data)},
      {"an unknown sub-format", riff(chunk("fmt ", format_body({.bits = 16, .sub_format = 2})) + data)},
      {"65 channels", riff(chunk("fmt ", format_body({.channels = 65})) + data)},
      {"no data chunk", riff(chunk("fmt ", format_body({})))},
  };
  for (const auto& c : doubtful) EXPECT_EQ(read_file(write(dir / "doubt.wav", c.file)), std::nullopt) << c.name;
  // The plain form of the same reads.
  const auto plain = read_file(write(dir / "plain.wav", riff(chunk("fmt ", format_body({})) + data)));
  ASSERT_TRUE(plain);
  // 12 bytes of outer header, 8 + 16 of format chunk and 8 of data header come before the samples.
  EXPECT_EQ(plain->data_offset, 44);
  // 40 bytes of data at 4 bytes a frame.
  EXPECT_EQ(plain->frames, 10);
}

}  // namespace
}  // namespace korvel::platform::audio
