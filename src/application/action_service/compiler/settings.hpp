#pragma once
// The settings records of the built-in action kinds, read from an action's stored settings text.
// A text that does not fit its record gives no record; only the hotkey's reader says why (one line
// in the JSON reader's wording, with the place of the fault), since a hotkey compiled away is logged.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/action_service/compiler/raw_values.hpp"
#include "domain/keys.hpp"
#include "domain/step.hpp"
#include "support/json/value.hpp"

namespace korvel::application::action_service::compiler {

using SettingsText = std::optional<std::string_view>;

struct DelaySettings {
  std::uint64_t ms = 0;
  static std::optional<DelaySettings> deserialize(SettingsText text);
  friend bool operator==(const DelaySettings&, const DelaySettings&) = default;
};

struct HotkeySettings {
  domain::HotkeyMode mode = domain::HotkeyMode::Tap;
  // As stored: repeats kept, in the given order.
  std::vector<domain::Modifier> modifiers{};
  domain::Key key = domain::Key::KeyA;
  static ReadResult<HotkeySettings> deserialize(SettingsText text);
  friend bool operator==(const HotkeySettings&, const HotkeySettings&) = default;
};

struct IfElseSettings {
  RawCondition condition{};
  static std::optional<IfElseSettings> deserialize(SettingsText text);
  friend bool operator==(const IfElseSettings&, const IfElseSettings&) = default;
};

struct OpenBoardSettings {
  std::string board_uuid{};
  std::optional<std::int32_t> profile_id{};
  std::optional<std::string> client_uuid{};
  static std::optional<OpenBoardSettings> deserialize(SettingsText text);
  friend bool operator==(const OpenBoardSettings&, const OpenBoardSettings&) = default;
};

struct PlaySoundSettings {
  std::string path{};
  std::string name{};
  float volume = 1.0F;
  std::string device{};
  bool await = false;
  static std::optional<PlaySoundSettings> deserialize(SettingsText text);
  friend bool operator==(const PlaySoundSettings&, const PlaySoundSettings&) = default;
};

struct StopSoundSettings {
  std::string name{};
  static std::optional<StopSoundSettings> deserialize(SettingsText text);
  friend bool operator==(const StopSoundSettings&, const StopSoundSettings&) = default;
};

struct CallRoutineSettings {
  std::string routine_uuid{};
  // Parameter key to its argument, unread; of a key given twice the later value stays.
  std::map<std::string, support::json::Value, std::less<>> args{};
  static std::optional<CallRoutineSettings> deserialize(SettingsText text);
  friend bool operator==(const CallRoutineSettings&, const CallRoutineSettings&) = default;
};

struct ChangeStateSettings {
  std::string value{};
  static std::optional<ChangeStateSettings> deserialize(SettingsText text);
  friend bool operator==(const ChangeStateSettings&, const ChangeStateSettings&) = default;
};

struct SetVariableSettings {
  std::string variable_uuid{};
  RawSetVariableValue value;
  static std::optional<SetVariableSettings> deserialize(SettingsText text);
  friend bool operator==(const SetVariableSettings&, const SetVariableSettings&) = default;
};

// The value that a set-variable value writes as it stands: a bare literal, or an operand of type
// "string", "number" or "bool"; none for a "source" operand, whose value is known only when it runs.
std::optional<domain::ScalarValue> set_variable_literal(const RawSetVariableValue& value);

struct SwitchProfileSettings {
  std::int32_t profile_id = 0;
  std::optional<std::string> client_uuid{};
  static std::optional<SwitchProfileSettings> deserialize(SettingsText text);
  friend bool operator==(const SwitchProfileSettings&, const SwitchProfileSettings&) = default;
};

}  // namespace korvel::application::action_service::compiler
