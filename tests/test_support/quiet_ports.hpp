#pragma once
// Ports of the outside world that a live deck needs wired but never exercises: a selection kept in
// memory, an audio output that plays nothing, a keyboard whose keys go nowhere, usage that is never
// counted. Header-only, so that the benchmarks can use them as well as the tests.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "domain/ports/audio_player.hpp"
#include "domain/ports/keyboard_port.hpp"
#include "domain/ports/selection_port.hpp"
#include "domain/ports/usage_port.hpp"

namespace korvel::test_support {

class MemorySelection final : public domain::SelectionPort {
 public:
  explicit MemorySelection(domain::Selection first) : stored_(first) {}
  domain::Selection load() override {
    std::lock_guard lock(mutex_);
    return stored_;
  }
  boost::asio::awaitable<domain::Result<void>> save(domain::Selection selection) override {
    std::lock_guard lock(mutex_);
    stored_ = selection;
    co_return domain::Result<void>{};
  }

 private:
  std::mutex mutex_;
  domain::Selection stored_;
};

class SilentAudio final : public domain::AudioPlayer {
 public:
  boost::asio::awaitable<domain::Result<std::shared_ptr<domain::PlaybackHandle>>> play(domain::SoundSpec) override {
    co_return std::unexpected(domain::DomainError::infrastructure(std::string("no audio here")));
  }
  boost::asio::awaitable<void> stop(domain::SoundScope) override { co_return; }
  boost::asio::awaitable<bool> is_playing(std::optional<domain::SoundTag>) override { co_return false; }
};

class NoKeyboard final : public domain::KeyboardPort {
 public:
  bool supports(std::uint8_t) override { return false; }
  bool has_permission() override { return false; }
  void request_permission() override {}
  boost::asio::awaitable<domain::Result<void>> press(std::uint8_t) override { co_return domain::Result<void>{}; }
  boost::asio::awaitable<domain::Result<void>> release(std::uint8_t) override { co_return domain::Result<void>{}; }
};

class NoUsage final : public domain::UsagePort {
 public:
  void record(domain::UsageEvent) override {}
};

}  // namespace korvel::test_support
