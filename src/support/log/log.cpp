/*
 * Routes events to the registered sinks and ends the process on a fatal one. A registry built on
 * first use holds the sinks, starting with a console sink that writes to stderr through spdlog.
 * Changes to the list take the registry's mutex exclusively and reads take it shared, while the
 * console's level and switch are atomics outside that lock.
 */
#include "support/log/log.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace korvel::support::log {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warn: return "WARN";
    case Level::error: return "ERROR";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "INFO";
}

std::optional<std::string> Event::field(std::string_view key) const {
  for (const auto& f : fields) {
    if (f.key == key) return f.value;
  }
  return std::nullopt;
}

std::string Event::render() const {
  std::string out = message;
  for (const auto& f : fields) {
    out += ' ';
    out += f.key;
    out += '=';
    out += f.value;
  }
  return out;
}

namespace {

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

class ConsoleSink : public Sink {
 public:
  // spdlog registers this logger by name and throws when the name is already taken, so a second
  // ConsoleSink could not be built beside the first.
  ConsoleSink() : logger_(spdlog::stderr_color_mt("korvel")) {
    // spdlog's own filter starts at info and would drop trace and debug events that `wants` has
    // let through, so it is opened fully.
    logger_->set_level(spdlog::level::trace);
    logger_->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %v", spdlog::pattern_time_type::utc);
  }
  bool wants(Level level, std::string_view) const override {
    return enabled_.load(std::memory_order_relaxed) &&
           static_cast<int>(level) >= level_.load(std::memory_order_relaxed);
  }
  void write(const Event& event) override {
    logger_->log(to_spdlog(event.level), "{}: {}", event.target, event.render());
  }
  void set_level(Level level) { level_.store(static_cast<int>(level), std::memory_order_relaxed); }
  void set_enabled(bool on) { enabled_.store(on, std::memory_order_relaxed); }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::atomic<int> level_{static_cast<int>(Level::info)};
  std::atomic<bool> enabled_{true};
};

struct Registry {
  std::shared_mutex mutex;
  std::vector<std::shared_ptr<Sink>> sinks;
  std::shared_ptr<ConsoleSink> console;

  Registry() : console(std::make_shared<ConsoleSink>()) { sinks.push_back(console); }
};

Registry& registry() {
  static Registry r;
  return r;
}

// Copies the list so that emit can write with no registry lock held: a slow write does not hold up
// add_sink or remove_sink. The copied pointers keep a sink alive if it is removed meanwhile, so it
// may still receive an event after its removal.
std::vector<std::shared_ptr<Sink>> snapshot() {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  return r.sinks;
}

}  // namespace

void add_sink(std::shared_ptr<Sink> sink) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  r.sinks.push_back(std::move(sink));
}

void remove_sink(const std::shared_ptr<Sink>& sink) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  // Compares pointers, not contents. A sink added twice loses both entries, and one that was never
  // added changes nothing.
  r.sinks.erase(std::remove(r.sinks.begin(), r.sinks.end(), sink), r.sinks.end());
}

void set_console_level(Level level) { registry().console->set_level(level); }
void set_console_enabled(bool enabled) { registry().console->set_enabled(enabled); }

bool enabled(Level level, std::string_view target) {
  auto& r = registry();
  // Held while each `wants` runs, so a sink's `wants` must not add or remove sinks.
  std::shared_lock lock(r.mutex);
  return std::any_of(r.sinks.begin(), r.sinks.end(),
                     [&](const auto& s) { return s->wants(level, target); });
}

void emit(Event event) {
  for (const auto& sink : snapshot()) {
    // Asked again per sink, because `enabled` tells only that at least one sink wants the event,
    // and emit can also be called without that check.
    if (sink->wants(event.level, event.target)) sink->write(event);
  }
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  emit(Event{level, std::string(target), std::string(message), std::vector<Field>(fields)});
}

namespace {
std::atomic<FatalHandler> fatal_handler{nullptr};
}  // namespace

void set_fatal_handler(FatalHandler handler) { fatal_handler.store(handler); }

void fatal(std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  Event event{Level::error, std::string(target), std::string(message), std::vector<Field>(fields)};
  // The program's handler logs the stop with the event's description in it; logged here too, the
  // event would stand in the log twice.
  if (FatalHandler handler = fatal_handler.load()) handler(std::string(target) + ": " + event.render());
  emit(event);
  // abort runs no destructors or exit handlers, so spdlog is shut down explicitly, after the last
  // event has been written.
  spdlog::shutdown();
  std::abort();
}

}  // namespace korvel::support::log
