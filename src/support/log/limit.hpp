#pragma once
// Repeated events kept from flooding the log: a peer that sends the same bad request a thousand
// times a second must not bury everything else. Events with the same key (the peer and the message)
// are written at most once per window; the ones dropped meanwhile are counted, and the next one
// written carries that count in its field "suppressed".

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "support/log/log.hpp"

namespace korvel::support::log {

inline constexpr std::chrono::seconds repeat_window{1};

class RepeatLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `max_keys` bounds the memory: past it, keys whose window has passed are forgotten, and when
  // none has, an event of a new key is written without being tracked.
  explicit RepeatLimiter(std::chrono::steady_clock::duration window = repeat_window,
                         std::size_t max_keys = 4096, Clock clock = {});

  // Nothing when the event is to be dropped; otherwise how many of this key were dropped since the
  // last one written.
  std::optional<std::uint64_t> admit(const std::string& key);

 private:
  struct Entry {
    std::chrono::steady_clock::time_point written;
    std::uint64_t dropped = 0;
  };

  std::chrono::steady_clock::duration window_;
  std::size_t max_keys_;
  Clock clock_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

// Writes the event through the process-wide limiter, keyed by `source` (the peer), the target and
// the message.
void emit_limited(std::string_view source, Level level, std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {});

}  // namespace korvel::support::log

// KLOG_LIMITED(peer.address, warn, "server::http", "Connection refused", {{"peer", peer}})
#define KLOG_LIMITED(source, level, target, message, ...)                                              \
  do {                                                                                                \
    if (::korvel::support::log::enabled(::korvel::support::log::Level::level, (target))) {           \
      ::korvel::support::log::emit_limited((source), ::korvel::support::log::Level::level, (target), \
                                           (message)__VA_OPT__(, ) __VA_ARGS__);                      \
    }                                                                                                 \
  } while (false)
