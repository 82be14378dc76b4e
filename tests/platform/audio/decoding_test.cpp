/*
 * Decodes sound files generated in a temporary directory and checks their length and loudness,
 * then checks how unplayable inputs are refused. The decoding tests read through `open_sound_file`
 * directly. The refusal test goes through the engine on a fake facility, which shows whether a
 * stream was opened.
 */
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio/engine_rig.hpp"
#include "platform/audio/fake_facility.hpp"
#include "platform/audio/ffmpeg_sound.hpp"
#include "platform/audio/fixtures.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::platform::audio {
namespace {

using testing::EngineRig;
using testing::FakeFacility;
using testing::Tone;

// A frame is one sample for each channel; the RMS is taken over the samples of both channels
// together.
struct Decoded {
  std::size_t frames = 0;
  double rms = 0.0;
};

// Decodes the whole file to 44.1 kHz stereo, the way a stream of that format would take it.
Decoded decode(const std::filesystem::path& path) {
  auto sound = open_sound_file(path.string());
  if (!sound) {
    // The failure is recorded here, so a file that did not open cannot pass for one with no
    // samples, although both return zero frames.
    ADD_FAILURE() << path << ": " << sound.error().text;
    return {};
  }
  (*sound)->set_output(44'100, 2);
  // Room for 1000 frames of two interleaved samples.
  std::vector<float> chunk(2 * 1000);
  Decoded decoded;
  double sum = 0.0;
  for (;;) {
    const std::size_t frames = (*sound)->read(chunk);
    if (frames == 0) break;
    decoded.frames += frames;
    // `read` counts frames, so twice as many floats are valid; after a short read the rest of the
    // chunk is left over from before.
    for (std::size_t i = 0; i < frames * 2; ++i) sum += static_cast<double>(chunk[i]) * chunk[i];
  }
  // With no frames the division would be 0 by 0, and the RMS stays 0.
  if (decoded.frames > 0) decoded.rms = std::sqrt(sum / static_cast<double>(decoded.frames * 2));
  return decoded;
}

TEST(SoundDecoding, EverySupportedFormatDecodesToItsLength) {
  test::TempDir dir;
  // The source rate differs from the output's 44.1 kHz, so each of these files is resampled as
  // well as decoded.
  const Tone tone{.rate = 48'000, .channels = 2, .seconds = 1.0, .hz = 440.0, .amplitude = 0.5};
  const struct {
    const char* file;
    const char* muxer;
    const char* encoder;
  } formats[] = {
      {"tone.mp3", "mp3", "libmp3lame"}, {"tone.mp2", "mp2", "mp2"},      {"tone.flac", "flac", "flac"},
      {"tone.aac", "adts", "aac"},       {"tone.m4a", "mp4", "aac"},      {"tone.ogg", "ogg", "libvorbis"},
  };
  std::vector<std::pair<std::string, std::filesystem::path>> files;
  testing::write_wav(dir / "tone.wav", tone);
  files.emplace_back("wav", dir / "tone.wav");
  for (const auto& format : formats) {
    ASSERT_TRUE(testing::encode_tone(dir / format.file, format.muxer, format.encoder, tone))
        << format.encoder << " into " << format.muxer;
    files.emplace_back(format.file, dir / format.file);
  }
  // An ID3 tag (as MP3 files mostly start with) before another format's content: that content decides.
  {
    // The inner scope closes both streams, so the tagged file is fully written before it is
    // decoded.
    std::ifstream aac(dir / "tone.aac", std::ios::binary);
    std::ofstream tagged(dir / "tagged.aac", std::ios::binary);
    // The explicit length keeps the zero bytes, at the first of which a plain literal would end.
    // The header's last byte, 0x0a, is the size of the tag's body: the ten zero bytes after it.
    tagged << std::string("ID3\x04\0\0\0\0\0\x0a", 10) << std::string(10, '\0') << aac.rdbuf();
  }
  files.emplace_back("ID3-tagged aac", dir / "tagged.aac");
  // Mono at another rate is converted to the stream's format too.
  testing::write_wav(dir / "mono.wav", Tone{.rate = 22'050, .channels = 1, .seconds = 1.0});
  files.emplace_back("mono 22 kHz wav", dir / "mono.wav");
  for (const auto& [name, path] : files) {
    const Decoded decoded = decode(path);
    // The 5% leaves 2205 frames either way, as lossy codecs work in blocks and may pad the start
    // or end.
    EXPECT_NEAR(static_cast<double>(decoded.frames), 44'100.0, 44'100.0 * 0.05) << name;
    // A sine of amplitude 0.5 has an RMS of about 0.354 (mono spread over two channels a little less).
    EXPECT_GT(decoded.rms, 0.2) << name;
    EXPECT_LT(decoded.rms, 0.45) << name;
  }
}

TEST(SoundDecoding, WavCutInItsDataEndsEarly) {
  test::TempDir dir;
  testing::write_wav(dir / "full.wav", Tone{.seconds = 1.0});
  // 44 bytes of header, then a quarter of the data.
  testing::write_prefix(dir / "full.wav", dir / "cut.wav", 44 + 48'000 * 4 / 4);
  // The 48,000 bytes kept are 12,000 frames of 4 bytes, a quarter of a second at 48 kHz, so about
  // 11,025 frames come out. The header still announces the full second.
  const Decoded decoded = decode(dir / "cut.wav");
  EXPECT_NEAR(static_cast<double>(decoded.frames), 44'100.0 / 4, 44'100.0 * 0.01);
  // A header with no samples after it plays nothing.
  testing::write_prefix(dir / "full.wav", dir / "header.wav", 44);
  EXPECT_EQ(decode(dir / "header.wav").frames, 0U);
}

// What a file that cannot be played is answered with; the engine opens no stream and registers nothing.
TEST(SoundDecoding, BadInputsAreRefusedBeforeAnyDevice) {
  test::TempDir dir;
  testing::write_wav(dir / "fixture.wav", Tone{});
  testing::write_prefix(dir / "fixture.wav", dir / "cut-header.wav", 20);
  testing::write_wav(dir / "channels.wav", Tone{.channels = 1}, 65'535);
  std::ofstream(dir / "empty.wav").close();
  std::ofstream(dir / "text.wav") << "These are the notes of a meeting, not a sound.\n";
  // PNG content under an MP3 name: the content has to decide, not the extension. The length is
  // given because the bytes contain zeros.
  std::ofstream(dir / "picture.mp3", std::ios::binary)
      << std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90\x77\x53\xde", 33);
  // Both playlists name a fixture that plays, so their refusal is due to the list itself and not
  // to a bad target.
  std::ofstream(dir / "list.m3u8") << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n"
                                   << (dir / "fixture.wav").string() << "\n#EXT-X-ENDLIST\n";
  std::ofstream(dir / "list.ffconcat") << "ffconcat version 1.0\nfile '" << (dir / "fixture.wav").string() << "'\n";
  std::filesystem::create_directory(dir / "folder.wav");

  const std::string cannot_open = "Cannot open sound file";
  const std::string unsupported = "Unsupported audio format in";
  // FFmpeg knows http:, concat:, data: and file: as protocols. Here they must fail to open like a
  // missing file, even where the fixture behind the prefix exists and plays by its plain path.
  const struct {
    std::string path;
    std::string kind;
  } cases[] = {
      {(dir / "missing.wav").string(), cannot_open},
      {(dir / "folder.wav").string(), cannot_open},
      {(dir / "empty.wav").string(), unsupported},
      {(dir / "text.wav").string(), unsupported},
      {(dir / "cut-header.wav").string(), unsupported},
      {(dir / "channels.wav").string(), unsupported},
      {(dir / "picture.mp3").string(), unsupported},
      {(dir / "list.m3u8").string(), unsupported},
      {(dir / "list.ffconcat").string(), unsupported},
      {"http://127.0.0.1:9/a.wav", cannot_open},
      {"concat:" + (dir / "fixture.wav").string() + "|" + (dir / "fixture.wav").string(), cannot_open},
      {"data:audio/wav;base64,UklGRiQAAABXQVZFZm10IBAAAAABAAEAQB8AAIA+AAACABAAZGF0YQAAAAA=", cannot_open},
      {"file:" + (dir / "fixture.wav").string(), cannot_open},
  };
  auto facility = std::make_shared<FakeFacility>();
  facility->real_files = true;
  EngineRig rig(facility);
  for (const auto& bad : cases) {
    const auto played = rig.play_file(bad.path);
    // Fatal, because the error read below exists only if playing failed.
    ASSERT_FALSE(played) << bad.path;
    const std::string expected = "Infrastructure error: " + bad.kind + " '" + bad.path + "': ";
    // Only the start is compared; the reason after the colon is left open.
    EXPECT_EQ(played.error().to_string().substr(0, expected.size()), expected) << played.error().to_string();
  }
  EXPECT_FALSE(rig.is_playing());
  EXPECT_TRUE(facility->streams().empty());
  // The good fixture beside them plays.
  ASSERT_TRUE(rig.play_file((dir / "fixture.wav").string()));
  // Exactly one stream, the fixture's own: the refused inputs before it added none.
  EXPECT_EQ(facility->streams().size(), 1U);
}

}  // namespace
}  // namespace korvel::platform::audio
