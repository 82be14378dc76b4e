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
inline constexpr std::size_t repeat_keys = 4096;

class RepeatLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `max_keys` bounds the memory: past it, keys whose window has passed are forgotten, and when
  // none has, an event of a new key is written without being tracked.
  explicit RepeatLimiter(std::chrono::steady_clock::duration window = repeat_window,
                         std::size_t max_keys = repeat_keys, Clock clock = {});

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
// The same, keyed by `kind` instead of the message: for an error whose text the peer chooses (a
// reader's error names the line and column), so that varying it does not pass the limit.
void emit_limited_as(std::string_view source, std::string_view kind, Level level, std::string_view target,
                     std::string_view message, std::initializer_list<Field> fields = {});

// For tests: while this lives, the process-wide limiter starts afresh on `clock`; once it is gone,
// afresh on the steady clock again.
class ScopedLimiterClock {
 public:
  explicit ScopedLimiterClock(RepeatLimiter::Clock clock);
  ~ScopedLimiterClock();
  ScopedLimiterClock(const ScopedLimiterClock&) = delete;
  ScopedLimiterClock& operator=(const ScopedLimiterClock&) = delete;
};

}  // namespace korvel::support::log

// KLOG_LIMITED(peer.address, warn, "server::http", "Connection refused", {{"peer", peer}})
#define KLOG_LIMITED(source, level, target, message, ...)                                              \
  do {                                                                                                \
    if (::korvel::support::log::enabled(::korvel::support::log::Level::level, (target))) {           \
      ::korvel::support::log::emit_limited((source), ::korvel::support::log::Level::level, (target), \
                                           (message)__VA_OPT__(, ) __VA_ARGS__);                      \
    }                                                                                                 \
  } while (false)

// KLOG_LIMITED_AS(peer.address, "Failed to handle message", error, "server::socket::connection",
//                 "Failed to handle message: " + text, {{"peer", peer}})
#define KLOG_LIMITED_AS(source, kind, level, target, message, ...)                                        \
  do {                                                                                                   \
    if (::korvel::support::log::enabled(::korvel::support::log::Level::level, (target))) {              \
      ::korvel::support::log::emit_limited_as((source), (kind), ::korvel::support::log::Level::level,     \
                                              (target), (message)__VA_OPT__(, ) __VA_ARGS__);              \
    }                                                                                                    \
  } while (false)
