#pragma once
// The keys a hotkey action can send, the modifiers, key combinations and the keyboard description
// that the front-end offers the user. Key names are the W3C UI Events `code` values, so a front-end
// can take them straight from keyboard events; the numeric code is a key's identity inside the
// program.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::domain {

// The 121 keys; the underlying value is the key's code, 0 to 120.
enum class Key : std::uint8_t {
  KeyA, KeyB, KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM,
  KeyN, KeyO, KeyP, KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
  ArrowUp, ArrowDown, ArrowLeft, ArrowRight, Home, End, PageUp, PageDown, Insert, Delete,
  Enter, Escape, Tab, Space, Backspace,
  Backquote, Minus, Equal, BracketLeft, BracketRight, Backslash, Semicolon, Quote, Comma, Period,
  Slash,
  Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9,
  NumpadAdd, NumpadSubtract, NumpadMultiply, NumpadDivide, NumpadDecimal, NumpadEnter, NumLock,
  PrintScreen, ScrollLock, Pause,
  ControlLeft, ControlRight, ShiftLeft, ShiftRight, AltLeft, AltRight, MetaLeft, MetaRight,
  MediaPlayPause, MediaTrackNext, MediaTrackPrevious, MediaStop,
  AudioVolumeUp, AudioVolumeDown, AudioVolumeMute,
};

inline constexpr std::size_t key_count = 121;

constexpr std::uint8_t key_code(Key key) { return static_cast<std::uint8_t>(key); }
// The key of a code; none outside 0 to 120.
std::optional<Key> key_from_code(std::uint8_t code);
// The key's name ("KeyA", "ArrowUp").
std::string_view as_str(Key key);
// Exact, case-sensitive lookup among the 121 names.
std::optional<Key> key_from_name(std::string_view name);

// Ordered Ctrl, Shift, Alt, Meta.
enum class Modifier : std::uint8_t { Ctrl, Shift, Alt, Meta };

// "ctrl", "shift", "alt", "meta".
std::string_view as_str(Modifier modifier);
std::optional<Modifier> modifier_from_name(std::string_view name);
// A modifier is pressed as the left key of its pair: ControlLeft, ShiftLeft, AltLeft, MetaLeft.
constexpr std::uint8_t modifier_key_code(Modifier modifier) {
  return static_cast<std::uint8_t>(106 + 2 * static_cast<int>(modifier));
}

struct KeyCombination {
  // Each modifier at most once, iterated in the order of Modifier whatever order they were added in.
  std::set<Modifier> modifiers{};
  Key key = Key::KeyA;

  // The codes to press, in pressing order: the modifiers' codes in set order, leaving out one that
  // is the main key itself, then the main key.
  std::vector<std::uint8_t> key_codes() const;

  friend bool operator==(const KeyCombination&, const KeyCombination&) = default;
};

// Which labels the keyboard description uses: Ctrl/Alt/Win, or the symbol layout's ⌃ ⌥ ⇧ ⌘ with
// Control/Option/Shift/Command.
enum class KeyboardLayout : std::uint8_t { Standard, Symbol };

enum class KeyGroup : std::uint8_t {
  Letters, Digits, Function, Navigation, Editing, Punctuation, Numpad, System, Modifiers, Media,
};

// "letters", "digits", "function", "navigation", "editing", "punctuation", "numpad", "system",
// "modifiers", "media".
std::string_view as_str(KeyGroup group);

struct ModifierEntry {
  Modifier modifier;
  std::string_view label{};
  std::string_view name{};
  friend bool operator==(const ModifierEntry&, const ModifierEntry&) = default;
};

struct KeyEntry {
  std::string_view code{};  // the key's name
  std::string label{};
  KeyGroup group;
  friend bool operator==(const KeyEntry&, const KeyEntry&) = default;
};

// The four modifiers as the layout lists them (the symbol layout puts Alt before Shift).
const std::array<ModifierEntry, 4>& modifier_list(KeyboardLayout layout);
// How the front-end shows a key.
KeyEntry key_entry(Key key, KeyboardLayout layout);

}  // namespace korvel::domain
