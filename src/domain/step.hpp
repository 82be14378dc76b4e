#pragma once
// The compiled form of an action list: an ordered list of steps, each holding by value everything it
// needs to run. The action compiler builds programs; the interpreter runs them and drops them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "domain/action.hpp"
#include "domain/json_value.hpp"
#include "domain/keys.hpp"
#include "domain/scalar_value.hpp"
#include "domain/sound.hpp"

namespace korvel::domain {

// Where a value source's value comes from: pushed by a plugin, computed by a plugin on request, or
// kept by the current run.
enum class SourceKind : std::uint8_t { Variable, Query, Run };

// A reference to a value source, read when the step runs.
struct SourceRef {
  // A plugin id, a group of the value-source registry, or "params" for the running routine's
  // arguments.
  std::string group{};
  std::string key{};
  // Arguments handed to the source, kept exactly as stored.
  JsonValue args{};
  SourceKind kind = SourceKind::Variable;
  // The plugin action (or event type) whose produced values (or event fields) the reference reads.
  std::optional<std::string> action{};

  friend bool operator==(const SourceRef&, const SourceRef&) = default;
};

enum class ComparisonOp : std::uint8_t { Eq, NotEq, Gt, Gte, Lt, Lte };

// The right-hand side of a comparison, and the value of a routine argument.
struct Operand {
  std::variant<std::string, double, bool, SourceRef> value{};
  friend bool operator==(const Operand&, const Operand&) = default;
};

struct Condition;

// Compare the value read from `source` with `operand`.
struct ConditionPredicate {
  SourceRef source{};
  ComparisonOp op = ComparisonOp::Eq;
  Operand operand{};
  friend bool operator==(const ConditionPredicate&, const ConditionPredicate&) = default;
};
// Every member must hold.
struct ConditionAnd {
  std::vector<Condition> conditions;
  friend bool operator==(const ConditionAnd&, const ConditionAnd&) = default;
};

// A compiled condition tree.
struct Condition {
  using Predicate = ConditionPredicate;
  using And = ConditionAnd;

  std::variant<Predicate, And> node{};
  friend bool operator==(const Condition&, const Condition&) = default;
};

// The value a set-variable step gives: a literal, or the value read from a source.
struct SetVariableValue {
  std::variant<ScalarValue, SourceRef> value;
  friend bool operator==(const SetVariableValue&, const SetVariableValue&) = default;
};

// A wait with nanosecond resolution; wide enough for any millisecond count a setting can hold.
struct Duration {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;  // below 1,000,000,000

  static constexpr Duration from_millis(std::uint64_t ms) {
    return Duration{ms / 1000, static_cast<std::uint32_t>((ms % 1000) * 1'000'000)};
  }
  // The wait for a timer. Nanosecond clocks reach about 292 years; a longer wait saturates there
  // instead of wrapping round to a short or negative one.
  constexpr std::chrono::nanoseconds to_chrono() const {
    constexpr auto max = std::chrono::nanoseconds::max().count();
    constexpr std::uint64_t max_seconds = static_cast<std::uint64_t>(max / 1'000'000'000);
    if (seconds > max_seconds ||
        (seconds == max_seconds && nanos > static_cast<std::uint64_t>(max % 1'000'000'000))) {
      return std::chrono::nanoseconds::max();
    }
    return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds) * 1'000'000'000 + nanos);
  }
  friend bool operator==(const Duration&, const Duration&) = default;
};

enum class HotkeyMode : std::uint8_t { Tap, Down, Up };

// Whether the plugin declares the action as bound to an item or usable without one.
enum class PluginActionContext : std::uint8_t { Item, Standalone };

struct Step {
  // Move the run's item to its next state.
  struct AdvanceState {
    friend bool operator==(const AdvanceState&, const AdvanceState&) = default;
  };
  // Set the run's item to a state chosen at random.
  struct RandomState {
    friend bool operator==(const RandomState&, const RandomState&) = default;
  };
  // Set the run's item to that state.
  struct SetState {
    std::int32_t state_id = 0;
    friend bool operator==(const SetState&, const SetState&) = default;
  };
  // Open that board, on the named client device or the run's own.
  struct OpenBoard {
    std::int32_t board_id = 0;
    std::optional<std::string> client_uuid{};
    friend bool operator==(const OpenBoard&, const OpenBoard&) = default;
  };
  struct GoBack {
    friend bool operator==(const GoBack&, const GoBack&) = default;
  };
  struct SwitchProfile {
    std::int32_t profile_id = 0;
    std::optional<std::string> client_uuid{};
    friend bool operator==(const SwitchProfile&, const SwitchProfile&) = default;
  };
  struct Delay {
    Duration duration{};
    friend bool operator==(const Delay&, const Delay&) = default;
  };
  struct PlaySound {
    SoundSpec sound{};
    // Whether the run waits for the sound to finish.
    bool await_completion = false;
    friend bool operator==(const PlaySound&, const PlaySound&) = default;
  };
  struct StopSound {
    SoundScope scope{};
    friend bool operator==(const StopSound&, const StopSound&) = default;
  };
  // Give the global variable with this uuid the literal or the source's value.
  struct SetVariable {
    std::string uuid{};
    SetVariableValue value;
    friend bool operator==(const SetVariable&, const SetVariable&) = default;
  };
  // Tap, hold down or let up the combination.
  struct Hotkey {
    KeyCombination combination{};
    HotkeyMode mode = HotkeyMode::Tap;
    friend bool operator==(const Hotkey&, const Hotkey&) = default;
  };
  // Send the stored action, whole, to its plugin.
  struct PluginAction {
    Action action{};
    PluginActionContext context = PluginActionContext::Item;
    friend bool operator==(const PluginAction&, const PluginAction&) = default;
  };
  // Write each argument into the run's values under "params" and the routine's uuid.
  struct SeedRoutineParams {
    std::string routine_uuid{};
    std::vector<std::pair<std::string, Operand>> args{};
    friend bool operator==(const SeedRoutineParams&, const SeedRoutineParams&) = default;
  };
  // Run `then_branch` when the condition holds, else `else_branch`; each is a program of its own.
  struct IfElse {
    Condition condition{};
    std::vector<Step> then_branch{};
    std::vector<Step> else_branch{};
    friend bool operator==(const IfElse&, const IfElse&) = default;
  };
  // An open-board whose board is not there (deleted since the action was made): it opens nothing,
  // and its run says so to the log and the window rather than pass without a word.
  struct MissingBoard {
    std::string board_uuid{};
    friend bool operator==(const MissingBoard&, const MissingBoard&) = default;
  };

  using Variant = std::variant<AdvanceState, RandomState, SetState, OpenBoard, GoBack, SwitchProfile,
                               Delay, PlaySound, StopSound, SetVariable, Hotkey, PluginAction,
                               SeedRoutineParams, IfElse, MissingBoard>;

  Variant value;

  template <class T>
    requires std::is_constructible_v<Variant, T&&> &&
             (!std::is_same_v<std::remove_cvref_t<T>, Step>)
  Step(T&& step) : value(std::forward<T>(step)) {}  // NOLINT: a step converts from each variant

  friend bool operator==(const Step&, const Step&) = default;
};

// The identifier of the action a step stands for: "system." and the kind for built-in steps
// ("system.next-state"), the plugin id, "." and the plugin's action id for a plugin action.
std::string action_id(const Step& step);

// Debug text forms: the variant or record name, then its fields by name in declaration order
// (`OpenBoard { board_id: 4, client_uuid: None }`), or its one unnamed field in parentheses
// (`SetState(12)`); texts quoted, optional values as `Some(...)` or `None`, source arguments as
// compact JSON. A failed step is logged in this form.
std::string debug_text(const Step& step);
std::string debug_text(const Condition& condition);
std::string debug_text(const SourceRef& source);
std::string debug_text(const Operand& operand);
std::string debug_text(const ScalarValue& value);
std::string debug_text(const Action& action);
// Seconds with their fraction ("1.5s"); below a second in ms, µs or ns ("100ms", "0ns").
std::string debug_text(const Duration& duration);

}  // namespace korvel::domain
