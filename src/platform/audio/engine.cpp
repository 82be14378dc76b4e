/*
 * Turns queued commands into opened sound files, players and device streams. A play registers its
 * sound under a new id; a stop, the end of the sound or the loss of its device removes that entry,
 * and whichever comes first also releases the player. Callbacks given to the facility only queue
 * commands or log, so streams_ and players_ change on the engine's own thread. The loop runs
 * maintain after handled commands and time-outs to close idle streams.
 */
#include "platform/audio/engine.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <pthread.h>

#include "domain/debug_text.hpp"
#include "support/log/log.hpp"

namespace korvel::platform::audio {
namespace {

constexpr const char* kEngineLog = "desktop_lib::adapters::audio::engine";
constexpr auto kIdleLimit = std::chrono::seconds(10);
constexpr auto kMaintenanceInterval = std::chrono::seconds(1);

domain::DomainError failure(std::string message) { return domain::DomainError::infrastructure(std::move(message)); }

// A gain that is not a number would turn the whole mix into noise or silence for every sound on the
// stream; such a value is brought into the volume's range instead.
float usable_gain(float volume) { return std::isfinite(volume) ? volume : domain::clamp_volume(volume); }

}  // namespace

domain::DomainError sound_open_error(const std::string& path, const OpenFailure& failed) {
  if (failed.kind == OpenFailure::Kind::CannotOpen) {
    return failure(fmt::format("Cannot open sound file '{}': {}", path, failed.text));
  }
  return failure(fmt::format("Unsupported audio format in '{}': {}", path, failed.text));
}

std::string device_diagnostic(const domain::AudioDevice& device) {
  return device.name ? fmt::format("Named({})", domain::debug_quoted(*device.name)) : std::string("Default");
}

CommandQueue::CommandQueue() : state_(std::make_shared<State>()) {}

bool CommandQueue::send(EngineCommand command) const {
  {
    std::lock_guard lock(state_->mutex);
    // A refused command is destroyed with the parameter, and its reply sender goes with it.
    if (state_->closed) return false;
    state_->commands.push_back(std::move(command));
  }
  // Notified after the lock is released, so the woken thread does not run straight into a held
  // mutex.
  state_->ready.notify_one();
  return true;
}

std::optional<EngineCommand> CommandQueue::receive(std::optional<std::chrono::steady_clock::duration> limit) const {
  std::unique_lock lock(state_->mutex);
  // Testing the deque covers spurious wake-ups and commands sent before the wait began. Closing
  // does not end a wait, so the receiving side must close the queue itself, after its last
  // receive, as run_audio_engine does.
  const auto has_command = [this] { return !state_->commands.empty(); };
  if (limit) {
    if (!state_->ready.wait_for(lock, *limit, has_command)) return std::nullopt;
  } else {
    state_->ready.wait(lock, has_command);
  }
  EngineCommand command = std::move(state_->commands.front());
  state_->commands.pop_front();
  return command;
}

void CommandQueue::close() const {
  std::deque<EngineCommand> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    dropped.swap(state_->commands);
  }
  // The reply senders go out of scope here, outside the lock, which tells their askers.
}

AudioEngine::AudioEngine(std::shared_ptr<AudioFacility> facility, std::shared_ptr<PlayingSounds> playing,
                         CommandQueue queue, EngineClock clock)
    : facility_(std::move(facility)), playing_(std::move(playing)), queue_(std::move(queue)), clock_(std::move(clock)) {
  // A supplied clock decides only when streams count as idle long enough; the time-outs in receive
  // run on the real steady clock.
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

AudioEngine::~AudioEngine() {
  // Players before their streams: a player belongs to its stream's mixer.
  players_.clear();
  streams_.clear();
}

bool AudioEngine::handle(EngineCommand command) {
  if (auto* play_command = std::get_if<PlayCommand>(&command)) {
    play_command->reply.send(play(play_command->request));
  } else if (auto* stop_command = std::get_if<StopCommand>(&command)) {
    stop(stop_command->scope);
    // The streams' idleness is brought up to date before the answer, so that whoever has the answer
    // knows that a stream idle long enough by the engine's clock is closed.
    maintain();
    stop_command->reply.send(std::monostate{});
  } else if (auto* finished_command = std::get_if<FinishedCommand>(&command)) {
    finished(finished_command->id);
  } else if (auto* lost = std::get_if<DeviceLostCommand>(&command)) {
    device_lost(lost->device, lost->generation);
  } else {
    // Only ShutdownCommand is left at this point.
    return false;
  }
  return true;
}

PlayAnswer AudioEngine::play(const domain::SoundSpec& request) {
  // The file is opened first, so a bad file does not open a device. The sound is registered only
  // after both steps succeed, so a failed play leaves no entry behind.
  auto sound = facility_->open_sound(request.path);
  if (!sound) return std::unexpected(sound_open_error(request.path, sound.error()));
  auto stream = stream_for(request.device);
  if (!stream) return std::unexpected(std::move(stream.error()));

  auto player = (*stream)->stream->create_player();
  player->set_volume(usable_gain(request.volume.value));

  auto done = support::async::make_oneshot<std::monostate>();
  std::uint64_t id = 0;
  {
    std::lock_guard lock(playing_->mutex);
    // Ids come from a counter under the registry's mutex and only grow, which makes the map's
    // order the order of starting.
    id = playing_->next_id++;
    playing_->sounds.emplace(id, PlayingSound{request.tag, request.device, std::move(done.sender)});
  }
  player->append(std::move(*sound));
  // The marker follows the sound and only queues a command. Even if it fires at once,
  // FinishedCommand is handled after play has returned, when players_ already holds the id.
  player->append_marker([queue = queue_, id] { queue.send(FinishedCommand{id}); });
  players_.emplace(id, std::move(player));
  // The receiver is a member of done, which a return statement would not move by itself.
  return std::move(done.receiver);
}

std::expected<AudioEngine::DeviceStream*, domain::DomainError> AudioEngine::stream_for(
    const domain::AudioDevice& device) {
  if (auto found = streams_.find(device); found != streams_.end()) return &found->second;

  // Taken before opening because the error callback has to carry it. A failed open uses up a
  // number, which does no harm since generations are only compared for equality.
  const std::uint64_t generation = next_generation_++;
  std::expected<DeviceRef, std::string> chosen;
  // The default device is looked up only when its stream is opened. It has its own key, so a sound
  // on the default and one on a device named explicitly use separate streams, even if both reach
  // the same output.
  if (!device.name) {
    chosen = facility_->default_output_device();
  } else {
    auto devices = facility_->output_devices();
    if (!devices) return std::unexpected(failure(fmt::format("Cannot enumerate audio devices: {}", devices.error())));
    // Unreadable names never match but still count in the index: with none, A, B, a request for B
    // gives index 2.
    const auto match = std::find_if(devices->begin(), devices->end(),
                                    [&](const auto& name) { return name && *name == *device.name; });
    if (match == devices->end()) {
      return std::unexpected(failure(fmt::format("Audio output device '{}' not found", *device.name)));
    }
    chosen = DeviceRef{static_cast<std::size_t>(match - devices->begin()), **match};
  }
  // The callback holds copies of the queue handle, device and generation instead of this. A report
  // that arrives after the queue has closed is refused by send.
  std::expected<std::unique_ptr<OutputStream>, std::string> opened =
      chosen ? facility_->open_stream(*chosen,
                                      [queue = queue_, device, generation](StreamError error) {
                                        if (error.device_lost) {
                                          queue.send(DeviceLostCommand{device, generation});
                                          return;
                                        }
                                        KLOG(warn, kEngineLog, "Audio stream error",
                                             {{"device", device_diagnostic(device)}, {"error", error.text}});
                                      })
             : std::unexpected(chosen.error());
  if (!opened) {
    return std::unexpected(
        failure(fmt::format("Cannot open audio device {}: {}", device_diagnostic(device), opened.error())));
  }
  auto inserted = streams_.emplace(device, DeviceStream{std::move(*opened), std::nullopt, generation});
  // Map nodes do not move, so this pointer stays valid until the stream's entry is erased.
  return &inserted.first->second;
}

void AudioEngine::stop(const domain::SoundScope& scope) {
  // The map is ordered by id, so the ids come in the order the sounds were started.
  std::vector<std::uint64_t> ids;
  {
    std::lock_guard lock(playing_->mutex);
    for (auto it = playing_->sounds.begin(); it != playing_->sounds.end();) {
      if (scope.is_all() || it->second.tag == scope.tag) {
        ids.push_back(it->first);
        it = playing_->sounds.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Players are released after the registry lock is gone, so their teardown does not hold up a
  // caller of is_playing.
  release_players(ids);
}

void AudioEngine::finished(std::uint64_t id) {
  bool removed = false;
  {
    std::lock_guard lock(playing_->mutex);
    // The entry may already be gone. If a stop for sound 4 is queued ahead of its FinishedCommand,
    // the stop erases 4 and this call then finds nothing to do.
    removed = playing_->sounds.erase(id) > 0;
  }
  if (removed) release_players({id});
}

void AudioEngine::device_lost(const domain::AudioDevice& device, std::uint64_t generation) {
  const auto found = streams_.find(device);
  // Ignores late reports about a stream that was since replaced. If the stream of generation 0 was
  // closed and the device reopened as 1, a report carrying 0 must not stop the new sounds.
  if (found == streams_.end() || found->second.generation != generation) return;
  KLOG(warn, kEngineLog, "Audio output device lost, stopping its sounds", {{"device", device_diagnostic(device)}});

  std::vector<std::uint64_t> ids;
  {
    std::lock_guard lock(playing_->mutex);
    for (auto it = playing_->sounds.begin(); it != playing_->sounds.end();) {
      if (it->second.device == device) {
        ids.push_back(it->first);
        it = playing_->sounds.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The players belong to the lost stream's mixer: release them before the stream.
  release_players(ids);
  // The iterator is still valid here, since releasing players does not touch streams_.
  streams_.erase(found);
}

void AudioEngine::release_players(const std::vector<std::uint64_t>& ids) {
  for (const auto id : ids) players_.erase(id);
}

void AudioEngine::maintain() {
  const auto now = clock_();
  std::lock_guard lock(playing_->mutex);
  for (auto it = streams_.begin(); it != streams_.end();) {
    const bool in_use = std::any_of(playing_->sounds.begin(), playing_->sounds.end(),
                                    [&](const auto& entry) { return entry.second.device == it->first; });
    if (in_use) {
      // A sound on the stream cancels the idle count, so the next quiet spell starts from zero.
      it->second.idle_since.reset();
    } else {
      if (!it->second.idle_since) it->second.idle_since = now;
      // The count starts at the first pass that finds the stream unused. With idle_since at 100 s,
      // a pass at 109.5 s keeps the stream and one at 110.5 s closes it.
      if (now - *it->second.idle_since >= kIdleLimit) {
        // No player can be left on this stream, because sounds leave the registry together with
        // their players before maintain runs.
        it = streams_.erase(it);
        continue;
      }
    }
    ++it;
  }
}

void run_audio_engine(AudioEngine engine) {
  // The handle is copied before the engine is moved from, as it is needed for the close at the
  // end.
  const CommandQueue queue = engine.queue();
  try {
    // The engine's state goes at the end of this block, before the queue refuses commands: whoever
    // learns that the engine has ended finds every player and stream released.
    AudioEngine running = std::move(engine);
    for (;;) {
      std::optional<std::chrono::steady_clock::duration> limit;
      if (running.has_streams()) limit = kMaintenanceInterval;
      auto command = queue.receive(limit);
      if (!command) {
        running.maintain();
        continue;
      }
      if (!running.handle(std::move(*command))) break;
      running.maintain();
    }
  } catch (const std::exception& error) {
    // One exception ends the engine for good. Unwinding has already destroyed running, and the
    // close below makes later plays answer that the engine is not running.
    KLOG(error, kEngineLog, "Audio engine failed", {{"error", error.what()}});
  }
  queue.close();
}

std::expected<CommandQueue, std::string> start_audio_engine(std::shared_ptr<AudioFacility> facility,
                                                           std::shared_ptr<PlayingSounds> playing,
                                                           EngineClock clock) {
  CommandQueue queue;
  try {
    // The thread owns the engine and, through it, shares of the facility and the registry, so it
    // can be detached without relying on the caller's objects.
    std::thread thread(
        [engine = AudioEngine(std::move(facility), std::move(playing), queue, std::move(clock))]() mutable {
          // Linux limits thread names to 15 characters and rejects longer ones; this one has 12.
          pthread_setname_np(pthread_self(), "korvel-audio");
          run_audio_engine(std::move(engine));
        });
    thread.detach();
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
  return queue;
}

}  // namespace korvel::platform::audio
