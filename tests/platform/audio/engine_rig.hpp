#pragma once
// The audio engine on its own thread over a given facility, with the sound port in front of it and a
// clock that the test moves by hand.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/adapter.hpp"
#include "platform/audio/engine.hpp"
#include "test_support/async_run.hpp"

namespace korvel::platform::audio::testing {

using Handle = std::shared_ptr<domain::PlaybackHandle>;

inline domain::AudioDevice named(std::string name) { return domain::AudioDevice{std::move(name)}; }

struct EngineRig {
  std::shared_ptr<std::atomic<std::int64_t>> now_ms = std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<PlayingSounds> playing = std::make_shared<PlayingSounds>();
  CommandQueue queue;
  std::shared_ptr<AudioAdapter> adapter;

  explicit EngineRig(std::shared_ptr<AudioFacility> facility) {
    auto started = start_audio_engine(std::move(facility), playing, [ms = now_ms] {
      return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms->load()));
    });
    queue = *started;
    adapter = std::make_shared<AudioAdapter>(queue, playing);
  }

  domain::Result<Handle> play(std::optional<std::string> tag = {}, domain::AudioDevice device = {},
                              float volume = 1.0F, std::string path = "sound.wav") {
    std::optional<domain::SoundTag> sound_tag;
    if (tag) sound_tag = domain::SoundTag{*tag};
    return test_support::run_async(
        adapter->play(domain::SoundSpec{std::move(path), sound_tag, domain::Volume{volume}, std::move(device)}));
  }
  domain::Result<Handle> play_file(std::string path, float volume = 1.0F) {
    return play({}, {}, volume, std::move(path));
  }
  void stop(std::optional<std::string> tag) {
    domain::SoundScope scope;
    if (tag) scope.tag = domain::SoundTag{*tag};
    test_support::run_async(adapter->stop(scope));
  }
  bool is_playing(std::optional<std::string> tag = {}) {
    std::optional<domain::SoundTag> sound_tag;
    if (tag) sound_tag = domain::SoundTag{*tag};
    return test_support::run_async(adapter->is_playing(sound_tag));
  }
  // The engine answers commands in order, so once this stop is answered everything sent before it
  // was handled, and a maintenance pass ran on the clock as it then stood.
  void sync() { stop("no sound carries this tag"); }
  void advance(std::chrono::milliseconds by) {
    *now_ms += by.count();
    sync();
  }
  // Ends the engine and returns once its state, streams and players included, is gone.
  void shut_down() {
    queue.send(ShutdownCommand{});
    // Answered only once the engine has closed its queue, which it does after dropping its state.
    (void)play();
  }
};

}  // namespace korvel::platform::audio::testing
