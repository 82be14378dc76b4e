/*
 * Checks how an action's stored settings text becomes a typed record for each kind of action. The
 * shared helper runs tables of a text and the record it must give, or none when the text must be
 * refused. A separate test pins the error text for hotkeys, and the last one covers how deep the
 * JSON may nest. Across the kinds the same rules recur: names match by case, unknown members are
 * skipped, and whether null counts as absent depends on the member.
 */
#include "application/action_service/compiler/settings.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace korvel::application::action_service::compiler {
namespace {

using domain::HotkeyMode;
using domain::Key;
using domain::Modifier;

template <class Record>
struct Case {
  std::optional<std::string> text;
  std::optional<Record> expected;  // none: no record
};

template <class Record>
void expect_reads(std::initializer_list<Case<Record>> cases) {
  for (const auto& c : cases) {
    // Absent settings and empty text are passed on as different inputs, since their errors differ:
    // one says the action has no settings, the other that the text ended early.
    auto read = Record::deserialize(c.text ? SettingsText(*c.text) : SettingsText{});
    const std::string shown = c.text.value_or("<no settings>");
    // A fatal check leaves just this helper, so the remaining cases of one table are skipped while
    // a later expect_reads in the same test still runs.
    ASSERT_EQ(read.has_value(), c.expected.has_value()) << shown;
    if (c.expected) {
      EXPECT_EQ(*read, *c.expected) << shown;
    }
  }
}

TEST(SettingsTest, NoTextOrNoObjectGivesNoRecordOfAnyKind) {
  // StopSoundSettings is the telling one here: it reads from `{}` with defaults, yet missing
  // settings, blank text or null must not fall back to those defaults.
  for (std::optional<std::string> text : {std::optional<std::string>{}, std::optional<std::string>{""},
                                          std::optional<std::string>{" \n"}, std::optional<std::string>{"null"},
                                          std::optional<std::string>{"\"x\""}, std::optional<std::string>{"{"}}) {
    const SettingsText settings = text ? SettingsText(*text) : SettingsText{};
    EXPECT_FALSE(DelaySettings::deserialize(settings));
    EXPECT_FALSE(StopSoundSettings::deserialize(settings));
    EXPECT_FALSE(HotkeySettings::deserialize(settings));
    EXPECT_FALSE(IfElseSettings::deserialize(settings));
  }
}

TEST(SettingsTest, DelayTakesOnlyAnUnsigned64BitInteger) {
  // The largest value is 2^64 - 1, and one more is refused instead of wrapping round. The number
  // must also be written as an integer: 1.0 and 1e3 have whole values but are refused for their
  // form. The entire text has to be valid JSON, so a broken array in the skipped member `x` fails
  // a record whose `ms` was fine.
  expect_reads<DelaySettings>({
      {R"({"ms":0})", DelaySettings{0}},
      {R"({"ms":1500})", DelaySettings{1500}},
      {R"({"ms":18446744073709551615})", DelaySettings{18446744073709551615ULL}},
      {R"({"ms":18446744073709551616})", std::nullopt},
      {R"({"ms":-1})", std::nullopt},
      {R"({"ms":1.5})", std::nullopt},
      {R"({"ms":1e3})", std::nullopt},
      {R"({"ms":1.0})", std::nullopt},
      {R"({"ms":"100"})", std::nullopt},
      {R"({"ms":null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"ms":1,"ms":1})", std::nullopt},
      {R"({"ms":1,})", std::nullopt},
      {R"({"ms":1} {})", std::nullopt},
      {R"({"MS":1,"ms":2})", DelaySettings{2}},
      {R"({"ms":2,"x":[1,})", std::nullopt},
  });
}

TEST(SettingsTest, HotkeyNamesExactlyAndKeepsModifiersAsGiven) {
  // An absent mode means tap and absent modifiers mean none, but null stands for neither and is
  // refused. Modifiers keep their order and repeats: two "ctrl" entries stay two.
  expect_reads<HotkeySettings>({
      {R"({"key":"KeyS","modifiers":["ctrl","shift"]})", HotkeySettings{HotkeyMode::Tap, {Modifier::Ctrl, Modifier::Shift}, Key::KeyS}},
      {R"({"key":"F24","mode":"down","modifiers":["ctrl","ctrl"]})", HotkeySettings{HotkeyMode::Down, {Modifier::Ctrl, Modifier::Ctrl}, Key::F24}},
      {R"({"key":"AudioVolumeMute","mode":"up"})", HotkeySettings{HotkeyMode::Up, {}, Key::AudioVolumeMute}},
      {R"({"key":"a"})", std::nullopt},
      {R"({"key":"F25"})", std::nullopt},
      {R"({"key":"KeyA","modifiers":["Ctrl"]})", std::nullopt},
      {R"({"key":"KeyA","mode":"Tap"})", std::nullopt},
      {R"({"key":"KeyA","mode":null})", std::nullopt},
      {R"({"key":"KeyA","modifiers":null})", std::nullopt},
      {R"({"modifiers":[]})", std::nullopt},
      // A name may also be an object holding only that name, set to null.
      {R"({"key":{"F5":null}})", HotkeySettings{HotkeyMode::Tap, {}, Key::F5}},
      {R"({"key":"KeyA","mode":{"down":null},"modifiers":[{"ctrl":null},"shift"]})",
       HotkeySettings{HotkeyMode::Down, {Modifier::Ctrl, Modifier::Shift}, Key::KeyA}},
      {R"({"key":{"F5":true}})", std::nullopt},
      {R"({"key":{"F5":null,"F6":null}})", std::nullopt},
      {R"({"key":{}})", std::nullopt},
      {R"({"key":{"Control":null}})", std::nullopt},
      {R"({"key":"KeyA","modifiers":"ctrl"})", std::nullopt},
      {R"({"key":"KeyA","modifiers":[{"Ctrl":null}]})", std::nullopt},
  });
}

// Why a hotkey's settings do not read, in the JSON reader's words and with the place of the fault:
// the first fault in the text is the one told.
TEST(SettingsTest, AHotkeyThatDoesNotReadSaysWhyAndWhere) {
  struct Failure {
    std::optional<std::string> text;
    std::string starts;  // the error's text starts so
    // Left empty, this matches every text, because each string ends with the empty one. It is
    // filled in where the list of key names is too long to write out and the place has to be
    // checked separately.
    std::string ends = {};
  };
  // Reading stops at the first fault in text order. In the last case both the mode and the key are
  // wrong, at columns 9 and 21, and the error names the mode. The expected prefix includes the
  // place wherever the message is short enough to be given whole.
  const std::vector<Failure> cases = {
      {std::nullopt, "the action has no settings"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {R"("KeyA")", R"(invalid type: string "KeyA", expected struct HotkeySettings at line 1 column 1)"},
      {R"({"modifiers":[]})", "missing field `key` at line 1 column 16"},
      {R"({"key":"KeyA","key":"KeyB"})", "duplicate field `key` at line 1 column 15"},
      // Every key name is offered, in the order of the key codes.
      {R"({"key":"a"})", "unknown variant `a`, expected one of `KeyA`, `KeyB`, `KeyC`, ",
       ", `AudioVolumeDown`, `AudioVolumeMute` at line 1 column 8"},
      {R"({"key":{"Control":null}})", "unknown variant `Control`, expected one of `KeyA`, ", " at line 1 column 9"},
      {R"({"key":"KeyA","mode":"Tap"})", "unknown variant `Tap`, expected one of `tap`, `down`, `up` at line 1 column 22"},
      {R"({"key":"KeyA","modifiers":["ctrl","Ctrl"]})",
       "unknown variant `Ctrl`, expected one of `ctrl`, `shift`, `alt`, `meta` at line 1 column 35"},
      {R"({"key":{"F5":true}})", "invalid type: boolean `true`, expected unit at line 1 column 14"},
      {R"({"key":"KeyA","modifiers":"ctrl"})", R"(invalid type: string "ctrl", expected a sequence at line 1 column 27)"},
      // A number, a boolean, null or an array is no name at all; neither is an object of two names.
      {R"({"key":5})", "expected value at line 1 column 8"},
      {R"({"key":"KeyA","mode":null})", "expected value at line 1 column 22"},
      {R"({"key":"KeyA","modifiers":[["ctrl"]]})", "expected value at line 1 column 28"},
      {R"({"key":{}})", "expected value at line 1 column 9"},
      {R"({"key":{"F5":null,"F6":null}})", "expected `}` at line 1 column 19"},
      {R"({"mode":"Tap","key":"nope"})", "unknown variant `Tap`, expected one of `tap`, `down`, `up` at line 1 column 9"},
  };
  for (const Failure& c : cases) {
    const std::string shown = c.text.value_or("<no settings>");
    auto read = HotkeySettings::deserialize(c.text ? SettingsText(*c.text) : SettingsText{});
    ASSERT_FALSE(read) << shown;
    const std::string error = read.error().to_string();
    EXPECT_TRUE(error.starts_with(c.starts)) << shown << ": " << error;
    EXPECT_TRUE(error.ends_with(c.ends)) << shown << ": " << error;
  }
}

TEST(SettingsTest, OpenBoardAndSwitchProfileReadTheirIds) {
  // Here null does equal an absent member for the two optional ids, but not for the required
  // `boardUuid`. The profile id is a signed 32-bit integer: 2147483648 is one above the maximum
  // and 3.0 has the wrong form, and either one refuses the whole record.
  expect_reads<OpenBoardSettings>({
      {R"({"boardUuid":"b"})", OpenBoardSettings{"b", std::nullopt, std::nullopt}},
      {R"({"boardUuid":"b","profileId":null,"clientUuid":null})", OpenBoardSettings{"b", std::nullopt, std::nullopt}},
      {R"({"boardUuid":"b","profileId":-1,"clientUuid":"c"})", OpenBoardSettings{"b", -1, "c"}},
      {R"({"boardUuid":"b","profileId":2147483648})", std::nullopt},
      {R"({"boardUuid":"b","profileId":3.0})", std::nullopt},
      {R"({"boardUuid":null})", std::nullopt},
  });
  // The profile id is required in this record, so the null that opening a board accepts is refused
  // here.
  expect_reads<SwitchProfileSettings>({
      {R"({"profileId":2})", SwitchProfileSettings{2, std::nullopt}},
      {R"({"profileId":-2147483648,"clientUuid":"c"})", SwitchProfileSettings{-2147483648, "c"}},
      {R"({"profileId":null})", std::nullopt},
      {R"({"clientUuid":"c"})", std::nullopt},
  });
}

TEST(SettingsTest, SoundsTakeTheirDefaultsWhenMembersAreAbsentButNotWhenNull) {
  // The volume is 1 when absent and isn't limited to that: 3 is kept. A number beyond the range of
  // a float is brought to its nearest end, so 1e39 becomes the largest float, about 3.4e38, and
  // -1e39 the lowest, where infinity might be expected. The path has no default.
  expect_reads<PlaySoundSettings>({
      {R"({"path":"a.mp3","await":true})", PlaySoundSettings{"a.mp3", "", 1.0F, "", true}},
      {R"({"path":"a.mp3","name":"t","volume":0.5})", PlaySoundSettings{"a.mp3", "t", 0.5F, "", false}},
      {R"({"path":"a.mp3","volume":3,"device":"Speakers"})", PlaySoundSettings{"a.mp3", "", 3.0F, "Speakers", false}},
      {R"({"path":"a.mp3","volume":1e39})", PlaySoundSettings{"a.mp3", "", std::numeric_limits<float>::max(), "", false}},
      {R"({"path":"a.mp3","volume":-1e39})",
       PlaySoundSettings{"a.mp3", "", std::numeric_limits<float>::lowest(), "", false}},
      {R"({"path":"a.mp3","name":null})", std::nullopt},
      {R"({"path":"a.mp3","volume":null})", std::nullopt},
      {R"({"path":"a.mp3","await":1})", std::nullopt},
      {R"({"name":"t"})", std::nullopt},
  });
  // The name is kept exactly, surrounding spaces included, and may be absent altogether.
  expect_reads<StopSoundSettings>({
      {R"({})", StopSoundSettings{""}},
      {R"({"name":" t "})", StopSoundSettings{" t "}},
      {R"({"name":null})", std::nullopt},
  });
}

TEST(SettingsTest, CallRoutineKeepsArgumentsUnreadAndTheLaterOfARepeatedKey) {
  // The arguments stay plain JSON, so "not an operand" does not fail the record. A repeated key
  // inside `args` is allowed and the later value wins: `a` ends up as the object, not 1. A
  // repeated member of a settings object, such as `ms` or `key`, is refused.
  auto read = CallRoutineSettings::deserialize(R"({"routineUuid":"r","args":{"a":1,"b":"not an operand","a":{"type":"bool","value":true}}})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->routine_uuid, "r");
  ASSERT_EQ(read->args.size(), 2U);
  EXPECT_TRUE(read->args.at("a").is_object());
  EXPECT_TRUE(read->args.at("b").is_string());

  expect_reads<CallRoutineSettings>({
      {R"({"routineUuid":"r"})", CallRoutineSettings{"r", {}}},
      {R"({"routineUuid":"r","args":null})", std::nullopt},
      {R"({"routineUuid":"r","args":[]})", std::nullopt},
      {R"({"args":{}})", std::nullopt},
  });
}

TEST(SettingsTest, SetVariableTakesEitherNameOfTheUuidButNotBoth) {
  const RawSetVariableValue number{domain::ScalarValue(5.0)};
  // The two names stand for one member, so giving both counts as a repeat and fails even though
  // the values agree. A bare 5 reads as the number 5.0.
  expect_reads<SetVariableSettings>({
      {R"({"uuid":"v","value":5})", SetVariableSettings{"v", number}},
      {R"({"variableUuid":"v","value":5})", SetVariableSettings{"v", number}},
      {R"({"uuid":"v","variableUuid":"v","value":5})", std::nullopt},
      {R"({"uuid":"v","value":null})", std::nullopt},
      {R"({"uuid":"v"})", std::nullopt},
  });
  expect_reads<ChangeStateSettings>({
      {R"({"value":"s"})", ChangeStateSettings{"s"}},
      {R"({"value":1})", std::nullopt},
  });
}

// An if-else whose condition lies at level 2 holds `ands` nested "and" groups (two levels each) and,
// inside the innermost, an array nested `extra` levels in an ignored member.
std::string if_else_settings(int ands, int extra) {
  std::string open;
  std::string close;
  for (int i = 0; i < ands; ++i) {
    open += R"({"type":"and","conditions":[)";
    close = "]}" + close;
  }
  // The array is closed inside an otherwise valid group, so depth is the one thing that can make
  // the text fail.
  std::string innermost = R"({"type":"and","conditions":[],"x":)" + std::string(static_cast<std::size_t>(extra), '[') +
                          std::string(static_cast<std::size_t>(extra), ']') + "}";
  return R"({"condition":)" + open + innermost + close + "}";
}

TEST(SettingsTest, NestingIsBoundedInValuesThatAreReadButNotInSkippedOnes) {
  // Levels: settings 1, 62 ands 2..125, innermost and 126, its ignored member 127 and deeper.
  EXPECT_TRUE(IfElseSettings::deserialize(if_else_settings(62, 1)).has_value());
  // One more array reaches level 128, past the limit of 127: the ignored member of a condition
  // still counts towards the depth.
  EXPECT_FALSE(IfElseSettings::deserialize(if_else_settings(62, 2)).has_value());

  // An unknown member of the settings object itself is skipped without that limit: 300 nested
  // arrays are passed over and `ms` still reads as 5.
  const std::string deep_ignored = R"({"ms":5,"skip":)" + std::string(300, '[') + std::string(300, ']') + "}";
  EXPECT_EQ(DelaySettings::deserialize(deep_ignored), DelaySettings{5});

  // An error inside the condition fails the settings as a whole, and so does a missing condition,
  // for which there is no default.
  EXPECT_FALSE(IfElseSettings::deserialize(R"({"condition":{"type":"or"}})").has_value());
  EXPECT_FALSE(IfElseSettings::deserialize(R"({"other":1})").has_value());
}

}  // namespace
}  // namespace korvel::application::action_service::compiler
