#include <algorithm>
#include <bit>
#include <cstdint>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "platform/audio/devices.hpp"
#include "platform/audio/engine_rig.hpp"
#include "platform/audio/fixtures.hpp"
#include "platform/audio/sdl_facility.hpp"
#include "test_support/async_run.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::platform::audio {
namespace {

using test_support::run_async;
using testing::EngineRig;
using testing::Tone;

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

boost::asio::awaitable<void> play_into(std::shared_ptr<AudioAdapter> adapter, domain::SoundSpec spec,
                                       std::optional<domain::Result<testing::Handle>>& out) {
  out.emplace(co_await adapter->play(std::move(spec)));
}

// Plays the files at their volumes together through SDL's disk driver and gives what reached the
// device: interleaved 32-bit float stereo at 48 kHz. The plays are asked for at once, so that the
// engine starts them one right after the other however busy the machine is.
std::vector<float> record(const test::TempDir& dir, const std::vector<std::pair<std::filesystem::path, float>>& sounds) {
  const auto output = dir / "device.raw";
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv file("SDL_DISKAUDIOFILE", output.string());
  {
    auto facility = make_sdl_audio_facility();
    EngineRig rig(facility);
    std::vector<std::optional<domain::Result<testing::Handle>>> played(sounds.size());
    std::vector<boost::asio::awaitable<void>> plays;
    for (std::size_t i = 0; i < sounds.size(); ++i) {
      plays.push_back(play_into(rig.adapter,
                                domain::SoundSpec{sounds[i].first.string(), {}, domain::Volume{sounds[i].second}, {}},
                                played[i]));
    }
    run_async(test_support::join_all(std::move(plays)));
    for (const auto& result : played) {
      if (!*result) {
        ADD_FAILURE() << result->error().to_string();
        return {};
      }
    }
    for (const auto& result : played) run_async((**result)->finished());
    // Closing the device writes out what it holds; the facility's release stops SDL's audio.
    rig.shut_down();
  }
  std::ifstream in(output, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// A stereo 48 kHz WAV of 32-bit float samples, both channels of each frame the value `sample` gives.
template <class Sample>
void write_float_wav(const std::filesystem::path& path, long frames, Sample sample) {
  std::string data;
  for (long i = 0; i < frames; ++i) {
    const auto bits = std::bit_cast<std::uint32_t>(sample(i));
    testing::detail::put_u32(data, bits);
    testing::detail::put_u32(data, bits);
  }
  std::string out = "RIFF";
  testing::detail::put_u32(out, static_cast<std::uint32_t>(36 + data.size()));
  out += "WAVEfmt ";
  testing::detail::put_u32(out, 16);
  testing::detail::put_u16(out, 3);
  testing::detail::put_u16(out, 2);
  testing::detail::put_u32(out, 48'000);
  testing::detail::put_u32(out, 48'000 * 8);
  testing::detail::put_u16(out, 8);
  testing::detail::put_u16(out, 32);
  out += "data";
  testing::detail::put_u32(out, static_cast<std::uint32_t>(data.size()));
  out += data;
  std::ofstream(path, std::ios::binary) << out;
}

// The RMS of the samples that sound. A busy machine may starve the decoding and leave gaps of
// silence in what the device got; they say nothing of the volume, so they are left out.
double sounding_rms(const std::vector<float>& samples) {
  double sum = 0.0;
  std::size_t count = 0;
  for (const float s : samples) {
    if (s == 0.0F) continue;
    sum += static_cast<double>(s) * s;
    ++count;
  }
  return count == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(count));
}

TEST(SdlAudio, DummyDriverPlaysSoundsToTheirEndAndCompletes) {
  test::TempDir dir;
  testing::write_wav(dir / "short.wav", Tone{.seconds = 0.2});
  // Cut in its data: plays what is there and ends.
  testing::write_wav(dir / "long.wav", Tone{.seconds = 1.0});
  testing::write_prefix(dir / "long.wav", dir / "cut.wav", 44 + 48'000 * 4 / 10);
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  auto facility = make_sdl_audio_facility();
  EngineRig rig(facility);
  const struct {
    const char* name;
    std::chrono::milliseconds length;
  } sounds[] = {{"short.wav", std::chrono::milliseconds(200)}, {"cut.wav", std::chrono::milliseconds(100)}};
  for (const auto& sound : sounds) {
    const auto asked = std::chrono::steady_clock::now();
    auto played = rig.play_file((dir / sound.name).string());
    ASSERT_TRUE(played) << played.error().to_string();
    const bool playing = rig.is_playing();
    const auto elapsed = std::chrono::steady_clock::now() - asked;
    // The device plays in real time, so the sound cannot have ended before half its length went by;
    // a busy machine may hold this test up for longer than that.
    if (elapsed < sound.length / 2) {
      EXPECT_TRUE(playing) << sound.name << " ended after "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
    }
    run_async((*played)->finished());
    EXPECT_FALSE(rig.is_playing()) << sound.name;
  }
  rig.shut_down();
}

// The facility's decoding thread outlives each stream: a stream opened after an earlier one closed
// still gets its sound decoded past the first device period, to its end.
TEST(SdlAudio, StreamsOpenedOneAfterAnotherEachPlayTheirSoundToItsEnd) {
  test::TempDir dir;
  testing::write_wav(dir / "tone.wav", Tone{.seconds = 0.2});
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  auto facility = make_sdl_audio_facility();
  for (int round = 0; round < 3; ++round) {
    EngineRig rig(facility);
    auto played = rig.play_file((dir / "tone.wav").string());
    ASSERT_TRUE(played) << "round " << round << ": " << played.error().to_string();
    run_async((*played)->finished());
    EXPECT_FALSE(rig.is_playing()) << "round " << round;
    // Closes the round's stream before the next one opens its own.
    rig.shut_down();
  }
}

TEST(SdlAudio, WithoutADriverNothingOpensAndNoDeviceIsListed) {
  test::TempDir dir;
  testing::write_wav(dir / "short.wav", Tone{});
  ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
  auto facility = make_sdl_audio_facility();
  {
    EngineRig rig(facility);
    const auto played = rig.play_file((dir / "short.wav").string());
    ASSERT_FALSE(played);
    const std::string expected = "Infrastructure error: Cannot open audio device Default: ";
    EXPECT_EQ(played.error().to_string().substr(0, expected.size()), expected) << played.error().to_string();
    EXPECT_FALSE(rig.is_playing());
    rig.shut_down();
  }
  boost::asio::thread_pool blocking(1);
  SystemAudioDevices devices(blocking.get_executor(), [] { return make_sdl_audio_facility(); });
  EXPECT_TRUE(run_async(devices.list_audio_devices()).empty());
  blocking.join();
}

TEST(SdlAudio, DiskDriverReceivesTheMixAtEachVolume) {
  test::TempDir dir;
  testing::write_wav(dir / "half.wav", Tone{.seconds = 0.3, .amplitude = 0.5});
  // One slow cycle: the two copies overlap in both halves even when they start half a second apart.
  testing::write_wav(dir / "full.wav", Tone{.seconds = 2.0, .hz = 0.5, .amplitude = 1.0});

  const double at_one = sounding_rms(record(dir, {{dir / "half.wav", 1.0F}}));
  const double at_half = sounding_rms(record(dir, {{dir / "half.wav", 0.5F}}));
  ASSERT_GT(at_one, 0.3);
  EXPECT_NEAR(at_half / at_one, 0.5, 0.5 * 0.02);

  const auto silent = record(dir, {{dir / "half.wav", 0.0F}});
  ASSERT_FALSE(silent.empty());
  EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float s) { return s == 0.0F; }));

  // Two full-scale sounds together saturate at the limits instead of wrapping around.
  const auto mixed = record(dir, {{dir / "full.wav", 1.0F}, {dir / "full.wav", 1.0F}});
  ASSERT_FALSE(mixed.empty());
  EXPECT_TRUE(std::all_of(mixed.begin(), mixed.end(), [](float s) { return s >= -1.0F && s <= 1.0F; }));
  EXPECT_GT(std::count(mixed.begin(), mixed.end(), 1.0F), 100);
  EXPECT_GT(std::count(mixed.begin(), mixed.end(), -1.0F), 100);
  // A sum that wrapped around would jump from one limit to the other; a gap of silence left by a
  // starved decoder drops by at most one.
  float largest_step = 0.0F;
  for (std::size_t i = 2; i < mixed.size(); ++i) largest_step = std::max(largest_step, std::abs(mixed[i] - mixed[i - 2]));
  EXPECT_LT(largest_step, 1.5F);

  // A float file may hold any bit pattern. What is no finite number plays as silence: the mix stays
  // within the limits, the other sound plays on, and volume 0 is still silent.
  const auto odd = dir / "odd.wav";
  write_float_wav(odd, 14'400, [](long frame) {
    switch (frame % 4) {
      case 0: return std::numeric_limits<float>::quiet_NaN();
      case 1: return std::numeric_limits<float>::infinity();
      case 2: return -std::numeric_limits<float>::infinity();
      default: return 0.5F;
    }
  });
  const auto beside = record(dir, {{odd, 1.0F}, {dir / "half.wav", 1.0F}});
  ASSERT_FALSE(beside.empty());
  EXPECT_TRUE(std::all_of(beside.begin(), beside.end(), [](float s) { return s >= -1.0F && s <= 1.0F; }));
  EXPECT_GT(sounding_rms(beside), 0.3);
  const auto muted = record(dir, {{odd, 0.0F}});
  ASSERT_FALSE(muted.empty());
  EXPECT_TRUE(std::all_of(muted.begin(), muted.end(), [](float s) { return s == 0.0F; }));
}

}  // namespace
}  // namespace korvel::platform::audio
