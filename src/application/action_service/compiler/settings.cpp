#include "application/action_service/compiler/settings.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json/parse.hpp"
#include "support/json/record.hpp"

namespace korvel::application::action_service::compiler {
namespace {

namespace json = support::json;
using json::Value;

struct FieldName {
  std::string_view name;
  std::size_t field;
};

// The settings text as one object, its members each matched to a field. A value that the record
// skips may nest as deep as it likes; the fields that read nested values bound them themselves.
struct Record {
  Value object;
  // Per field the value given, or null when absent.
  std::vector<const Value*> fields;
};

// Members the settings do not know are skipped; a member given twice, also under a second name of
// the same field, refuses the settings.
std::optional<Record> read_record(SettingsText text, std::initializer_list<FieldName> names,
                                  std::size_t field_count) {
  if (!text) {
    return std::nullopt;
  }
  auto parsed = json::parse(*text, json::ParseOptions{.max_depth = std::numeric_limits<std::size_t>::max()});
  if (!parsed || !parsed->is_object()) {
    return std::nullopt;
  }
  std::vector<std::string_view> keys;
  keys.reserve(names.size());
  for (const auto& name : names) keys.push_back(name.name);
  const json::Shape shape{"settings", keys, 0, 0, json::Unknown::ignore};
  Record record{std::move(*parsed), std::vector<const Value*>(field_count, nullptr)};
  auto read = json::read_struct(json::object_content(record.object), shape, false,
                                [&](std::size_t key, const Value& value) -> json::ReadStatus {
                                  const Value*& slot = record.fields[names.begin()[key].field];
                                  if (slot != nullptr) return std::unexpected(json::ParseError{});
                                  slot = &value;
                                  return {};
                                });
  if (!read) {
    return std::nullopt;
  }
  return record;
}

// The value read sits at `level` (the settings object being level 1).
bool fits(const Value& value, std::size_t level) {
  return nesting_depth(value) + level - 1 <= max_read_depth;
}

std::optional<std::string> string_of(const Value* value) {
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  return value->string();
}

// An optional text field: absent or null is none, another non-text fails (the outer nullopt).
std::optional<std::optional<std::string>> optional_string_of(const Value* value) {
  if (value == nullptr || value->is_null()) {
    return std::optional<std::string>{};
  }
  if (!value->is_string()) {
    return std::nullopt;
  }
  return std::optional<std::string>{value->string()};
}

std::optional<std::optional<std::int32_t>> optional_i32_of(const Value* value) {
  if (value == nullptr || value->is_null()) {
    // Built in place: converting an empty inner optional makes GCC 12 at -O3 report a false
    // "may be used uninitialized".
    return std::optional<std::optional<std::int32_t>>(std::in_place);
  }
  auto number = value->as_i32();
  if (!number) {
    return std::nullopt;
  }
  return std::optional<std::int32_t>{*number};
}

// The name of an enumeration value: its text, or an object holding only that name, set to null.
std::optional<std::string> name_of(const Value* value) {
  if (value != nullptr && value->is_object() && value->object().size() == 1 &&
      value->object().front().value.is_null()) {
    return value->object().front().key;
  }
  return string_of(value);
}

// A text field with a default: absent takes it, any non-text (null included) fails.
std::optional<std::string> string_or_empty(const Value* value) {
  if (value == nullptr) {
    return std::string{};
  }
  return string_of(value);
}

}  // namespace

std::optional<DelaySettings> DelaySettings::deserialize(SettingsText text) {
  auto record = read_record(text, {{"ms", 0}}, 1);
  if (!record) return std::nullopt;
  const Value* ms = record->fields[0];
  if (ms == nullptr || ms->kind() != Value::Kind::unsigned_integer) return std::nullopt;
  return DelaySettings{ms->unsigned_integer()};
}

std::optional<HotkeySettings> HotkeySettings::deserialize(SettingsText text) {
  auto record = read_record(text, {{"mode", 0}, {"modifiers", 1}, {"key", 2}}, 3);
  if (!record) return std::nullopt;
  HotkeySettings settings;
  if (const Value* mode = record->fields[0]) {
    auto name = name_of(mode);
    if (!name) return std::nullopt;
    if (*name == "tap") {
      settings.mode = domain::HotkeyMode::Tap;
    } else if (*name == "down") {
      settings.mode = domain::HotkeyMode::Down;
    } else if (*name == "up") {
      settings.mode = domain::HotkeyMode::Up;
    } else {
      return std::nullopt;
    }
  }
  if (const Value* modifiers = record->fields[1]) {
    if (!modifiers->is_array()) return std::nullopt;
    for (const auto& entry : modifiers->array()) {
      auto name = name_of(&entry);
      if (!name) return std::nullopt;
      auto modifier = domain::modifier_from_name(*name);
      if (!modifier) return std::nullopt;
      settings.modifiers.push_back(*modifier);
    }
  }
  auto key_name = name_of(record->fields[2]);
  if (!key_name) return std::nullopt;
  auto key = domain::key_from_name(*key_name);
  if (!key) return std::nullopt;
  settings.key = *key;
  return settings;
}

std::optional<IfElseSettings> IfElseSettings::deserialize(SettingsText text) {
  auto record = read_record(text, {{"condition", 0}}, 1);
  if (!record) return std::nullopt;
  const Value* condition = record->fields[0];
  if (condition == nullptr || !fits(*condition, 2)) return std::nullopt;
  auto read = read_condition(*condition);
  if (!read) return std::nullopt;
  return IfElseSettings{std::move(*read)};
}

std::optional<OpenBoardSettings> OpenBoardSettings::deserialize(SettingsText text) {
  auto record = read_record(text, {{"boardUuid", 0}, {"profileId", 1}, {"clientUuid", 2}}, 3);
  if (!record) return std::nullopt;
  auto board = string_of(record->fields[0]);
  auto profile = optional_i32_of(record->fields[1]);
  auto client = optional_string_of(record->fields[2]);
  if (!board || !profile || !client) return std::nullopt;
  return OpenBoardSettings{std::move(*board), *profile, std::move(*client)};
}

std::optional<PlaySoundSettings> PlaySoundSettings::deserialize(SettingsText text) {
  auto record =
      read_record(text, {{"path", 0}, {"name", 1}, {"volume", 2}, {"device", 3}, {"await", 4}}, 5);
  if (!record) return std::nullopt;
  auto path = string_of(record->fields[0]);
  auto name = string_or_empty(record->fields[1]);
  auto device = string_or_empty(record->fields[3]);
  if (!path || !name || !device) return std::nullopt;
  PlaySoundSettings settings{std::move(*path), std::move(*name), 1.0F, std::move(*device), false};
  if (const Value* volume = record->fields[2]) {
    double read = 0.0;
    if (volume->kind() == Value::Kind::unsigned_integer) {
      read = static_cast<double>(volume->unsigned_integer());
    } else if (volume->kind() == Value::Kind::negative_integer) {
      read = static_cast<double>(volume->negative_integer());
    } else if (volume->kind() == Value::Kind::floating) {
      read = volume->floating();
    } else {
      return std::nullopt;
    }
    // A double outside float's range has no float value: bring it to the nearest finite float first.
    constexpr double lowest = std::numeric_limits<float>::lowest();
    constexpr double highest = std::numeric_limits<float>::max();
    settings.volume = static_cast<float>(std::clamp(read, lowest, highest));
  }
  if (const Value* await = record->fields[4]) {
    if (!await->is_boolean()) return std::nullopt;
    settings.await = await->boolean();
  }
  return settings;
}

std::optional<StopSoundSettings> StopSoundSettings::deserialize(SettingsText text) {
  auto record = read_record(text, {{"name", 0}}, 1);
  if (!record) return std::nullopt;
  auto name = string_or_empty(record->fields[0]);
  if (!name) return std::nullopt;
  return StopSoundSettings{std::move(*name)};
}

std::optional<CallRoutineSettings> CallRoutineSettings::deserialize(SettingsText text) {
  auto record = read_record(text, {{"routineUuid", 0}, {"args", 1}}, 2);
  if (!record) return std::nullopt;
  auto uuid = string_of(record->fields[0]);
  if (!uuid) return std::nullopt;
  CallRoutineSettings settings{std::move(*uuid), {}};
  if (const Value* args = record->fields[1]) {
    if (!args->is_object() || !fits(*args, 2)) return std::nullopt;
    for (const auto& member : args->object()) {
      settings.args.insert_or_assign(member.key, member.value);
    }
  }
  return settings;
}

std::optional<ChangeStateSettings> ChangeStateSettings::deserialize(SettingsText text) {
  auto record = read_record(text, {{"value", 0}}, 1);
  if (!record) return std::nullopt;
  auto value = string_of(record->fields[0]);
  if (!value) return std::nullopt;
  return ChangeStateSettings{std::move(*value)};
}

std::optional<domain::ScalarValue> set_variable_literal(const RawSetVariableValue& value) {
  if (const auto* scalar = std::get_if<domain::ScalarValue>(&value.value)) return *scalar;
  const auto& operand = std::get<RawOperand>(value.value).value;
  if (const auto* text = std::get_if<std::string>(&operand)) return domain::ScalarValue(*text);
  if (const auto* number = std::get_if<double>(&operand)) return domain::ScalarValue(*number);
  if (const auto* flag = std::get_if<bool>(&operand)) return domain::ScalarValue(*flag);
  return std::nullopt;
}

std::optional<SetVariableSettings> SetVariableSettings::deserialize(SettingsText text) {
  auto record = read_record(text, {{"variableUuid", 0}, {"uuid", 0}, {"value", 1}}, 2);
  if (!record) return std::nullopt;
  auto uuid = string_of(record->fields[0]);
  const Value* value = record->fields[1];
  if (!uuid || value == nullptr || !fits(*value, 2)) return std::nullopt;
  auto read = read_set_variable_value(*value);
  if (!read) return std::nullopt;
  return SetVariableSettings{std::move(*uuid), std::move(*read)};
}

std::optional<SwitchProfileSettings> SwitchProfileSettings::deserialize(SettingsText text) {
  auto record = read_record(text, {{"profileId", 0}, {"clientUuid", 1}}, 2);
  if (!record) return std::nullopt;
  const Value* profile = record->fields[0];
  if (profile == nullptr) return std::nullopt;
  auto id = profile->as_i32();
  auto client = optional_string_of(record->fields[1]);
  if (!id || !client) return std::nullopt;
  return SwitchProfileSettings{*id, std::move(*client)};
}

}  // namespace korvel::application::action_service::compiler
