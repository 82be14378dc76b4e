/*
 * Checks the step variant and the duration type that delays use. The first tests tie the variant's
 * alternatives to their action ids and show that a step can hold, copy and compare whole branches
 * of further steps. The rest cover the split of milliseconds into seconds and nanoseconds and the
 * conversion to chrono, which stops at the largest value instead of overflowing.
 */
#include "domain/step.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace korvel::domain {
namespace {

// A plugin action joins its group and kind with a dot: "com.acme.hue" and "lights.toggle" give
// "com.acme.hue.lights.toggle". Ids are not unique to an alternative, since a missing board
// reports the same id as an opened one.
TEST(Step, ActionIdOfEveryVariant) {
  Action plugin_action{.kind = "lights.toggle", .group = "com.acme.hue", .settings = R"({"a":1})"};
  const struct {
    Step step;
    std::string_view id;
  } cases[] = {
      {Step::AdvanceState{}, "system.next-state"},
      {Step::RandomState{}, "system.random-state"},
      {Step::SetState{7}, "system.change-state"},
      {Step::OpenBoard{.board_id = 2}, "system.open-board"},
      {Step::GoBack{}, "system.go-back"},
      {Step::SwitchProfile{.profile_id = 1, .client_uuid = "c"}, "system.switch-profile"},
      {Step::Delay{Duration::from_millis(100)}, "system.delay"},
      {Step::PlaySound{.sound = {.path = "a.mp3"}}, "system.play-sound"},
      {Step::StopSound{}, "system.stop-sound"},
      {Step::SetVariable{.uuid = "v", .value = {ScalarValue(1.0)}}, "system.set-variable"},
      {Step::Hotkey{.combination = {.key = Key::KeyA}}, "system.hotkey"},
      {Step::PluginAction{.action = plugin_action}, "com.acme.hue.lights.toggle"},
      {Step::SeedRoutineParams{.routine_uuid = "r"}, "system.call-routine"},
      {Step::IfElse{}, "system.if-else"},
      {Step::MissingBoard{"b"}, "system.open-board"},
  };
  // Forces one row per alternative: a new alternative fails here until it has a row.
  ASSERT_EQ(std::size(cases), std::variant_size_v<Step::Variant>);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Rows must follow the order in which the variant declares its alternatives.
    EXPECT_EQ(cases[i].step.value.index(), i);
    EXPECT_EQ(action_id(cases[i].step), cases[i].id);
  }
}

TEST(Step, BranchesAreProgramsOfTheirOwn) {
  Step::IfElse branch{
      .condition = {Condition::Predicate{.source = {.group = "system", .key = "isPlaying"},
                                         .op = ComparisonOp::Eq,
                                         .operand = {true}}},
      .then_branch = {Step::GoBack{}, Step::IfElse{}},
      .else_branch = {},
  };
  const Step step = branch;
  // The nested steps are read from the copy, so this also shows that copying carries the branches
  // along.
  const Step copy = step;
  EXPECT_EQ(copy, step);
  const auto& nested = std::get<Step::IfElse>(copy.value);
  ASSERT_EQ(nested.then_branch.size(), 2U);
  EXPECT_EQ(action_id(nested.then_branch[1]), "system.if-else");
  EXPECT_TRUE(nested.else_branch.empty());
}

TEST(Duration, FromMillisSplitsSecondsAndNanos) {
  EXPECT_EQ(Duration::from_millis(0), (Duration{0, 0}));
  EXPECT_EQ(Duration::from_millis(1500), (Duration{1, 500'000'000}));
  // 18446744073709551615 ms leaves a remainder of 615 ms, which is 615,000,000 ns.
  EXPECT_EQ(Duration::from_millis(std::numeric_limits<std::uint64_t>::max()),
            (Duration{18446744073709551ULL, 615'000'000}));
}

TEST(Duration, TimerWaitsSaturateInsteadOfWrapping) {
  using std::chrono::nanoseconds;
  constexpr auto max = nanoseconds::max().count();
  // With a 64-bit count the limit is 9223372036 s and 854775807 ns, so one more nanosecond still
  // makes a valid fraction of a second.
  const std::uint64_t max_seconds = static_cast<std::uint64_t>(max / 1'000'000'000);
  const auto max_nanos = static_cast<std::uint32_t>(max % 1'000'000'000);
  EXPECT_EQ(Duration::from_millis(1500).to_chrono(), nanoseconds(1'500'000'000));
  EXPECT_EQ((Duration{max_seconds, max_nanos}).to_chrono(), nanoseconds::max());
  // One nanosecond under the limit converts exactly, so saturation doesn't set in early.
  EXPECT_EQ((Duration{max_seconds, max_nanos - 1}).to_chrono(), nanoseconds(max - 1));
  EXPECT_EQ((Duration{max_seconds, max_nanos + 1}).to_chrono(), nanoseconds::max());
  EXPECT_EQ(Duration::from_millis(std::numeric_limits<std::uint64_t>::max()).to_chrono(), nanoseconds::max());
}

}  // namespace
}  // namespace korvel::domain
