/*
 * Pins the debug text of steps and durations, character by character. A table pairs sample steps
 * with their full text, including nested sounds, sources, actions and conditions, and a second
 * test covers durations at the ends of their range. Since the comparison is exact, renaming a
 * field, reordering fields or changing a default that gets printed breaks a row.
 */
#include <gtest/gtest.h>

#include "domain/step.hpp"

namespace korvel::domain {
namespace {

// Optional fields print as Some(...) or None. Modifiers print in a fixed order, not the order
// given: Shift, Ctrl comes out as {Ctrl, Shift}.
TEST(StepDebugText, NamesEachVariantAndItsFieldsInOrder) {
  // The args are a JSON value, so they print as bare JSON, unlike the quoted and escaped action
  // settings below.
  const SourceRef source{"deck.tools", "level", JsonValue::parse(R"({"a":[1]})"), SourceKind::Run, "changed"};
  // The raw string holds a backslash followed by the letter n, not a line break. The debug text
  // escapes both quotes and backslashes, so the backslash is doubled there. The fields left out
  // here still print, as enabled: true and children: {}.
  const Action action{.id = 3, .uuid = "u", .action_list_id = 2, .kind = "toggle", .group = "deck.tools",
                      .position = 1, .settings = R"({"x":"\n"})"};
  const struct {
    Step step;
    std::string_view text;
  } cases[] = {
      {Step::AdvanceState{}, "AdvanceState"},
      {Step::SetState{12}, "SetState(12)"},
      {Step::OpenBoard{4, "c"}, R"(OpenBoard { board_id: 4, client_uuid: Some("c") })"},
      {Step::MissingBoard{"b-1"}, R"(MissingBoard { board_uuid: "b-1" })"},
      {Step::SwitchProfile{2, std::nullopt}, "SwitchProfile { profile_id: 2, client_uuid: None }"},
      {Step::Delay{Duration::from_millis(1500)}, "Delay(1.5s)"},
      {Step::Delay{Duration::from_millis(100)}, "Delay(100ms)"},
      {Step::Delay{Duration{}}, "Delay(0ns)"},
      {Step::PlaySound{{"a.wav", SoundTag{"t"}, Volume{0.5F}, AudioDevice{"Speakers"}}, true},
       R"(PlaySound { sound: SoundSpec { path: "a.wav", tag: Some(SoundTag("t")), volume: Volume(0.5), device: Named("Speakers") }, await_completion: true })"},
      {Step::StopSound{}, "StopSound { scope: All }"},
      {Step::StopSound{{SoundTag{"t"}}}, R"(StopSound { scope: Tagged(SoundTag("t")) })"},
      {Step::SetVariable{"v", {ScalarValue(5.0)}}, R"(SetVariable { uuid: "v", value: Literal(Number(5.0)) })"},
      {Step::SetVariable{"v", {source}},
       R"(SetVariable { uuid: "v", value: Source(SourceRef { group: "deck.tools", key: "level", args: {"a":[1]}, kind: Run, action: Some("changed") }) })"},
      {Step::Hotkey{{{Modifier::Shift, Modifier::Ctrl}, Key::KeyS}, HotkeyMode::Down},
       "Hotkey { combination: KeyCombination { modifiers: {Ctrl, Shift}, key: KeyS }, mode: Down }"},
      {Step::PluginAction{action, PluginActionContext::Standalone},
       R"(PluginAction { action: Action { id: 3, uuid: "u", action_list_id: 2, kind: "toggle", group: "deck.tools", position: 1, settings: Some("{\"x\":\"\\n\"}"), enabled: true, children: {} }, context: Standalone })"},
      {Step::SeedRoutineParams{"r", {{"a", Operand{std::string("x")}}, {"b", Operand{true}}}},
       R"(SeedRoutineParams { routine_uuid: "r", args: [("a", String("x")), ("b", Bool(true))] })"},
      {Step::IfElse{Condition{Condition::And{{Condition{Condition::Predicate{
                        SourceRef{"g", "k", nullptr, SourceKind::Variable, std::nullopt}, ComparisonOp::Gte,
                        Operand{2.0}}}}}},
                    {Step::GoBack{}},
                    {}},
       R"(IfElse { condition: And([Predicate { source: SourceRef { group: "g", key: "k", args: null, kind: Variable, action: None }, op: Gte, operand: Number(2.0) }]), then_branch: [GoBack], else_branch: [] })"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_text(c.step), c.text);
  }
}

TEST(StepDebugText, DurationsKeepTheirFullPrecision) {
  // 18446744073709551615 ms is 18446744073709551 s and 615 ms. These 20 digits don't fit a double,
  // so the text has to come from integers.
  EXPECT_EQ(debug_text(Duration::from_millis(18446744073709551615ULL)), "18446744073709551.615s");
  // The nanoseconds are padded to nine digits; without the zeros, 1 ns would read as a tenth of a
  // second.
  EXPECT_EQ(debug_text(Duration{1, 1}), "1.000000001s");
  // Below one second the unit shrinks to fit: 1500 ns is 1.5µs.
  EXPECT_EQ(debug_text(Duration{0, 1'500}), "1.5µs");
}

}  // namespace
}  // namespace korvel::domain
