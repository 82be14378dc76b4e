// Decode-and-start latency of a sound: from the call of `play` until the device callback first mixes
// frames of that sound, through the real adapter, engine thread, FFmpeg decoding and SDL2 output on
// SDL's dummy driver. Measured cold (no output stream open yet: each play has a fresh engine, whose
// thread is up and waiting before the play is timed) and warm (the stream is open from the sounds
// before), for a 1-second WAV and a 1-second MP3.
//
// The baseline, measured in the same run, is what any start on that driver costs: SDL_OpenAudioDevice
// plus SDL_QueueAudio of the same sound's samples held in memory, until the queued size first drops
// (cold); and the same queueing on a device already open (warm).
//
// The machine may be busy with other work, so the baseline and the sounds take turns: one cold play
// of each in every round, and the warm plays in blocks (the dummy driver opens one device at a time,
// so a warm device cannot stay open across the other's turn). Each side then sees the same load.
//
// The figures are p50 and p99 over the plays; each ratio divides by the matching baseline's. A
// benchmark never fails a build: a target that is missed is printed as its verdict, not returned.
#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/audio/adapter.hpp"
#include "platform/audio/engine.hpp"
#include "platform/audio/fixtures.hpp"
#include "platform/audio/sdl_facility.hpp"
#include "ratio.hpp"
#include "support/log/log.hpp"

namespace {

namespace audio = korvel::platform::audio;
using Clock = std::chrono::steady_clock;

constexpr int kPlays = 200;
constexpr int kWarmBlock = 20;
constexpr auto kGiveUp = std::chrono::seconds(2);

struct Spread {
  double p50_us = 0;
  double p99_us = 0;
  int missed = 0;
};

Spread spread_of(std::vector<double> samples, int missed) {
  Spread spread;
  spread.missed = missed;
  if (samples.empty()) return spread;
  std::sort(samples.begin(), samples.end());
  spread.p50_us = samples[samples.size() / 2];
  spread.p99_us = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  return spread;
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context context;
  auto result = boost::asio::co_spawn(context, std::move(task), boost::asio::use_future);
  context.run();
  return result.get();
}

void run(boost::asio::awaitable<void> task) {
  boost::asio::io_context context;
  auto result = boost::asio::co_spawn(context, std::move(task), boost::asio::use_future);
  context.run();
  result.get();
}

// Waits until `done` holds; false when it did not within the limit.
template <class Predicate>
bool spin_until(Predicate done) {
  const auto limit = Clock::now() + kGiveUp;
  while (!done()) {
    if (Clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

// The time from `play` to the first frames mixed, or none when they never came.
std::optional<double> timed_play(audio::AudioAdapter& adapter, audio::MixProbe& probe, const std::string& path) {
  const auto before = probe.frames.load();
  const auto started = Clock::now();
  auto played = run(adapter.play(korvel::domain::SoundSpec{path, {}, korvel::domain::Volume{1.0F}, {}}));
  if (!played) return std::nullopt;
  if (!spin_until([&] { return probe.frames.load() > before; })) return std::nullopt;
  const double elapsed = micros(Clock::now() - started);
  run(adapter.stop(korvel::domain::SoundScope{}));
  return elapsed;
}

// An engine with its adapter; its end waits until the engine has released its stream, since the
// dummy driver opens one device at a time.
struct Engine {
  audio::CommandQueue queue;
  std::unique_ptr<audio::AudioAdapter> adapter;

  explicit Engine(std::shared_ptr<audio::AudioFacility> facility) {
    auto playing = std::make_shared<audio::PlayingSounds>();
    queue = *audio::start_audio_engine(std::move(facility), playing);
    adapter = std::make_unique<audio::AudioAdapter>(queue, std::move(playing));
    // Answered by the engine thread: it runs and waits for commands before anything is timed.
    run(adapter->stop(korvel::domain::SoundScope{}));
  }
  ~Engine() {
    queue.send(audio::ShutdownCommand{});
    // Answered once the engine has closed its queue, after dropping its streams.
    (void)run(adapter->play(korvel::domain::SoundSpec{}));
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
};

// One cold play: a fresh engine, so the play opens the stream.
std::optional<double> cold_play(const std::shared_ptr<audio::AudioFacility>& facility, audio::MixProbe& probe,
                                const std::string& path) {
  Engine fresh(facility);
  return timed_play(*fresh.adapter, probe, path);
}

// Warm plays on one engine whose stream the first, untimed play opened.
void warm_plays(const std::shared_ptr<audio::AudioFacility>& facility, audio::MixProbe& probe, const std::string& path,
                int count, std::vector<double>& samples, int& missed) {
  Engine kept(facility);
  (void)timed_play(*kept.adapter, probe, path);
  for (int i = 0; i < count; ++i) {
    if (auto elapsed = timed_play(*kept.adapter, probe, path)) {
      samples.push_back(*elapsed);
    } else {
      ++missed;
    }
  }
}

std::vector<float> tone_samples(const audio::testing::Tone& tone) {
  const auto frames = static_cast<std::size_t>(std::lround(tone.seconds * tone.rate));
  std::vector<float> samples(frames * static_cast<std::size_t>(tone.channels));
  for (std::size_t i = 0; i < frames; ++i) {
    const auto value =
        static_cast<float>(tone.amplitude * std::sin(2.0 * std::numbers::pi * tone.hz * static_cast<double>(i) / tone.rate));
    for (int c = 0; c < tone.channels; ++c) samples[i * static_cast<std::size_t>(tone.channels) + static_cast<std::size_t>(c)] = value;
  }
  return samples;
}

SDL_AudioDeviceID open_device() {
  SDL_AudioSpec wanted{};
  wanted.freq = 48'000;
  wanted.channels = 2;
  wanted.format = AUDIO_F32SYS;
  wanted.samples = 1024;
  return SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
}

// Queues the samples and waits until the device has taken some of them.
bool queue_and_wait(SDL_AudioDeviceID device, const std::vector<float>& samples) {
  const auto bytes = static_cast<Uint32>(samples.size() * sizeof(float));
  if (SDL_QueueAudio(device, samples.data(), bytes) != 0) return false;
  SDL_PauseAudioDevice(device, 0);
  return spin_until([&] { return SDL_GetQueuedAudioSize(device) < bytes; });
}

// One cold start of the baseline: open the device, queue, wait, close.
std::optional<double> baseline_cold_play(const std::vector<float>& samples) {
  const auto started = Clock::now();
  const SDL_AudioDeviceID device = open_device();
  const bool ok = device != 0 && queue_and_wait(device, samples);
  const double elapsed = micros(Clock::now() - started);
  if (device != 0) SDL_CloseAudioDevice(device);
  if (!ok) return std::nullopt;
  return elapsed;
}

// Warm starts of the baseline on one device kept open.
void baseline_warm_plays(const std::vector<float>& samples, int count, std::vector<double>& times, int& missed) {
  const SDL_AudioDeviceID device = open_device();
  for (int i = 0; i < count; ++i) {
    const auto started = Clock::now();
    const bool ok = device != 0 && queue_and_wait(device, samples);
    const double elapsed = micros(Clock::now() - started);
    if (ok) {
      times.push_back(elapsed);
    } else {
      ++missed;
    }
    if (device != 0) {
      SDL_PauseAudioDevice(device, 1);
      SDL_ClearQueuedAudio(device);
    }
  }
  if (device != 0) SDL_CloseAudioDevice(device);
}

// The samples of one measured kind and the plays that never started.
struct Series {
  std::vector<double> samples;
  int missed = 0;

  void add(std::optional<double> elapsed) {
    if (elapsed) {
      samples.push_back(*elapsed);
    } else {
      ++missed;
    }
  }
  Spread spread() const { return spread_of(samples, missed); }
};

double ratio(double candidate, double baseline) { return baseline > 0 && candidate > 0 ? candidate / baseline : -1; }

void print(const char* label, const Spread& spread) {
  std::printf("  %-28s p50 %9.1f us   p99 %9.1f us%s\n", label, spread.p50_us, spread.p99_us,
              spread.missed > 0 ? "   (some plays never started)" : "");
}

void print_ratio(const char* label, const Spread& spread, const Spread& baseline) {
  print(label, spread);
  std::printf("  %-28s ratio p50 %.2f   ratio p99 %.2f\n", "", ratio(spread.p50_us, baseline.p50_us),
              ratio(spread.p99_us, baseline.p99_us));
}

}  // namespace

int main() {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  korvel::support::log::set_console_level(korvel::support::log::Level::error);
  const auto folder = std::filesystem::temp_directory_path() / ("korvel-audio-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const audio::testing::Tone tone{.rate = 48'000, .channels = 2, .seconds = 1.0, .hz = 440.0, .amplitude = 0.5};
  const auto wav = (folder / "tone.wav").string();
  const auto mp3 = (folder / "tone.mp3").string();
  audio::testing::write_wav(wav, tone);
  const bool have_mp3 = audio::testing::encode_tone(mp3, "mp3", "libmp3lame", tone);

  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    std::printf("SDL's dummy audio driver is not available: %s\n", SDL_GetError());
    return 0;
  }
  const auto samples = tone_samples(tone);
  auto probe = std::make_shared<audio::MixProbe>();
  auto facility = audio::make_sdl_audio_facility(probe);

  Series baseline_cold_series;
  Series wav_cold_series;
  Series mp3_cold_series;
  for (int i = 0; i < kPlays; ++i) {
    // The baseline goes first in even rounds and last in odd ones, so that neither side always
    // follows the other's work.
    if (i % 2 == 0) baseline_cold_series.add(baseline_cold_play(samples));
    wav_cold_series.add(cold_play(facility, *probe, wav));
    if (have_mp3) mp3_cold_series.add(cold_play(facility, *probe, mp3));
    if (i % 2 == 1) baseline_cold_series.add(baseline_cold_play(samples));
  }
  Series baseline_warm_series;
  Series wav_warm_series;
  Series mp3_warm_series;
  for (int done = 0; done < kPlays; done += kWarmBlock) {
    baseline_warm_plays(samples, kWarmBlock, baseline_warm_series.samples, baseline_warm_series.missed);
    warm_plays(facility, *probe, wav, kWarmBlock, wav_warm_series.samples, wav_warm_series.missed);
    if (have_mp3) warm_plays(facility, *probe, mp3, kWarmBlock, mp3_warm_series.samples, mp3_warm_series.missed);
  }
  const Spread baseline_cold = baseline_cold_series.spread();
  const Spread baseline_warm = baseline_warm_series.spread();
  const Spread wav_cold = wav_cold_series.spread();
  const Spread wav_warm = wav_warm_series.spread();
  const Spread mp3_cold = mp3_cold_series.spread();
  const Spread mp3_warm = mp3_warm_series.spread();

  std::printf("sound start latency, %d plays each, SDL dummy driver, 1 s sounds\n", kPlays);
  std::printf("baseline\n");
  print("open + queue (cold)", baseline_cold);
  print("queue on an open device", baseline_warm);
  std::printf("play until first frames mixed\n");
  print_ratio("WAV cold", wav_cold, baseline_cold);
  print_ratio("WAV warm", wav_warm, baseline_warm);
  if (have_mp3) {
    print_ratio("MP3 cold", mp3_cold, baseline_cold);
    print_ratio("MP3 warm", mp3_warm, baseline_warm);
  } else {
    std::printf("  MP3: no MP3 encoder here, not measured\n");
  }
  korvel::bench::verdict("sound start, WAV cold, p50 ratio", ratio(wav_cold.p50_us, baseline_cold.p50_us),
                         korvel::bench::at_most(2));

  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
