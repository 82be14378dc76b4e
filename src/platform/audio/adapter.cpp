/*
 * Turns calls on the sound port into commands for the engine thread and awaits their answers on
 * one-shot channels. The queue carries play and stop to the engine, while the PlayingSounds
 * registry is shared with it and read under its mutex. A play that succeeds returns a handle
 * around the sound's completion receiver. When the engine has ended, play reports an error and
 * stop simply returns.
 */
#include "platform/audio/adapter.hpp"

#include <algorithm>
#include <utility>

#include "platform/audio/system_facility.hpp"
#include "support/log/log.hpp"

namespace korvel::platform::audio {
namespace {

constexpr const char* kAdapterLog = "desktop_lib::adapters::audio";

}  // namespace

domain::DomainError engine_not_running() {
  return domain::DomainError::infrastructure(std::string("The audio engine is not running"));
}

boost::asio::awaitable<void> SoundCompletion::finished() { co_await receiver_.receive(); }

std::expected<std::shared_ptr<AudioAdapter>, std::string> AudioAdapter::create(std::shared_ptr<AudioFacility> facility,
                                                                              EngineClock clock) {
  // The engine and the adapter must hold the same registry, or is_playing would not see the sounds
  // that the engine registers.
  auto playing = std::make_shared<PlayingSounds>();
  auto queue = start_audio_engine(std::move(facility), playing, std::move(clock));
  if (!queue) return std::unexpected(std::move(queue.error()));
  return std::make_shared<AudioAdapter>(std::move(*queue), std::move(playing));
}

AudioAdapter::AudioAdapter(CommandQueue queue, std::shared_ptr<PlayingSounds> playing)
    : queue_(std::move(queue)), playing_(std::move(playing)) {}

// Only queues the shutdown and does not wait for the thread; commands sent earlier are still
// handled first. A refused send means that the engine has already ended.
AudioAdapter::~AudioAdapter() { queue_.send(ShutdownCommand{}); }

boost::asio::awaitable<domain::Result<std::shared_ptr<domain::PlaybackHandle>>> AudioAdapter::play(
    domain::SoundSpec sound) {
  auto answer = support::async::make_oneshot<PlayAnswer>();
  PlayCommand command{std::move(sound), std::move(answer.sender)};
  if (!queue_.send(std::move(command))) co_return std::unexpected(engine_not_running());
  std::optional<PlayAnswer> received = co_await answer.receiver.receive();
  // The queue took the command, but the engine ended before answering: closing the queue drops the
  // reply sender, and the wait ends without a value.
  if (!received) co_return std::unexpected(engine_not_running());
  if (!*received) {
    KLOG(warn, kAdapterLog, "Sound playback failed, skipping", {{"error", received->error().to_string()}});
    co_return std::unexpected(std::move(received->error()));
  }
  std::shared_ptr<domain::PlaybackHandle> handle = std::make_shared<SoundCompletion>(std::move(**received));
  co_return handle;
}

boost::asio::awaitable<void> AudioAdapter::stop(domain::SoundScope scope) {
  auto answer = support::async::make_oneshot<std::monostate>();
  StopCommand command{std::move(scope), std::move(answer.sender)};
  if (!queue_.send(std::move(command))) co_return;
  // The result is ignored because an answer and a dropped sender both end the wait.
  co_await answer.receiver.receive();
}

boost::asio::awaitable<bool> AudioAdapter::is_playing(std::optional<domain::SoundTag> tag) {
  bool playing = false;
  {
    std::lock_guard lock(playing_->mutex);
    // With a tag, only sounds carrying that tag count; without one, any entry does. If a single
    // untagged sound is registered, asking for a tag gives false and asking without one gives
    // true.
    playing = tag ? std::any_of(playing_->sounds.begin(), playing_->sounds.end(),
                                [&](const auto& entry) { return entry.second.tag == tag; })
                  : !playing_->sounds.empty();
  }
  co_return playing;
}

std::expected<std::shared_ptr<domain::AudioPlayer>, std::string> make_audio_adapter() {
  auto adapter = AudioAdapter::create(make_system_audio_facility());
  if (!adapter) return std::unexpected(std::move(adapter.error()));
  return std::shared_ptr<domain::AudioPlayer>(std::move(*adapter));
}

}  // namespace korvel::platform::audio
