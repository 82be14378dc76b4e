/*
 * Fixes the key tables on which stored names and numeric codes depend: name to key, key to code,
 * and back. On top of them it checks the order in which a combination yields its codes, and the
 * labels, groups and modifier lists for each keyboard layout. Codes run without gaps from 0 to
 * key_count - 1, which lets two of the tests visit all keys with a simple loop.
 */
#include "domain/keys.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace korvel::domain {
namespace {

// Samples mostly the first and last keys of runs of codes, so a key inserted in or removed from a
// run shifts a later sample. F1 is 36 and F24 is 59, for instance, which leaves exactly 24 codes
// for the function keys.
TEST(Key, NamesAndCodes) {
  const struct {
    std::string_view name;
    std::uint8_t code;
  } cases[] = {
      {"KeyA", 0},          {"KeyZ", 25},          {"Digit0", 26},         {"Digit9", 35},
      {"F1", 36},           {"F24", 59},           {"ArrowUp", 60},        {"Delete", 69},
      {"Enter", 70},        {"Backspace", 74},     {"Backquote", 75},      {"Slash", 85},
      {"Numpad0", 86},      {"NumpadAdd", 96},     {"NumLock", 102},       {"PrintScreen", 103},
      {"Pause", 105},       {"ControlLeft", 106},  {"ShiftLeft", 108},     {"MetaRight", 113},
      {"MediaPlayPause", 114}, {"AudioVolumeUp", 118}, {"AudioVolumeMute", 120},
  };
  for (const auto& c : cases) {
    const auto key = key_from_name(c.name);
    ASSERT_TRUE(key) << c.name;
    EXPECT_EQ(key_code(*key), c.code) << c.name;
  }
}

TEST(Key, EveryCodeRoundTripsThroughItsName) {
  // The counter is a uint8_t, so the loop ends only while key_count is at most 255. With 121 keys
  // the last code is 120, and 121 is the first one refused below.
  for (std::uint8_t code = 0; code < key_count; ++code) {
    const auto key = key_from_code(code);
    ASSERT_TRUE(key);
    // The cast makes a failure print the number; a uint8_t would be streamed as a character.
    EXPECT_EQ(key_from_name(as_str(*key)), key) << int(code);
  }
  EXPECT_FALSE(key_from_code(121));
}

// Names are matched whole: a label such as "A", a trailing space, a modifier without its side and
// a number past F24 all find nothing. Modifier names follow their own spelling, in lower case, so
// "shift" is found and "Shift" is not.
TEST(Key, LookupIsExactAndCaseSensitive) {
  for (std::string_view name : {"keya", "KEYA", "A", "", "KeyA ", "Control", "F25", "Numpad"}) {
    EXPECT_FALSE(key_from_name(name)) << name;
  }
  EXPECT_EQ(modifier_from_name("shift"), Modifier::Shift);
  EXPECT_FALSE(modifier_from_name("Shift"));
  EXPECT_FALSE(modifier_from_name("cmd"));
}

// The modifiers come out as their left-hand keys in the fixed order Ctrl 106, Shift 108, Alt 110,
// Meta 112, whatever order the settings had, with the main key last. No code is repeated: Ctrl
// with ControlLeft gives just 106, whereas ControlRight is a separate key and gives 106, 107.
TEST(KeyCombination, KeyCodesInPressingOrder) {
  using M = Modifier;
  const struct {
    std::vector<Modifier> modifiers;  // in the order the settings listed them
    Key key;
    std::vector<std::uint8_t> codes;
  } cases[] = {
      {{M::Ctrl, M::Shift}, Key::KeyA, {106, 108, 0}},
      {{M::Shift, M::Ctrl}, Key::KeyA, {106, 108, 0}},
      {{M::Ctrl}, Key::ControlLeft, {106}},
      {{M::Ctrl}, Key::ControlRight, {106, 107}},
      {{M::Meta, M::Alt}, Key::F5, {110, 112, 40}},
      {{M::Shift, M::Ctrl, M::Shift}, Key::ShiftLeft, {106, 108}},
      {{}, Key::Enter, {70}},
  };
  for (const auto& c : cases) {
    const KeyCombination combination{.modifiers = {c.modifiers.begin(), c.modifiers.end()},
                                     .key = c.key};
    EXPECT_EQ(combination.key_codes(), c.codes) << as_str(c.key);
  }
}

// The layout changes how modifier keys are labelled: MetaRight reads "Right Win" in Standard, and
// MetaLeft reads "Left Command" in Symbol. The entry's code is the key's name, not its number.
TEST(Keyboard, KeyEntries) {
  using L = KeyboardLayout;
  using G = KeyGroup;
  const struct {
    Key key;
    L layout;
    std::string_view label;
    KeyGroup group;
  } cases[] = {
      {Key::KeyQ, L::Standard, "Q", G::Letters},
      {Key::Digit9, L::Standard, "9", G::Digits},
      {Key::F24, L::Standard, "F24", G::Function},
      {Key::Home, L::Standard, "Home", G::Navigation},
      {Key::ArrowLeft, L::Standard, "Arrow Left", G::Navigation},
      {Key::Space, L::Standard, "Space", G::Editing},
      {Key::Backslash, L::Standard, "\\", G::Punctuation},
      {Key::NumpadSubtract, L::Standard, "Numpad -", G::Numpad},
      {Key::NumLock, L::Standard, "Num Lock", G::Numpad},
      {Key::Pause, L::Standard, "Pause", G::System},
      {Key::ControlRight, L::Standard, "Right Ctrl", G::Modifiers},
      {Key::MetaRight, L::Standard, "Right Win", G::Modifiers},
      {Key::AltLeft, L::Symbol, "Left Option", G::Modifiers},
      {Key::MetaLeft, L::Symbol, "Left Command", G::Modifiers},
      {Key::MediaTrackPrevious, L::Standard, "Previous Track", G::Media},
      {Key::AudioVolumeMute, L::Standard, "Mute", G::Media},
  };
  for (const auto& c : cases) {
    const KeyEntry entry = key_entry(c.key, c.layout);
    EXPECT_EQ(entry.code, as_str(c.key));
    EXPECT_EQ(entry.label, c.label) << as_str(c.key);
    EXPECT_EQ(as_str(entry.group), as_str(c.group)) << as_str(c.key);
  }
}

// Counts the keys in each group over the whole code range. The expected sizes add up to 121, so
// adding a key means raising the count of its group here.
TEST(Keyboard, EveryKeyFallsIntoTheRightGroup) {
  std::map<std::string, int> sizes;
  for (std::uint8_t code = 0; code < key_count; ++code) {
    ++sizes[std::string(as_str(key_entry(*key_from_code(code), KeyboardLayout::Standard).group))];
  }
  const std::map<std::string, int> expected{
      {"letters", 26},  {"digits", 10}, {"function", 24}, {"navigation", 10}, {"editing", 5},
      {"punctuation", 11}, {"numpad", 17}, {"system", 3},  {"modifiers", 8},   {"media", 7},
  };
  EXPECT_EQ(sizes, expected);
}

// The order is part of the expectation, as arrays compare element by element: Standard puts Shift
// before Alt, Symbol puts Alt before Shift. The two texts of an entry coincide in Standard, while
// Symbol has a sign and a spelled-out name.
TEST(Keyboard, ModifierListsPerLayout) {
  const auto& standard = modifier_list(KeyboardLayout::Standard);
  const std::array<ModifierEntry, 4> expected_standard{{
      {Modifier::Ctrl, "Ctrl", "Ctrl"},
      {Modifier::Shift, "Shift", "Shift"},
      {Modifier::Alt, "Alt", "Alt"},
      {Modifier::Meta, "Win", "Win"},
  }};
  EXPECT_EQ(standard, expected_standard);

  const auto& symbol = modifier_list(KeyboardLayout::Symbol);
  const std::array<ModifierEntry, 4> expected_symbol{{
      {Modifier::Ctrl, "\u2303", "Control"},
      {Modifier::Alt, "\u2325", "Option"},
      {Modifier::Shift, "\u21e7", "Shift"},
      {Modifier::Meta, "\u2318", "Command"},
  }};
  EXPECT_EQ(symbol, expected_symbol);
}

}  // namespace
}  // namespace korvel::domain
