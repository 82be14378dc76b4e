/*
 * Turns the stored settings text of an action into a typed record, one `deserialize` per kind of
 * action. Most readers hand the text to `read_record`, which parses it into an object and files
 * each known member in a numbered slot; small helpers then check the type of each slot before the
 * record is built. Their fault is dropped on the way out, so the caller sees only that there is no
 * record. The hotkey reader walks the object itself, because it passes on the message and position
 * of the fault. Values that nest are measured with `fits` before they are read further or kept.
 */
#include "application/action_service/compiler/settings.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json/messages.hpp"
#include "support/json/parse.hpp"
#include "support/json/readers.hpp"
#include "support/json/record.hpp"

namespace korvel::application::action_service::compiler {
namespace {

namespace json = support::json;
using json::Value;

// Ties a member name to a slot number in `Record::fields`. Two names may share a slot:
// "variableUuid" and "uuid" both go to slot 0 in SetVariableSettings.
struct FieldName {
  std::string_view name;
  std::size_t field;
};

// The settings text as one object, its members each matched to a field. A value that the record
// skips may nest as deep as it likes; the fields that read nested values bound them themselves.
struct Record {
  // Owns the values that `fields` points into, so it has to live for as long as those pointers are
  // used.
  Value object;
  // Per field the value given, or null when absent.
  std::vector<const Value*> fields;
};

// The settings text as one object, or why it is none.
std::expected<Value, json::ParseError> settings_object(SettingsText text, std::string_view record) {
  // A missing text has no place to point at, so this error carries no position.
  if (!text) return std::unexpected(json::ParseError{"the action has no settings", std::nullopt});
  // The parser's depth limit is lifted for the whole text, so a reader that goes into a nested
  // member has to bound it with `fits` itself.
  auto parsed = json::parse(*text, json::ParseOptions{.max_depth = std::numeric_limits<std::size_t>::max()});
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (!parsed->is_object()) return std::unexpected(parsed->error(json::invalid_type(*parsed, record)));
  return std::move(*parsed);
}

// Members the settings do not know are skipped; a member given twice, also under a second name of
// the same field, refuses the settings.
std::expected<Record, json::ParseError> read_record(SettingsText text, std::string_view record_name,
                                                    std::initializer_list<FieldName> names, std::size_t field_count) {
  auto object = settings_object(text, record_name);
  if (!object) return std::unexpected(std::move(object.error()));
  // Built in the order of `names`, so the index that `read_struct` hands back serves both lists:
  // `names` for the slot, `keys` for the error text.
  std::vector<std::string_view> keys;
  keys.reserve(names.size());
  for (const auto& name : names) keys.push_back(name.name);
  const json::Shape shape{record_name, keys, 0, 0, json::Unknown::ignore};
  // The object moves into the record before it is read, so the addresses taken below are those of
  // the record's own members.
  Record record{std::move(*object), std::vector<const Value*>(field_count, nullptr)};
  auto read = json::read_struct(json::object_content(record.object), shape, true,
                                [&](std::size_t key, const Value& value) -> json::ReadStatus {
                                  const Value*& slot = record.fields[names.begin()[key].field];
                                  // A filled slot means its field was already given, perhaps under
                                  // its other name: with "variableUuid" followed by "uuid", the
                                  // second finds slot 0 taken and the error names "uuid".
                                  if (slot != nullptr) return std::unexpected(value.error(json::duplicate_field(keys[key])));
                                  // A member set to null still fills its slot, which keeps null
                                  // apart from an absent member for the helpers below.
                                  slot = &value;
                                  return {};
                                });
  if (!read) return std::unexpected(std::move(read.error()));
  return record;
}

// The value read sits at `level` (the settings object being level 1).
bool fits(const Value& value, std::size_t level) {
  // The sum is the deepest level the value reaches in the whole text: a value of depth 3 at level
  // 2 reaches 3 + 2 - 1 = 4.
  return nesting_depth(value) + level - 1 <= max_read_depth;
}

// For required text fields: absent, null and any other type all give none, and the caller then
// gives up the record.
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

// The 32-bit counterpart of `optional_string_of`: the outer optional tells whether the field is
// acceptable, the inner one whether it holds a number. Absent or null is acceptable and empty; a
// value that `as_i32` refuses fails.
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

// A text field with a default: absent takes it, any non-text (null included) fails.
std::optional<std::string> string_or_empty(const Value* value) {
  if (value == nullptr) {
    return std::string{};
  }
  return string_of(value);
}

// The position of a name in this list and the next is cast straight to `domain::HotkeyMode` or
// `domain::Modifier`, so each list must keep the order of its enum.
constexpr std::array<std::string_view, 3> mode_names{"tap", "down", "up"};
constexpr std::array<std::string_view, 4> modifier_names{"ctrl", "shift", "alt", "meta"};

// The 121 key names, in the order of their codes.
json::Names key_names() {
  // Filled once, on the first call, by asking the domain for the name of each code from 0 up to
  // `key_count`. The position in the list is therefore the code itself, which the hotkey reader
  // relies on when it casts back.
  static const std::array<std::string_view, domain::key_count> names = [] {
    std::array<std::string_view, domain::key_count> out{};
    for (std::size_t code = 0; code < out.size(); ++code) out[code] = domain::as_str(static_cast<domain::Key>(code));
    return out;
  }();
  return names;
}

// The position of `name` among `names`, or the variant-name error placed at `where`.
ReadResult<std::size_t> name_index(std::string_view name, json::Names names, json::Position where) {
  auto index = json::variant_index(name, names);
  // Only the message is taken from the failed lookup; the position comes from the caller, who
  // knows where the name stands in the text.
  if (!index) return std::unexpected(json::ParseError{std::move(index.error().message), where});
  return *index;
}

// A hotkey's mode, modifier or key: the position of its name. The name is a text, or an object
// holding only the name, set to null; anything else in its place is no name at all, a syntax error.
ReadResult<std::size_t> read_name(const Value& value, json::Names names) {
  // Both "tap" and {"tap": null} give position 0 among the mode names. In the object form the name
  // is checked first, then its null, then that no second member follows, so the earliest fault in
  // the text is reported.
  if (value.is_string()) return name_index(value.string(), names, value.position());
  if (!value.is_object()) return std::unexpected(value.error("expected value"));
  const auto& members = value.object();
  // An empty object has no member to point at, so the error is placed at the object's end.
  if (members.empty()) return std::unexpected(json::ParseError{"expected value", value.end()});
  const json::Member& only = members.front();
  auto index = name_index(only.key, names, only.key_position);
  if (!index) return index;
  if (!only.value.is_null()) return std::unexpected(only.value.error(json::invalid_type(only.value, "unit")));
  if (members.size() > 1) return std::unexpected(json::ParseError{"expected `}`", members[1].key_position});
  return index;
}

}  // namespace

// The delay is required and must be written as an unsigned integer: 250 is read, while -5, "250"
// and null give no record.
std::optional<DelaySettings> DelaySettings::deserialize(SettingsText text) {
  auto record = read_record(text, "struct DelaySettings", {{"ms", 0}}, 1);
  if (!record) return std::nullopt;
  const Value* ms = record->fields[0];
  if (ms == nullptr || ms->kind() != Value::Kind::unsigned_integer) return std::nullopt;
  return DelaySettings{ms->unsigned_integer()};
}

// Only "key" is required: without "mode" the hotkey is a tap, and without "modifiers" it has none.
// The position of a name becomes the enum value by a cast.
ReadResult<HotkeySettings> HotkeySettings::deserialize(SettingsText text) {
  auto object = settings_object(text, "struct HotkeySettings");
  if (!object) return std::unexpected(std::move(object.error()));
  static constexpr std::array<std::string_view, 3> fields{"mode", "modifiers", "key"};
  static constexpr json::Shape shape{"struct HotkeySettings", fields, 0, 0, json::Unknown::ignore};
  HotkeySettings settings;
  // `settings.key` starts out as a real key, so it cannot show by itself whether one was given;
  // this flag does.
  bool keyed = false;
  // Each member is read where it stands, so the first fault in the text is the one reported.
  auto read = json::read_struct(
      json::object_content(*object), shape, true, [&](std::size_t field, const Value& value) -> json::ReadStatus {
        // The field numbers follow the order of `fields` above: 0 is the mode, 1 the modifiers,
        // and the remaining one the key.
        if (field == 0) {
          auto mode = read_name(value, mode_names);
          if (!mode) return std::unexpected(std::move(mode.error()));
          settings.mode = static_cast<domain::HotkeyMode>(*mode);
        } else if (field == 1) {
          if (!value.is_array()) return std::unexpected(value.error(json::invalid_type(value, "a sequence")));
          for (const Value& entry : value.array()) {
            auto modifier = read_name(entry, modifier_names);
            if (!modifier) return std::unexpected(std::move(modifier.error()));
            settings.modifiers.push_back(static_cast<domain::Modifier>(*modifier));
          }
        } else {
          auto key = read_name(value, key_names());
          if (!key) return std::unexpected(std::move(key.error()));
          settings.key = static_cast<domain::Key>(*key);
          keyed = true;
        }
        return {};
      });
  if (!read) return std::unexpected(std::move(read.error()));
  // Checked after the walk, so a faulty mode or modifier is reported ahead of a missing key.
  if (!keyed) return std::unexpected(json::missing_error(*object, "key", true));
  return settings;
}

// The condition is a member of the settings object, hence level 2. Its depth is checked before
// `read_condition` goes into it, and a condition that cannot be read gives no record.
std::optional<IfElseSettings> IfElseSettings::deserialize(SettingsText text) {
  auto record = read_record(text, "struct IfElseSettings", {{"condition", 0}}, 1);
  if (!record) return std::nullopt;
  const Value* condition = record->fields[0];
  if (condition == nullptr || !fits(*condition, 2)) return std::nullopt;
  auto read = read_condition(*condition);
  if (!read) return std::nullopt;
  return IfElseSettings{std::move(*read)};
}

// Only "boardUuid" is required. {"boardUuid": "a", "profileId": null} reads with no profile and no
// client, but a "profileId" given as text refuses the whole record.
std::optional<OpenBoardSettings> OpenBoardSettings::deserialize(SettingsText text) {
  auto record = read_record(text, "struct OpenBoardSettings", {{"boardUuid", 0}, {"profileId", 1}, {"clientUuid", 2}}, 3);
  if (!record) return std::nullopt;
  auto board = string_of(record->fields[0]);
  auto profile = optional_i32_of(record->fields[1]);
  auto client = optional_string_of(record->fields[2]);
  if (!board || !profile || !client) return std::nullopt;
  // `*profile` is the inner optional: the outer one only said that the field was acceptable, which
  // the line above has checked.
  return OpenBoardSettings{std::move(*board), *profile, std::move(*client)};
}

// Only "path" is required. The name and device default to empty text, the volume to 1 and `await`
// to false, but a member that is present with the wrong type, null included, gives no record.
std::optional<PlaySoundSettings> PlaySoundSettings::deserialize(SettingsText text) {
  auto record =
      read_record(text, "struct PlaySoundSettings", {{"path", 0}, {"name", 1}, {"volume", 2}, {"device", 3}, {"await", 4}}, 5);
  if (!record) return std::nullopt;
  auto path = string_of(record->fields[0]);
  auto name = string_or_empty(record->fields[1]);
  auto device = string_or_empty(record->fields[3]);
  if (!path || !name || !device) return std::nullopt;
  PlaySoundSettings settings{std::move(*path), std::move(*name), 1.0F, std::move(*device), false};
  if (const Value* volume = record->fields[2]) {
    double read = 0.0;
    // The number is widened to double by the kind it was parsed as, so 1, -1 and 0.5 are all
    // accepted; anything that is not a number refuses the record.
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
    // Only the range of float limits the volume here: 1e300 becomes the largest float, while -1
    // and 2.5 pass as they are.
    settings.volume = static_cast<float>(std::clamp(read, lowest, highest));
  }
  if (const Value* await = record->fields[4]) {
    if (!await->is_boolean()) return std::nullopt;
    settings.await = await->boolean();
  }
  return settings;
}

// An object without "name" gives a record with an empty name, whereas a null name, or no settings
// text at all, gives no record.
std::optional<StopSoundSettings> StopSoundSettings::deserialize(SettingsText text) {
  auto record = read_record(text, "struct StopSoundSettings", {{"name", 0}}, 1);
  if (!record) return std::nullopt;
  auto name = string_or_empty(record->fields[0]);
  if (!name) return std::nullopt;
  return StopSoundSettings{std::move(*name)};
}

// The arguments are kept as raw JSON values for a later reader. Without "args" the map stays
// empty, but a null or a list in its place refuses the record.
std::optional<CallRoutineSettings> CallRoutineSettings::deserialize(SettingsText text) {
  auto record = read_record(text, "struct CallRoutineSettings", {{"routineUuid", 0}, {"args", 1}}, 2);
  if (!record) return std::nullopt;
  auto uuid = string_of(record->fields[0]);
  if (!uuid) return std::nullopt;
  CallRoutineSettings settings{std::move(*uuid), {}};
  if (const Value* args = record->fields[1]) {
    // The whole argument object is measured from level 2, so each argument inside it is within the
    // limit too.
    if (!args->is_object() || !fits(*args, 2)) return std::nullopt;
    for (const auto& member : args->object()) {
      settings.args.insert_or_assign(member.key, member.value);
    }
  }
  return settings;
}

// The value must be given as text: {"value": "3"} is read, {"value": 3} is not.
std::optional<ChangeStateSettings> ChangeStateSettings::deserialize(SettingsText text) {
  auto record = read_record(text, "struct ChangeStateSettings", {{"value", 0}}, 1);
  if (!record) return std::nullopt;
  auto value = string_of(record->fields[0]);
  if (!value) return std::nullopt;
  return ChangeStateSettings{std::move(*value)};
}

std::optional<domain::ScalarValue> set_variable_literal(const RawSetVariableValue& value) {
  if (const auto* scalar = std::get_if<domain::ScalarValue>(&value.value)) return *scalar;
  // The value is either a bare scalar, returned above, or an operand, so `std::get` holds here;
  // the operand's own alternative then decides.
  const auto& operand = std::get<RawOperand>(value.value).value;
  if (const auto* text = std::get_if<std::string>(&operand)) return domain::ScalarValue(*text);
  if (const auto* number = std::get_if<double>(&operand)) return domain::ScalarValue(*number);
  if (const auto* flag = std::get_if<bool>(&operand)) return domain::ScalarValue(*flag);
  return std::nullopt;
}

// Either "variableUuid" or "uuid" may name the variable, but not both, since they share a slot.
// The value is measured from level 2 before it is read.
std::optional<SetVariableSettings> SetVariableSettings::deserialize(SettingsText text) {
  auto record = read_record(text, "struct SetVariableSettings", {{"variableUuid", 0}, {"uuid", 0}, {"value", 1}}, 2);
  if (!record) return std::nullopt;
  auto uuid = string_of(record->fields[0]);
  const Value* value = record->fields[1];
  if (!uuid || value == nullptr || !fits(*value, 2)) return std::nullopt;
  auto read = read_set_variable_value(*value);
  if (!read) return std::nullopt;
  return SetVariableSettings{std::move(*uuid), std::move(*read)};
}

// The profile is required here, unlike in OpenBoardSettings, so its absence gives no record; the
// client may be absent or null.
std::optional<SwitchProfileSettings> SwitchProfileSettings::deserialize(SettingsText text) {
  auto record = read_record(text, "struct SwitchProfileSettings", {{"profileId", 0}, {"clientUuid", 1}}, 2);
  if (!record) return std::nullopt;
  const Value* profile = record->fields[0];
  if (profile == nullptr) return std::nullopt;
  auto id = profile->as_i32();
  auto client = optional_string_of(record->fields[1]);
  if (!id || !client) return std::nullopt;
  return SwitchProfileSettings{*id, std::move(*client)};
}

}  // namespace korvel::application::action_service::compiler
