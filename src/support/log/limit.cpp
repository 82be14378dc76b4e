/*
 * Decides per key whether a repeated event may be written, and counts the ones held back. The emit
 * functions build a key, ask the current process-wide limiter and pass an admitted event on to the
 * sinks. That limiter sits behind a mutex-guarded shared_ptr, so a scoped clock can swap it while
 * another thread is still using the old one.
 */
#include "support/log/limit.hpp"

#include <memory>
#include <utility>
#include <vector>

namespace korvel::support::log {

RepeatLimiter::RepeatLimiter(std::chrono::steady_clock::duration window, std::size_t max_keys, Clock clock)
    : window_(window), max_keys_(max_keys), clock_(std::move(clock)) {
  // Calling an empty std::function throws, so a missing clock is replaced before admit can use it.
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

std::optional<std::uint64_t> RepeatLimiter::admit(const std::string& key) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  if (auto found = entries_.find(key); found != entries_.end()) {
    Entry& entry = found->second;
    // The window runs from the last written event, and drops do not extend it. With a one-second
    // window and a write at 0 s, events at 0.4 s and 0.9 s are dropped, and one at 1.0 s is
    // written with a count of 2.
    if (now - entry.written < window_) {
      ++entry.dropped;
      return std::nullopt;
    }
    const std::uint64_t dropped = std::exchange(entry.dropped, 0);
    entry.written = now;
    return dropped;
  }
  if (entries_.size() >= max_keys_) {
    // Keys whose window has passed are forgotten; a count of theirs not yet reported goes with them,
    // which only loses a number, never an event of a new key.
    std::erase_if(entries_, [&](const auto& item) { return now - item.second.written >= window_; });
    // Zero rather than nullopt: the event is still to be written, with no count to report.
    if (entries_.size() >= max_keys_) return 0;
  }
  entries_.emplace(key, Entry{now, 0});
  return 0;
}

namespace {

// The process-wide limiter, which a test may replace by one on its own clock.
struct ProcessLimiter {
  std::mutex mutex;
  std::shared_ptr<RepeatLimiter> limiter = std::make_shared<RepeatLimiter>();
};

ProcessLimiter& process_limiter() {
  static ProcessLimiter process;
  return process;
}

std::shared_ptr<RepeatLimiter> current_limiter() {
  ProcessLimiter& process = process_limiter();
  std::lock_guard lock(process.mutex);
  return process.limiter;
}

void replace_limiter(std::shared_ptr<RepeatLimiter> limiter) {
  ProcessLimiter& process = process_limiter();
  std::lock_guard lock(process.mutex);
  process.limiter = std::move(limiter);
}

}  // namespace

ScopedLimiterClock::ScopedLimiterClock(RepeatLimiter::Clock clock) {
  replace_limiter(std::make_shared<RepeatLimiter>(repeat_window, repeat_keys, std::move(clock)));
}

ScopedLimiterClock::~ScopedLimiterClock() { replace_limiter(std::make_shared<RepeatLimiter>()); }

void emit_limited(std::string_view source, Level level, std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields) {
  emit_limited_as(source, message, level, target, message, fields);
}

void emit_limited_as(std::string_view source, std::string_view kind, Level level, std::string_view target,
                     std::string_view message, std::initializer_list<Field> fields) {
  std::string key;
  key.reserve(source.size() + target.size() + kind.size() + 2);
  // Without the separators, source "ab" with target "c" would share a key with source "a" and
  // target "bc".
  key.append(source).append(1, '\n').append(target).append(1, '\n').append(kind);
  const std::optional<std::uint64_t> dropped = current_limiter()->admit(key);
  if (!dropped) return;
  Event event{level, std::string(target), std::string(message), std::vector<Field>(fields)};
  if (*dropped > 0) event.fields.emplace_back("suppressed", *dropped);
  emit(std::move(event));
}

}  // namespace korvel::support::log
