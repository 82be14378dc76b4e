#pragma once
// The audio engine: one thread ("korvel-audio") that alone owns the output streams, the players and the
// stream generations, driven by commands on an unbounded queue. It keeps at most one stream per
// device, shared by all sounds on it, and closes a stream after ten seconds without sounds. The
// registry of playing sounds is shared with the adapter, which reads it for its is-playing answers.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "platform/audio/facility.hpp"
#include "domain/domain_error.hpp"
#include "domain/sound.hpp"
#include "support/async/oneshot.hpp"

namespace korvel::platform::audio {

// Why a sound file did not open, as a play answers it: "Cannot open sound file '<path>': ..." or
// "Unsupported audio format in '<path>': ...".
domain::DomainError sound_open_error(const std::string& path, const OpenFailure& failed);

// "Default", or "Named(\"name\")".
std::string device_diagnostic(const domain::AudioDevice& device);

// The completion of one sound: its sender is released when the sound's registration ends.
using Completion = support::async::OneShotReceiver<std::monostate>;
using PlayAnswer = std::expected<Completion, domain::DomainError>;

struct PlayCommand {
  domain::SoundSpec request;
  support::async::OneShotSender<PlayAnswer> reply;
};
struct StopCommand {
  domain::SoundScope scope;
  support::async::OneShotSender<std::monostate> reply;
};
struct FinishedCommand {
  std::uint64_t id;
};
struct DeviceLostCommand {
  domain::AudioDevice device;
  std::uint64_t generation;
};
struct ShutdownCommand {};

using EngineCommand = std::variant<PlayCommand, StopCommand, FinishedCommand, DeviceLostCommand, ShutdownCommand>;

// The engine's unbounded queue. Sending never waits and fails once the engine has ended; copies are
// handles to the same queue.
class CommandQueue {
 public:
  CommandQueue();
  bool send(EngineCommand command) const;
  // The next command; none when `limit` passed first (no limit: waits as long as it takes).
  std::optional<EngineCommand> receive(std::optional<std::chrono::steady_clock::duration> limit) const;
  // Refuses further commands and drops those still waiting, with their reply senders.
  void close() const;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<EngineCommand> commands;
    bool closed = false;
  };
  std::shared_ptr<State> state_;
};

struct PlayingSound {
  std::optional<domain::SoundTag> tag;
  domain::AudioDevice device;
  support::async::OneShotSender<std::monostate> done;
};

// The sounds that count as playing: a sound is registered from its start until it ended, was stopped
// or lost its device. Removing an entry releases its `done` and so wakes whoever awaits the sound.
struct PlayingSounds {
  std::mutex mutex;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, PlayingSound> sounds;
};

using EngineClock = std::function<std::chrono::steady_clock::time_point()>;

class AudioEngine {
 public:
  AudioEngine(std::shared_ptr<AudioFacility> facility, std::shared_ptr<PlayingSounds> playing, CommandQueue queue,
              EngineClock clock);
  AudioEngine(AudioEngine&&) = default;
  ~AudioEngine();

  // Handles one command; false for the shutdown, after which the engine handles nothing more.
  bool handle(EngineCommand command);
  // Closes the streams that have had no registered sound for ten seconds.
  void maintain();
  bool has_streams() const { return !streams_.empty(); }
  const CommandQueue& queue() const { return queue_; }

 private:
  struct DeviceStream {
    std::unique_ptr<OutputStream> stream;
    std::optional<std::chrono::steady_clock::time_point> idle_since;
    std::uint64_t generation;
  };

  PlayAnswer play(const domain::SoundSpec& request);
  std::expected<DeviceStream*, domain::DomainError> stream_for(const domain::AudioDevice& device);
  void stop(const domain::SoundScope& scope);
  void finished(std::uint64_t id);
  void device_lost(const domain::AudioDevice& device, std::uint64_t generation);
  void release_players(const std::vector<std::uint64_t>& ids);

  std::shared_ptr<AudioFacility> facility_;
  std::shared_ptr<PlayingSounds> playing_;
  CommandQueue queue_;
  EngineClock clock_;
  struct DeviceOrder {
    bool operator()(const domain::AudioDevice& a, const domain::AudioDevice& b) const { return a.name < b.name; }
  };

  std::map<domain::AudioDevice, DeviceStream, DeviceOrder> streams_;
  std::map<std::uint64_t, std::unique_ptr<Player>> players_;
  std::uint64_t next_generation_ = 0;
};

// Handles commands until the shutdown: waits without a limit while no stream is open and at most a
// second while one is, running the maintenance after every command and every time-out. On return the
// queue is closed and every player and stream released.
void run_audio_engine(AudioEngine engine);

// Starts the engine thread, detached; the queue to feed it, or the system's error.
std::expected<CommandQueue, std::string> start_audio_engine(std::shared_ptr<AudioFacility> facility,
                                                           std::shared_ptr<PlayingSounds> playing,
                                                           EngineClock clock = {});

}  // namespace korvel::platform::audio
