#pragma once
// A recording stand-in for the sound output and decoders: every file opens (unless told otherwise),
// devices are a list the test sets, and streams and players are kept for the test to inspect and to
// drive (a player reaching its end, a stream reporting an error).

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/facility.hpp"
#include "platform/audio/ffmpeg_sound.hpp"

namespace korvel::platform::audio::testing {

struct FakePlayerRecord {
  float volume = 1.0F;
  int sounds = 0;
  std::vector<std::function<void()>> markers;
  bool released = false;
};

struct FakeStreamRecord {
  DeviceRef device;
  AudioFacility::ErrorCallback on_error;
  bool closed = false;
  std::vector<std::shared_ptr<FakePlayerRecord>> players;
};

class FakeFacility final : public AudioFacility {
 public:
  // What the fake answers; set before the engine asks.
  std::map<std::string, OpenFailure> bad_files;
  std::vector<std::expected<std::string, std::string>> devices{std::string("Speakers"), std::string("Headphones")};
  std::optional<std::string> enumerate_error;
  std::optional<std::string> default_error;
  std::optional<std::string> stream_error;
  // Whether files are opened and decoded for real, with FFmpeg.
  bool real_files = false;
  // Runs on the engine's thread when a player is released, before it is marked so.
  std::function<void()> on_release;

  std::expected<std::unique_ptr<SoundSource>, OpenFailure> open_sound(const std::string& path) override {
    if (real_files) return open_sound_file(path);
    std::lock_guard lock(mutex_);
    if (auto bad = bad_files.find(path); bad != bad_files.end()) return std::unexpected(bad->second);
    return std::make_unique<Silence>();
  }

  std::expected<std::vector<std::expected<std::string, std::string>>, std::string> output_devices() override {
    std::lock_guard lock(mutex_);
    if (enumerate_error) return std::unexpected(*enumerate_error);
    return devices;
  }

  std::expected<DeviceRef, std::string> default_output_device() override {
    std::lock_guard lock(mutex_);
    if (default_error) return std::unexpected(*default_error);
    return DeviceRef{};
  }

  std::expected<std::unique_ptr<OutputStream>, std::string> open_stream(const DeviceRef& device,
                                                                       ErrorCallback on_error) override {
    std::lock_guard lock(mutex_);
    if (stream_error) return std::unexpected(*stream_error);
    auto record = std::make_shared<FakeStreamRecord>(FakeStreamRecord{device, std::move(on_error), false, {}});
    streams_.push_back(record);
    return std::make_unique<Stream>(this, record);
  }

  // Copies of the records, in the order the streams were opened.
  std::vector<FakeStreamRecord> streams() const {
    std::lock_guard lock(mutex_);
    std::vector<FakeStreamRecord> copies;
    for (const auto& stream : streams_) copies.push_back(*stream);
    return copies;
  }
  std::size_t open_streams() const {
    std::lock_guard lock(mutex_);
    std::size_t open = 0;
    for (const auto& stream : streams_) open += stream->closed ? 0 : 1;
    return open;
  }
  // Every player in the order they were created, over all streams.
  std::vector<std::shared_ptr<FakePlayerRecord>> players() const {
    std::lock_guard lock(mutex_);
    return players_;
  }

  // Playback reaches the end of player `index`: its markers run, here on the caller's thread.
  void reach_end(std::size_t index) {
    std::vector<std::function<void()>> markers;
    {
      std::lock_guard lock(mutex_);
      markers = players_.at(index)->markers;
    }
    for (auto& marker : markers) marker();
  }

  // Stream `index` reports an error, on the caller's thread.
  void report(std::size_t index, StreamError error) {
    AudioFacility::ErrorCallback callback;
    {
      std::lock_guard lock(mutex_);
      callback = streams_.at(index)->on_error;
    }
    callback(std::move(error));
  }

 private:
  class Silence final : public SoundSource {
   public:
    void set_output(int, int) override {}
    std::size_t read(std::span<float>) override { return 0; }
  };

  class FakePlayer final : public Player {
   public:
    FakePlayer(FakeFacility* owner, std::shared_ptr<FakePlayerRecord> record)
        : owner_(owner), record_(std::move(record)) {}
    ~FakePlayer() override {
      if (owner_->on_release) owner_->on_release();
      std::lock_guard lock(owner_->mutex_);
      record_->released = true;
    }
    void set_volume(float volume) override {
      std::lock_guard lock(owner_->mutex_);
      record_->volume = volume;
    }
    void append(std::unique_ptr<SoundSource>) override {
      std::lock_guard lock(owner_->mutex_);
      ++record_->sounds;
    }
    void append_marker(std::function<void()> marker) override {
      std::lock_guard lock(owner_->mutex_);
      record_->markers.push_back(std::move(marker));
    }

   private:
    FakeFacility* owner_;
    std::shared_ptr<FakePlayerRecord> record_;
  };

  class Stream final : public OutputStream {
   public:
    Stream(FakeFacility* owner, std::shared_ptr<FakeStreamRecord> record) : owner_(owner), record_(std::move(record)) {}
    ~Stream() override {
      std::lock_guard lock(owner_->mutex_);
      record_->closed = true;
    }
    std::unique_ptr<Player> create_player() override {
      auto record = std::make_shared<FakePlayerRecord>();
      {
        std::lock_guard lock(owner_->mutex_);
        record_->players.push_back(record);
        owner_->players_.push_back(record);
      }
      return std::make_unique<FakePlayer>(owner_, record);
    }

   private:
    FakeFacility* owner_;
    std::shared_ptr<FakeStreamRecord> record_;
  };

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeStreamRecord>> streams_;
  std::vector<std::shared_ptr<FakePlayerRecord>> players_;
};

}  // namespace korvel::platform::audio::testing
