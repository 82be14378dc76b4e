/*
 * Translates keys, modifiers and key groups to and from their names, and describes keys for the
 * front-end. A key's code is also its index in the name table, and several functions here test
 * fixed code ranges, so the enum, the table and those ranges must change together. key_entry
 * brings the parts together: the name from the table, the label from label_of, which depends on
 * the layout for modifier keys, and the group from group_of. The tables are constant, so nothing
 * here needs locking.
 */
#include "domain/keys.hpp"

#include <fmt/format.h>

namespace korvel::domain {
namespace {

// Same order as Key. Prefixes matter as well as order: group_of and label_of recognise letters and
// digits by "Key" and "Digit".
constexpr std::array<std::string_view, key_count> key_names{
    "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK",
    "KeyL", "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV",
    "KeyW", "KeyX", "KeyY", "KeyZ",
    "Digit0", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8",
    "Digit9",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
    "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24",
    "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End", "PageUp", "PageDown",
    "Insert", "Delete",
    "Enter", "Escape", "Tab", "Space", "Backspace",
    "Backquote", "Minus", "Equal", "BracketLeft", "BracketRight", "Backslash", "Semicolon",
    "Quote", "Comma", "Period", "Slash",
    "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7",
    "Numpad8", "Numpad9", "NumpadAdd", "NumpadSubtract", "NumpadMultiply", "NumpadDivide",
    "NumpadDecimal", "NumpadEnter", "NumLock",
    "PrintScreen", "ScrollLock", "Pause",
    "ControlLeft", "ControlRight", "ShiftLeft", "ShiftRight", "AltLeft", "AltRight", "MetaLeft",
    "MetaRight",
    "MediaPlayPause", "MediaTrackNext", "MediaTrackPrevious", "MediaStop",
    "AudioVolumeUp", "AudioVolumeDown", "AudioVolumeMute",
};

// Indexed by Modifier, so the order must stay Ctrl, Shift, Alt, Meta.
constexpr std::array<std::string_view, 4> modifier_names{"ctrl", "shift", "alt", "meta"};

constexpr std::array<std::string_view, 10> group_names{
    "letters", "digits",  "function", "navigation", "editing",
    "punctuation", "numpad", "system", "modifiers", "media",
};

// The second text is the short label, the third the name that label_of puts after "Left" or
// "Right".
constexpr std::array<ModifierEntry, 4> standard_modifiers{{
    {Modifier::Ctrl, "Ctrl", "Ctrl"},
    {Modifier::Shift, "Shift", "Shift"},
    {Modifier::Alt, "Alt", "Alt"},
    {Modifier::Meta, "Win", "Win"},
}};

// Not in enum order, so an entry has to be found by its modifier field, not by index.
constexpr std::array<ModifierEntry, 4> symbol_modifiers{{
    {Modifier::Ctrl, "\u2303", "Control"},
    {Modifier::Alt, "\u2325", "Option"},
    {Modifier::Shift, "\u21E7", "Shift"},
    {Modifier::Meta, "\u2318", "Command"},
}};

struct SpecialLabel {
  Key key;
  std::string_view label;
};

// Keys whose label is not their name (letters, digits and modifier keys are handled by rule).
constexpr std::array<SpecialLabel, 43> special_labels{{
    {Key::ArrowUp, "Arrow Up"},
    {Key::ArrowDown, "Arrow Down"},
    {Key::ArrowLeft, "Arrow Left"},
    {Key::ArrowRight, "Arrow Right"},
    {Key::PageUp, "Page Up"},
    {Key::PageDown, "Page Down"},
    {Key::Backquote, "`"},
    {Key::Minus, "-"},
    {Key::Equal, "="},
    {Key::BracketLeft, "["},
    {Key::BracketRight, "]"},
    {Key::Backslash, "\\"},
    {Key::Semicolon, ";"},
    {Key::Quote, "'"},
    {Key::Comma, ","},
    {Key::Period, "."},
    {Key::Slash, "/"},
    {Key::Numpad0, "Numpad 0"},
    {Key::Numpad1, "Numpad 1"},
    {Key::Numpad2, "Numpad 2"},
    {Key::Numpad3, "Numpad 3"},
    {Key::Numpad4, "Numpad 4"},
    {Key::Numpad5, "Numpad 5"},
    {Key::Numpad6, "Numpad 6"},
    {Key::Numpad7, "Numpad 7"},
    {Key::Numpad8, "Numpad 8"},
    {Key::Numpad9, "Numpad 9"},
    {Key::NumpadAdd, "Numpad +"},
    {Key::NumpadSubtract, "Numpad -"},
    {Key::NumpadMultiply, "Numpad *"},
    {Key::NumpadDivide, "Numpad /"},
    {Key::NumpadDecimal, "Numpad ."},
    {Key::NumpadEnter, "Numpad Enter"},
    {Key::NumLock, "Num Lock"},
    {Key::PrintScreen, "Print Screen"},
    {Key::ScrollLock, "Scroll Lock"},
    {Key::MediaPlayPause, "Play / Pause"},
    {Key::MediaTrackNext, "Next Track"},
    {Key::MediaTrackPrevious, "Previous Track"},
    {Key::MediaStop, "Stop"},
    {Key::AudioVolumeUp, "Volume Up"},
    {Key::AudioVolumeDown, "Volume Down"},
    {Key::AudioVolumeMute, "Mute"},
}};

// ControlLeft is 106 and MetaRight 113. modifier_key_code starts from the same 106, so both must
// move if keys are inserted before the modifiers.
bool is_modifier_key(std::uint8_t code) { return code >= 106 && code <= 113; }

// Sorts a key by the prefix of its name where the names share one, and by its code range where
// they do not. NumLock is tested by itself because its name lacks the "Numpad" prefix.
KeyGroup group_of(Key key) {
  const std::uint8_t code = key_code(key);
  const std::string_view name = as_str(key);
  if (is_modifier_key(code)) return KeyGroup::Modifiers;
  if (name.starts_with("Key")) return KeyGroup::Letters;
  if (name.starts_with("Digit")) return KeyGroup::Digits;
  if (key == Key::NumLock || (name.size() >= 6 && name.starts_with("Numpad"))) {
    return KeyGroup::Numpad;
  }
  if (name.starts_with("Media") || (name.size() > 10 && name.starts_with("AudioVolume"))) {
    return KeyGroup::Media;
  }
  if (!name.empty() && name.size() <= 3 && name.starts_with('F')) return KeyGroup::Function;
  // From here on the names have no common prefix, so the ranges follow the enum: ArrowUp is 60 and
  // Delete 69, Enter 70 and Backspace 74, Backquote 75 and Slash 85, PrintScreen 103 and Pause
  // 105.
  if (code >= 60 && code <= 69) return KeyGroup::Navigation;
  if (code >= 70 && code <= 74) return KeyGroup::Editing;
  if (code >= 75 && code <= 85) return KeyGroup::Punctuation;
  if (code >= 103 && code <= 105) return KeyGroup::System;
  return KeyGroup::Numpad;
}

// Tries the rules in turn: modifier keys by side and layout, letters and digits by cutting off the
// prefix ("KeyA" gives "A", "Digit7" gives "7"), then the table of special labels.
std::string label_of(Key key, KeyboardLayout layout) {
  const std::uint8_t code = key_code(key);
  const std::string_view name = as_str(key);
  if (is_modifier_key(code)) {
    // Each modifier has two neighbouring codes, left then right, beginning at an even number.
    // AltRight is 111: (111 - 106) / 2 is 2, which is Alt, and the odd code means right, so the
    // label is "Right Alt", or "Right Option" in the symbol layout.
    const auto modifier = static_cast<Modifier>((code - 106) / 2);
    const std::string_view side = code % 2 == 0 ? "Left" : "Right";
    for (const ModifierEntry& entry : modifier_list(layout)) {
      if (entry.modifier == modifier) return fmt::format("{} {}", side, entry.name);
    }
  }
  if (name.starts_with("Key")) return std::string(name.substr(3));
  if (name.starts_with("Digit")) return std::string(name.substr(5));
  for (const SpecialLabel& special : special_labels) {
    if (special.key == key) return std::string(special.label);
  }
  // Names that already read well are shown unchanged, such as "F5", "Home" or "Escape".
  return std::string(name);
}

}  // namespace

std::optional<Key> key_from_code(std::uint8_t code) {
  // Checked before the cast, so that a Key made here can index key_names: 120 is accepted, 121 is
  // not.
  if (code >= key_count) return std::nullopt;
  return static_cast<Key>(code);
}

std::string_view as_str(Key key) { return key_names[key_code(key)]; }

std::optional<Key> key_from_name(std::string_view name) {
  for (std::size_t i = 0; i < key_names.size(); ++i) {
    if (key_names[i] == name) return static_cast<Key>(i);
  }
  return std::nullopt;
}

std::string_view as_str(Modifier modifier) {
  return modifier_names[static_cast<std::size_t>(modifier)];
}

std::optional<Modifier> modifier_from_name(std::string_view name) {
  for (std::size_t i = 0; i < modifier_names.size(); ++i) {
    if (modifier_names[i] == name) return static_cast<Modifier>(i);
  }
  return std::nullopt;
}

// Ctrl and Shift with KeyA give 106, 108, 0. Ctrl with ControlLeft as the main key gives just 106,
// so that key is not listed twice; with ControlRight it gives 106, 107, as only the left key
// counts as the modifier's own.
std::vector<std::uint8_t> KeyCombination::key_codes() const {
  std::vector<std::uint8_t> codes;
  codes.reserve(modifiers.size() + 1);
  const std::uint8_t main = key_code(key);
  for (Modifier modifier : modifiers) {
    const std::uint8_t code = modifier_key_code(modifier);
    if (code != main) codes.push_back(code);
  }
  codes.push_back(main);
  return codes;
}

std::string_view as_str(KeyGroup group) { return group_names[static_cast<std::size_t>(group)]; }

// Returns a reference to a constant table, which stays valid for callers to keep.
const std::array<ModifierEntry, 4>& modifier_list(KeyboardLayout layout) {
  return layout == KeyboardLayout::Symbol ? symbol_modifiers : standard_modifiers;
}

// The code field is a view into the name table, while the label is an owned string because
// label_of may have to compose it.
KeyEntry key_entry(Key key, KeyboardLayout layout) {
  return KeyEntry{.code = as_str(key), .label = label_of(key, layout), .group = group_of(key)};
}

}  // namespace korvel::domain
