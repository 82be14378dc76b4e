#pragma once
// Structured logging: every event has a level, a target (the module path that emitted it), a message
// and named fields. Sinks receive whole events; the console sink renders them through spdlog, and
// tests install a CaptureSink to assert on events rather than on console text.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/traits.hpp"

namespace korvel::support::log {

enum class Level : std::uint8_t { trace, debug, info, warn, error };

std::string_view level_name(Level level);

namespace detail {
template <class T>
concept HasToString = requires(const T& v) {
  { v.to_string() } -> std::convertible_to<std::string>;
};
}  // namespace detail

// Renders a field value as text. Strings are taken as they are, numbers and booleans in their usual
// form, types with a `to_string()` member through it, anything else fmt can format through fmt.
template <class T>
std::string field_text(const T& value) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else if constexpr (detail::HasToString<D>) {
    return value.to_string();
  } else if constexpr (support::is_optional_v<D>) {
    return value ? field_text(*value) : std::string("None");
  } else {
    return fmt::format("{}", value);
  }
}

struct Field {
  std::string key;
  std::string value;

  template <class T>
  Field(std::string_view k, const T& v) : key(k), value(field_text(v)) {}
};

struct Event {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;

  // The value of the first field with this key, if any.
  std::optional<std::string> field(std::string_view key) const;
  // "message key=value key=value"
  std::string render() const;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool wants(Level level, std::string_view target) const = 0;
  virtual void write(const Event& event) = 0;
};

void add_sink(std::shared_ptr<Sink> sink);
void remove_sink(const std::shared_ptr<Sink>& sink);

// The level from which the console sink writes (the default is info).
void set_console_level(Level level);
void set_console_enabled(bool enabled);

bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});
void emit(Event event);

// A broken invariant: stops the process through the fatal handler, which logs it, if the program
// installed one; else logs it at error level and stops at once.
[[noreturn]] void fatal(std::string_view target, std::string_view message,
                        std::initializer_list<Field> fields = {});

// The program's own end for a broken invariant (its panic routine), given the stop's description
// ("target: message key=value ..."). It must not return.
using FatalHandler = void (*)(const std::string& description);
void set_fatal_handler(FatalHandler handler);

}  // namespace korvel::support::log

// KLOG(info, "desktop_lib::startup", "setup complete", {{"port", port}})
#define KLOG(level, target, message, ...)                                                     \
  do {                                                                                        \
    if (::korvel::support::log::enabled(::korvel::support::log::Level::level, (target))) {    \
      ::korvel::support::log::emit(::korvel::support::log::Level::level, (target), (message) \
                                       __VA_OPT__(, ) __VA_ARGS__);                           \
    }                                                                                         \
  } while (false)
