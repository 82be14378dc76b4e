/*
 * Drives the interpreter with small lists of steps against a RunWorld of fakes and checks what
 * those fakes recorded. Helper coroutines build the dependencies on the running executor and await
 * the interpreter, while plain functions wrap them in run_async so a test reads as ordinary calls.
 * Tests fill the fakes first, then run the steps, then compare the journal of port calls, the
 * window's events, the captured log and the values left in variables or the run store. The thread
 * through them is that a step which fails or has nothing to act on is reported and the steps after
 * it still run.
 */
#include "application/action_service/interpreter/interpreter.hpp"

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "application/action_service/run_fakes.hpp"
#include "support/log/capture.hpp"
#include "test_support/async_run.hpp"

namespace korvel::application::action_service::interpreter {
namespace {

using boost::asio::awaitable;
using domain::Condition;
using domain::ComparisonOp;
using domain::ScalarValue;
using domain::SourceRef;
using domain::Step;
using test_support::run_async;
using test_support::runs::RunWorld;
using Lines = std::vector<std::string>;

// Takes the steps by value so that the coroutine's frame owns them across suspensions. The world
// and the store are borrowed, so the caller has to keep both alive until the coroutine has ended.
awaitable<void> run_program(const RunWorld& world, std::vector<Step> steps, std::optional<std::int32_t> item_id,
                            domain::RunStore* store) {
  // The executor is known only inside a running coroutine, which is why the dependencies are built
  // here and not by the caller.
  const auto executor = co_await boost::asio::this_coro::executor;
  const RunContext context{item_id, world.deps(executor), world.navigator, store};
  co_await Interpreter::run_steps(context, steps);
}

// With a null store the run gets a fresh one that is gone when the call returns. A test passes its
// own store when it reads values after the run or lets one run build on another.
void run(const RunWorld& world, std::vector<Step> steps, std::optional<std::int32_t> item_id = std::nullopt,
         domain::RunStore* store = nullptr) {
  domain::RunStore own;
  run_async(run_program(world, std::move(steps), item_id, store != nullptr ? store : &own));
}

// The default kind, Variable, is answered by the resolver registered for the group. With the kind
// Run, the value is looked up in the run store instead.
SourceRef source(std::string group, std::string key, domain::SourceKind kind = domain::SourceKind::Variable) {
  return SourceRef{std::move(group), std::move(key), domain::JsonValue::object(), kind, std::nullopt};
}

// The right side may be a literal or another source, so both {1.0} and {source("obs", "level")}
// can be passed.
Condition predicate(SourceRef left, ComparisonOp op, domain::Operand right) {
  return Condition{Condition::Predicate{std::move(left), op, std::move(right)}};
}

// Shared by the fakes that are told to fail; logs and window events show it as "Infrastructure
// error: refused".
const domain::DomainError refused = domain::DomainError::infrastructure("refused");

// Two of the three steps fail, yet the journal lists three calls, because the fakes note a call
// even when it ends in an error. The journal therefore shows what was attempted, not what
// succeeded.
TEST(RunSteps, LogsAFailedStepAndGoesOnCountingEveryStep) {
  RunWorld world;
  world.navigator->failure = refused;
  support::log::ScopedCapture capture;
  run(world, {Step::OpenBoard{4, std::nullopt}, Step::GoBack{}, Step::SwitchProfile{2, "c-1"}}, 12);

  EXPECT_EQ(world.journal->all(), (Lines{"open_board 4", "go_back", "navigate c-1 kind 3 id 2 announce true"}));
  const auto failures = capture.find("Trigger step failed, continuing with remaining steps");
  ASSERT_EQ(failures.size(), 2U);
  EXPECT_EQ(failures[0].field("item_id"), "Some(12)");
  EXPECT_EQ(failures[0].field("step"), "OpenBoard { board_id: 4, client_uuid: None }");
  EXPECT_EQ(failures[0].field("error"), "Infrastructure error: refused");
  // Usage is counted for failed steps too: the subjects of the two failed steps stand beside that
  // of the successful one, in the order the steps ran.
  std::vector<std::string> counted;
  for (const auto& event : world.usage->events()) counted.push_back(event.subject);
  EXPECT_EQ(counted, (Lines{"system.open-board", "system.go-back", "system.switch-profile"}));
}

// A failure inside a branch is handled at the failing step. The rest of the branch still runs, and
// the IfElse around it is not reported as a second failure.
TEST(RunSteps, AFailingBranchStepIsLoggedAndTheRunGoesOnAfterTheIfElse) {
  RunWorld world;
  world.navigator->failure = refused;
  support::log::ScopedCapture capture;
  // An And without members holds, since no member is false, so the first branch is taken.
  const Condition always{Condition::And{}};
  run(world, {Step::IfElse{always, {Step::GoBack{}, Step::Delay{domain::Duration::from_millis(1500)}}, {}},
              Step::Delay{domain::Duration::from_millis(0)}});

  // GoBack fails, the delay after it in the same branch still waits 1500 ms, which is
  // 1,500,000,000 ns, and then the step after the IfElse waits 0 ns.
  EXPECT_EQ(world.journal->all(), (Lines{"go_back", "wait 1500000000ns", "wait 0ns"}));
  const auto failures = capture.find("Trigger step failed, continuing with remaining steps");
  ASSERT_EQ(failures.size(), 1U);
  EXPECT_EQ(failures[0].field("step"), "GoBack");
  EXPECT_EQ(failures[0].field("item_id"), "None");
}

// Covers both ways a port can fail: the audio fake returns an error, the timer fake throws. The
// exception is turned into an infrastructure error carrying its text, so both reach the log and
// the window in the same form.
TEST(RunSteps, AFailedOrThrowingPortFailsOnlyItsStep) {
  RunWorld world;
  world.audio->failure = refused;
  world.timer->throws = true;
  support::log::ScopedCapture capture;
  run(world, {Step::PlaySound{domain::SoundSpec{"a.mp3"}, true}, Step::Delay{}, Step::StopSound{}}, 7);
  // The sound was to be waited for, but playing it failed, so no "sound finished" line follows. A
  // default Delay still asks the timer for a wait of 0 ns, and a default StopSound stops all
  // sounds.
  EXPECT_EQ(world.journal->all(), (Lines{"play a.mp3", "wait 0ns", "stop all"}));
  // The window hears of each failure, with the item and the action that failed; without names to
  // look up, by ids alone.
  EXPECT_EQ(world.window->events(),
            (Lines{R"(action:step-failed {"itemId":7,"action":"system.play-sound","error":"Infrastructure error: refused",)"
                   R"("item":null,"board":null,"variable":null,)"
                   R"("message":"A step failed (play-sound): Infrastructure error: refused"})",
                   R"(action:step-failed {"itemId":7,"action":"system.delay","error":"Infrastructure error: timer broke",)"
                   R"("item":null,"board":null,"variable":null,)"
                   R"("message":"A step failed (delay): Infrastructure error: timer broke"})"}));
  const auto failures = capture.find("Trigger step failed, continuing with remaining steps");
  ASSERT_EQ(failures.size(), 2U);
  EXPECT_EQ(failures[1].field("error"), "Infrastructure error: timer broke");
}

// An open-board whose board was deleted moves nothing, but the log says why and the window is told
// as of a failed step; the run goes on.
TEST(RunSteps, AnOpenBoardOfADeletedBoardIsLoggedAndToldToTheWindow) {
  RunWorld world;
  world.names = std::make_shared<test_support::runs::FakeNames>();
  world.names->items[7] = {.item_title = "Lights", .item_cell = std::pair(0, 1), .board = "Home"};
  support::log::ScopedCapture capture;
  run(world, {Step::MissingBoard{"b-gone"}, Step::GoBack{}}, 7);

  // No open_board line appears: the navigator is not asked to open anything for a missing board,
  // and GoBack runs next.
  EXPECT_EQ(world.journal->all(), (Lines{"go_back"}));
  const auto logged = capture.find("An open-board step opened nothing: its board does not exist");
  ASSERT_EQ(logged.size(), 1U);
  EXPECT_EQ(logged[0].level, support::log::Level::warn);
  EXPECT_EQ(logged[0].field("board_uuid"), "b-gone");
  EXPECT_EQ(logged[0].field("item_id"), "Some(7)");
  EXPECT_EQ(world.window->events(),
            (Lines{R"x(action:step-failed {"itemId":7,"action":"system.open-board",)x"
                   R"x("error":"the board it opens was deleted, so it opened nothing: pick another board in its Open board action",)x"
                   R"x("item":"Lights","board":"Home","variable":null,)x"
                   R"x("message":"A step failed (open-board) on the item \"Lights\" of board \"Home\": the board it opens was )x"
                   R"x(deleted, so it opened nothing: pick another board in its Open board action"})x"}));
  // The step counts as a use of open-board although it opened nothing, so the usage figures do not
  // depend on the board still existing.
  std::vector<std::string> counted;
  for (const auto& event : world.usage->events()) counted.push_back(event.subject);
  EXPECT_EQ(counted, (Lines{"system.open-board", "system.go-back"}));
}

// "sound finished" follows b.mp3 alone, and comes before "stop fx": the step that waits holds back
// the next one, while the step that does not wait lets b.mp3 start at once.
TEST(RunSteps, PlaySoundWaitsForTheEndOnlyWhenAsked) {
  RunWorld world;
  run(world, {Step::PlaySound{domain::SoundSpec{"a.mp3"}, false}, Step::PlaySound{domain::SoundSpec{"b.mp3"}, true},
              Step::StopSound{domain::SoundScope{domain::SoundTag{"fx"}}}});
  EXPECT_EQ(world.journal->all(), (Lines{"play a.mp3", "play b.mp3", "sound finished", "stop fx"}));
}

// A duration this long does not fit a nanoseconds count. The conversion has to stop at the largest
// value the type can hold, because an overflow could turn an endless wait into a short or negative
// one.
TEST(RunSteps, DelayBeyondTheClockSaturates) {
  RunWorld world;
  run(world, {Step::Delay{domain::Duration{std::numeric_limits<std::uint64_t>::max(), 999'999'999}}});
  EXPECT_EQ(world.journal->all(), (Lines{fmt::format("wait {}ns", std::chrono::nanoseconds::max().count())}));
}

// The item shows the last of its states 1, 2 and 3, so advancing wraps round to 1. SetState{3}
// then goes to 3, and the fake's random choice ends on 1.
TEST(ItemStateSteps, ChangeStoreAndAnnounceInAnItemRunAndAreSkippedWithout) {
  RunWorld world;
  world.states->items[7] = test_support::runs::item_showing(7, 3);
  world.states->states[7] = {test_support::runs::state(1), test_support::runs::state(2), test_support::runs::state(3)};
  support::log::ScopedCapture capture;

  run(world, {Step::AdvanceState{}, Step::SetState{3}, Step::SetState{99}, Step::RandomState{}}, 7);
  // Four steps give three lines: 99 is not among the item's states, so that step changes nothing
  // and announces nothing.
  EXPECT_EQ(world.journal->all(), (Lines{"item 7 state 1", "item 7 state 3", "item 7 state 1"}));
  EXPECT_EQ(world.states->current(7), 1);

  // Emptied so that the check after the second run sees that run's calls alone.
  world.journal->lines.clear();
  // Without an item there is no state to advance. The step is logged as skipped and the state
  // port's change is not announced.
  run(world, {Step::AdvanceState{}});
  EXPECT_TRUE(world.journal->all().empty());
  EXPECT_EQ(capture.find("AdvanceState step skipped: no item context (item-less run)").size(), 1U);
}

// The change is stored first and broadcast afterwards. An error in the broadcast comes too late to
// undo it and is merely logged, while an error in storing it fails the step.
TEST(ItemStateSteps, AFailedBroadcastKeepsTheChangeAndAFailedTransactionFailsTheStep) {
  RunWorld world;
  world.states->items[7] = test_support::runs::item_showing(7, 1);
  world.states->states[7] = {test_support::runs::state(1), test_support::runs::state(2)};
  world.broadcaster->failure = refused;
  support::log::ScopedCapture capture;
  run(world, {Step::AdvanceState{}}, 7);
  // The state went from 1 to 2 and stays there even though the devices were not told.
  EXPECT_EQ(world.states->current(7), 2);
  EXPECT_EQ(capture.find("Failed to broadcast item state change: Infrastructure error: refused").size(), 1U);
  EXPECT_TRUE(capture.find("Trigger step failed, continuing with remaining steps").empty());

  world.states->failure = refused;
  run(world, {Step::AdvanceState{}}, 7);
  // Had the second advance been stored, the item would have wrapped from 2 back to 1. Still
  // showing 2 proves that the failed transaction left the state alone.
  EXPECT_EQ(world.states->current(7), 2);
  EXPECT_EQ(capture.find("Trigger step failed, continuing with remaining steps").size(), 1U);
}

// Separates committing a change from announcing it, which a normal run does in one go, so that two
// changes of one item can be announced in the wrong order.
awaitable<void> announce_out_of_order(const RunWorld& world) {
  const auto executor = co_await boost::asio::this_coro::executor;
  const auto deps = world.deps(executor);
  ItemStateOrder& order = *deps->state_order;
  const auto to_next = [&world] { return world.states->advance_state_blocking(7); };
  // Both commits are made before either announcement. Starting from state 1, the first holds state
  // 2 and the second state 3.
  auto first = order.commit(to_next);
  auto second = order.commit(to_next);
  // The later commit reaches the devices first; the older state must not follow it.
  co_await order.announce(*deps->notifier, std::move(**second));
  // The double dereference goes through the result of the commit and then the change held in it,
  // which is moved into the announcement. Sending this one would leave the devices on state 2
  // while the item is stored as 3.
  co_await order.announce(*deps->notifier, std::move(**first));
}

TEST(ItemStateOrder, AnOlderStateAnnouncedAfterANewerOneIsLeftOut) {
  RunWorld world;
  world.states->items[7] = test_support::runs::item_showing(7, 1);
  world.states->states[7] = {test_support::runs::state(1), test_support::runs::state(2), test_support::runs::state(3)};
  run_async(announce_out_of_order(world));
  // One line for two commits: the announcement of state 2 is dropped because state 3 has already
  // gone out, so the devices end on the same state as the store.
  EXPECT_EQ(world.journal->all(), (Lines{"item 7 state 3"}));
  EXPECT_EQ(world.states->current(7), 3);
}

// Returns the number of items whose order is being kept, sampled at five points: after the runs,
// after the three commits, after one is dropped, and after each of the two announcements.
awaitable<std::vector<std::size_t>> keep_order_while_held(const RunWorld& world) {
  const auto executor = co_await boost::asio::this_coro::executor;
  // The runs and the direct commits share these dependencies, and so the same ItemStateOrder;
  // otherwise the counts would say nothing about what the runs left behind.
  const auto deps = world.deps(executor);
  ItemStateOrder& order = *deps->state_order;
  std::vector<std::size_t> kept;
  domain::RunStore store;
  for (std::int32_t item = 1; item <= 3; ++item) {
    const RunContext context{item, deps, world.navigator, &store};
    const std::vector<Step> steps{Step::AdvanceState{}};
    co_await Interpreter::run_steps(context, steps);
  }
  kept.push_back(order.kept_items());
  // The inner function is called after the outer one has returned, so it copies the item number,
  // which is a parameter of the outer one, and refers just to the longer-lived world.
  const auto next_of = [&world](std::int32_t item) { return [&world, item] { return world.states->advance_state_blocking(item); }; };
  auto first = order.commit(next_of(7));
  auto second = order.commit(next_of(7));
  auto dropped = order.commit(next_of(8));
  kept.push_back(order.kept_items());
  // Destroying a change without announcing it must also release its item's entry, or an abandoned
  // change would be kept for good.
  dropped->reset();
  kept.push_back(order.kept_items());
  // Item 7 stays in the count after this, since its older change is still waiting and has to be
  // compared with the state just sent.
  co_await order.announce(*deps->notifier, std::move(**second));
  kept.push_back(order.kept_items());
  co_await order.announce(*deps->notifier, std::move(**first));
  kept.push_back(order.kept_items());
  co_return kept;
}

TEST(ItemStateOrder, AnItemsOrderIsKeptOnlyWhileAChangeOfItWaits) {
  RunWorld world;
  for (std::int32_t item : {1, 2, 3, 7, 8}) {
    world.states->items[item] = test_support::runs::item_showing(item, 1);
    world.states->states[item] = {test_support::runs::state(1), test_support::runs::state(2),
                                  test_support::runs::state(3)};
  }
  // Three items changed by runs, then two changes of item 7 and one of item 8 that is never announced.
  const auto kept = run_async(keep_order_while_held(world));
  // Traced: 0 once the three runs are over; 2 for items 7 and 8, as both changes of item 7 share
  // one entry; 1 after item 8's change is dropped; 1 while item 7's older change waits; 0 when
  // that is done.
  EXPECT_EQ(kept, (std::vector<std::size_t>{0, 2, 1, 1, 0}));
  EXPECT_EQ(world.journal->all().back(), "item 7 state 3");
  // Three lines come from the runs of items 1 to 3 and one from item 7's newer change. Its older
  // change and the dropped one of item 8 add none.
  EXPECT_EQ(world.journal->all().size(), 4U);
}

// The condition is copied into the coroutine's frame, while the store is borrowed and must outlive
// the call. No action is given, so run sources are read under the empty scope.
awaitable<bool> evaluate(const RunWorld& world, Condition condition, const domain::RunStore& store) {
  co_return co_await Interpreter::evaluate_condition(std::nullopt, condition, *world.resolvers, store);
}

// Counts resolver calls to show that a source used twice in one condition is fetched once, and
// that members after the first false one are not looked at.
TEST(EvaluateCondition, ResolvesEachSourceOnceAndStopsAtTheFirstFalseMember) {
  RunWorld world;
  auto resolver = std::make_shared<test_support::runs::FakeResolver>("obs");
  resolver->values.insert_or_assign("level", ScalarValue(5.0));
  world.resolvers->register_resolver(resolver);
  domain::RunStore store;
  support::log::ScopedCapture capture;

  const Condition between{Condition::And{{predicate(source("obs", "level"), ComparisonOp::Gt, {1.0}),
                                          predicate(source("obs", "level"), ComparisonOp::Lt, {9.0})}}};
  EXPECT_TRUE(run_async(evaluate(world, between, store)));
  // Both members read obs.level: 5 is above 1 and below 9, and the second comparison reuses the
  // value fetched for the first.
  EXPECT_EQ(resolver->calls.load(), 1);

  // The absent left side makes the first member false at once. Its right side, obs.level, is not
  // fetched and the other two members are not reached, hence one call and one log line.
  resolver->calls = 0;
  const Condition absent_first{Condition::And{{predicate(source("obs", "gone"), ComparisonOp::Eq, {source("obs", "level")}),
                                               predicate(source("obs", "gone"), ComparisonOp::Eq, {1.0}),
                                               predicate(source("obs", "level"), ComparisonOp::Eq, {5.0})}}};
  EXPECT_FALSE(run_async(evaluate(world, absent_first, store)));
  EXPECT_EQ(resolver->calls.load(), 1);
  EXPECT_EQ(capture.find("Value source resolved to None, condition is false").size(), 1U);

  // An unknown group makes the condition false with a log line instead of raising an error.
  EXPECT_FALSE(run_async(evaluate(world, predicate(source("nobody", "k"), ComparisonOp::Eq, {1.0}), store)));
  EXPECT_EQ(capture.find("No resolver registered for value source group").size(), 1U);
}

TEST(EvaluateCondition, RunSourcesReadTheRunStoreWithTheEmptyScopeWithoutAnAction) {
  RunWorld world;
  domain::RunStore store;
  // Stored under an empty scope, which is where the evaluation looks when it has no action. The
  // value is the text "10", yet it equals the number 10 in the comparison below.
  store.set("params", "", "n", ScalarValue("10"));
  support::log::ScopedCapture capture;
  EXPECT_TRUE(run_async(
      evaluate(world, predicate(source("params", "n", domain::SourceKind::Run), ComparisonOp::Eq, {10.0}), store)));
  EXPECT_FALSE(run_async(
      evaluate(world, predicate(source("params", "m", domain::SourceKind::Run), ComparisonOp::Eq, {10.0}), store)));
  const auto absent = capture.find("Run variable absent from Run Store, condition is false");
  ASSERT_EQ(absent.size(), 1U);
  EXPECT_EQ(absent[0].field("action"), "None");
}

// A value that comes from a source is known only at run time, so one that does not fit is logged
// and the variable left as it was. A literal of the wrong type, or one for a deleted variable,
// fails its step.
TEST(SetVariableStep, FitsSourceValuesToTheVariableAndFailsOnlyForLiterals) {
  RunWorld world;
  auto resolver = std::make_shared<test_support::runs::FakeResolver>("src");
  resolver->values.insert_or_assign("three", ScalarValue(3.0));
  resolver->values.insert_or_assign("digits", ScalarValue("42"));
  world.resolvers->register_resolver(resolver);
  world.variables->values.insert_or_assign("text", ScalarValue("x"));
  world.variables->values.insert_or_assign("count", ScalarValue(1.0));
  support::log::ScopedCapture capture;

  // In order: 3 is written to text; "42" does not fit count; the variable is gone; the source is
  // absent; then two literals, one of the wrong type and one for the missing variable. The first
  // four succeed as steps.
  run(world, {Step::SetVariable{"text", {source("src", "three")}}, Step::SetVariable{"count", {source("src", "digits")}},
              Step::SetVariable{"gone", {source("src", "three")}}, Step::SetVariable{"count", {source("src", "none")}},
              Step::SetVariable{"text", {ScalarValue(2.0)}}, Step::SetVariable{"gone", {ScalarValue(2.0)}}});

  // The number 3.0 becomes the text "3", without decimals. The other way round is refused: "42" is
  // not read as a number, so count keeps its 1.
  EXPECT_EQ(world.variables->value("text"), ScalarValue("3"));
  EXPECT_EQ(world.variables->value("count"), ScalarValue(1.0));
  const auto misfit = capture.find("Set Variable source does not fit the Variable's type; Variable left unchanged");
  ASSERT_EQ(misfit.size(), 1U);
  EXPECT_EQ(misfit[0].field("expected"), "number");
  EXPECT_EQ(capture.find("Set Variable names a deleted Variable; nothing written").size(), 1U);
  EXPECT_EQ(capture.find("Set Variable source resolved absent; Variable left unchanged").size(), 1U);
  const auto failures = capture.find("Trigger step failed, continuing with remaining steps");
  ASSERT_EQ(failures.size(), 2U);
  EXPECT_EQ(failures[0].field("error"), "Invalid variable value: expected string value, got number value");
  EXPECT_EQ(failures[1].field("error"), "Variable not found: gone");
}

// The window gets a step-warning event here and not step-failed, because the step itself counts as
// successful. The value and the variable's type are described in everyday words, text and yes/no.
TEST(SetVariableStep, AValueThatDoesNotFitIsToldToTheWindowAsAWarningAndTheStepSucceeds) {
  RunWorld world;
  world.names = std::make_shared<test_support::runs::FakeNames>();
  world.names->items[7] = {.item_title = "Mute", .item_cell = std::pair(1, 2), .board = "Home"};
  world.names->variables["live"] = "Live";
  auto resolver = std::make_shared<test_support::runs::FakeResolver>("item");
  resolver->values.insert_or_assign("title", ScalarValue("On air"));
  resolver->values.insert_or_assign("flag", ScalarValue(false));
  world.resolvers->register_resolver(resolver);
  world.variables->values.insert_or_assign("live", ScalarValue(true));
  support::log::ScopedCapture capture;

  run(world, {Step::SetVariable{"live", {source("item", "title")}}, Step::SetVariable{"live", {source("item", "flag")}}}, 7);

  // The second step still ran and wrote its value; no step failed.
  EXPECT_EQ(world.variables->value("live"), ScalarValue(false));
  EXPECT_TRUE(capture.find("Trigger step failed, continuing with remaining steps").empty());
  EXPECT_EQ(world.window->events(),
            (Lines{R"x(action:step-warning {"itemId":7,"action":"system.set-variable",)x"
                   R"x("error":"its value \"On air\" is text, which does not fit a variable of yes/no",)x"
                   R"x("item":"Mute","board":"Home","variable":"Live",)x"
                   R"x("message":"A step left its variable unchanged (set-variable) on the item \"Mute\" of board \"Home\", )x"
                   R"x(setting the variable \"Live\": its value \"On air\" is text, which does not fit a variable of yes/no"})x"}));
}

TEST(RunSteps, TheWindowIsToldAFailedStepByTheNamesOfItsItemBoardAndVariable) {
  RunWorld world;
  world.names = std::make_shared<test_support::runs::FakeNames>();
  world.names->items[7] = {.item_title = "Mute", .item_cell = std::pair(1, 2), .board = "Board 2"};
  // The cell is printed as given, so (3, 4) reads "row 3, column 4" in the message of the third
  // event.
  world.names->items[8] = {.item_title = std::nullopt, .item_cell = std::pair(3, 4), .board = "Studio"};
  world.names->variables["flag"] = "Muted";
  world.variables->values.insert_or_assign("flag", ScalarValue(true));
  // This id is not among the names and no such variable exists, so the error carries the raw id.
  const std::string gone = "20ef9b07-1c2d-4e5f-8a9b-0c1d2e3f4a5b";

  run(world, {Step::SetVariable{"flag", {ScalarValue("false")}}, Step::SetVariable{gone, {ScalarValue(1.0)}}}, 7);
  world.timer->throws = true;
  run(world, {Step::Delay{}}, 8);
  run(world, {Step::Delay{}});

  // The names are asked once for each failed step, with the item and the variable concerned; a
  // dash stands for the one that is absent.
  EXPECT_EQ(world.names->asked, (Lines{"7 flag", "7 " + gone, "8 -", "- -"}));
  const Lines events = world.window->events();
  ASSERT_EQ(events.size(), 4U);
  // The machine-readable members stay as they were; the error keeps its own text.
  EXPECT_EQ(events[0],
            R"x(action:step-failed {"itemId":7,"action":"system.set-variable",)x"
            R"x("error":"Invalid variable value: expected boolean value, got string value",)x"
            R"x("item":"Mute","board":"Board 2","variable":"Muted",)x"
            R"x("message":"A step failed (set-variable) on the item \"Mute\" of board \"Board 2\", setting the )x"
            R"x(variable \"Muted\": Invalid variable value: expected boolean value, got string value"})x");
  EXPECT_NE(events[1].find(R"x("error":"Variable not found: )x" + gone + "\""), std::string::npos) << events[1];
  EXPECT_NE(events[1].find(R"x("message":"A step failed (set-variable) on the item \"Mute\" of board \"Board 2\": )x"
                           R"x(the variable it sets does not exist (it was deleted, or came in an imported profile, )x"
                           R"x(which names a variable by its id alone, so one made here under its name is another): )x"
                           R"x(pick one of this computer's variables in the action"})x"),
            std::string::npos)
      << events[1];
  // The search starts at the message member because the error member before it does contain the
  // id. People reading the message should be told what to do and not be shown a bare id.
  EXPECT_EQ(events[1].find(gone, events[1].find("\"message\"")), std::string::npos) << events[1];
  // An item without a title goes by its place; a run without an item names none.
  EXPECT_NE(events[2].find(R"x("item":"row 3, column 4","board":"Studio","variable":null,)x"
                           R"x("message":"A step failed (delay) on the item at row 3, column 4 of board \"Studio\": )x"
                           R"x(Infrastructure error: timer broke"})x"),
            std::string::npos)
      << events[2];
  EXPECT_EQ(events[3], R"x(action:step-failed {"itemId":null,"action":"system.delay","error":"Infrastructure error: timer broke",)x"
                      R"x("item":null,"board":null,"variable":null,)x"
                      R"x("message":"A step failed (delay): Infrastructure error: timer broke"})x");
}

// A text the window cannot read (an error that quotes a file name of other bytes than UTF-8) keeps
// the window from being told of that step, which is logged; the run goes on.
TEST(RunSteps, AStepWhoseNoticeIsNoUtf8IsLoggedAndTheRunGoesOn) {
  RunWorld world;
  // The byte 0xff cannot occur in UTF-8. The escape ends at the dot, which is no hexadecimal
  // digit, so the file's ending stays as written.
  world.audio->failure = domain::DomainError::infrastructure("no file \xff.mp3");
  world.timer->throws = true;
  support::log::ScopedCapture capture;
  run(world, {Step::PlaySound{domain::SoundSpec{"a.mp3"}, true}, Step::Delay{}}, 7);
  EXPECT_EQ(world.journal->all(), (Lines{"play a.mp3", "wait 0ns"}));
  const Lines events = world.window->events();
  // Two steps failed but one event arrives: the notice of the first could not be written as text,
  // and that did not stop the notice of the second.
  ASSERT_EQ(events.size(), 1U);
  EXPECT_TRUE(events[0].starts_with(R"(action:step-failed {"itemId":7,"action":"system.delay",)")) << events[0];
  const auto untold = capture.find("The window was not told of a step");
  ASSERT_EQ(untold.size(), 1U);
  EXPECT_EQ(untold[0].field("event"), "action:step-failed");
  EXPECT_EQ(untold[0].field("error"), "Infrastructure error: a text in it is not UTF-8");
}

TEST(SeedRoutineParams, AnAbsentArgumentKeepsTheValueOfAnEarlierCall) {
  RunWorld world;
  // Knows the group but has no values, so the argument below resolves as absent and not as
  // belonging to an unknown group.
  world.resolvers->register_resolver(std::make_shared<test_support::runs::FakeResolver>("src"));
  domain::RunStore store;
  support::log::ScopedCapture capture;
  run(world,
      {Step::SeedRoutineParams{"r", {{"a", {std::string("first")}}, {"b", {true}}}},
       Step::SeedRoutineParams{"r", {{"a", {source("src", "none")}}}}},
      std::nullopt, &store);
  // The second call finds nothing for "a" and leaves "first" in place. It does not clear "b"
  // either, which it does not mention, because both calls seed the same scope "r" in one store.
  EXPECT_EQ(store.get("params", "r", "a"), ScalarValue("first"));
  EXPECT_EQ(store.get("params", "r", "b"), ScalarValue(true));
  EXPECT_EQ(capture.find("Routine argument resolved absent; parameter left unset").size(), 1U);
}

// The group and kind are what the catalogue lookup goes by, and also the group and scope under
// which produced values land in the run store. The settings are JSON text and may hold
// placeholders.
domain::Action plugin_action(std::string settings) {
  domain::Action action;
  action.uuid = "a-1";
  action.group = "obs";
  action.kind = "scene";
  action.settings = std::move(settings);
  return action;
}

TEST(PluginActionStep, FillsGlobalsAndStoresOnlyDeclaredValuesOfTheirType) {
  RunWorld world;
  auto variables = std::make_shared<test_support::runs::FakeResolver>("variables");
  variables->values.insert_or_assign("v1", ScalarValue(2.0));
  world.resolvers->register_resolver(variables);
  // "count" is declared twice and the number type is the one that applies. "String" with a capital
  // is not accepted as a type, so no value can match "odd".
  world.catalog->list.push_back(domain::CatalogPlugin{
      .name = "obs",
      .actions = {{.type = "scene",
                   .produces = {{.key = "name", .type = "string"},
                                {.key = "count", .type = "number"},
                                {.key = "count", .type = "string"},
                                {.key = "odd", .type = "String"}}}}});
  world.plugins->reply = domain::ProducedValues{{"name", "studio"}, {"count", 5},       {"extra", 1},
                                                {"odd", "x"},       {"null", nullptr}};
  domain::RunStore store;
  support::log::ScopedCapture capture;

  // The second action's settings name values that the first one produces, so they can be filled
  // only if each step's settings are resolved when its turn comes and not before the run.
  run(world,
      {Step::PluginAction{plugin_action(R"({"n":"{{variables.v1}}","t":"v={{variables.v1}}"})"),
                          domain::PluginActionContext::Standalone},
       Step::PluginAction{plugin_action(R"("{{obs.scene.count}}|{{obs.scene.name}}")"), domain::PluginActionContext::Item}},
      7, &store);

  ASSERT_EQ(world.plugins->sent_args.size(), 2U);
  // A placeholder that makes up a whole string keeps its type, so "n" becomes the number 2.0.
  // Inside a longer text it is written out, giving "v=2".
  EXPECT_EQ(world.plugins->sent_args[0].dump(), R"({"n":2.0,"t":"v=2"})");
  EXPECT_EQ(world.plugins->sent_args[1].dump(), R"("5|studio")");
  // The run has item 7, but the Standalone action is sent without it; the context of the action
  // decides, not the run.
  EXPECT_EQ(world.plugins->sent_items, (std::vector<std::optional<std::uint32_t>>{std::nullopt, 7U}));
  EXPECT_EQ(store.get("obs", "scene", "name"), ScalarValue("studio"));
  EXPECT_EQ(store.get("obs", "scene", "count"), ScalarValue(5.0));
  EXPECT_EQ(store.get("obs", "scene", "odd"), std::nullopt);
  EXPECT_EQ(capture.find("Produced key not declared in produces[]; dropping").size(), 4U);  // extra, null, twice
  // "odd" is refused once for each of the two actions. "count" adds nothing here, as its second
  // declaration is not held against it.
  EXPECT_EQ(capture.find("Produced value type disagrees with declaration; dropping").size(), 2U);
  EXPECT_TRUE(capture.find("Trigger step failed, continuing with remaining steps").empty());
}

// No reply at all is a normal end and logs nothing, even for an action the catalogue does not
// know. Once values do come back, they are dropped together with a single log line.
TEST(PluginActionStep, NoResultAndUndeclaredActionsStoreNothing) {
  RunWorld world;
  world.plugins->reply = std::nullopt;
  domain::RunStore store;
  support::log::ScopedCapture capture;
  run(world, {Step::PluginAction{plugin_action("{}"), domain::PluginActionContext::Item}}, std::nullopt, &store);
  EXPECT_TRUE(capture.events().empty());

  world.plugins->reply = domain::ProducedValues{{"k", 1}};
  run(world, {Step::PluginAction{plugin_action("{}"), domain::PluginActionContext::Item}}, std::nullopt, &store);
  EXPECT_EQ(capture.find("Action has no produces[] declarations; dropping all produced values").size(), 1U);
  EXPECT_EQ(store.get("obs", "scene", "k"), std::nullopt);
}

// Keys go down with the modifiers first and come up in reverse, after a wait of 50 ms, which is
// 50,000,000 ns.
TEST(HotkeyStep, TapHoldsFiftyMillisecondsAndAFailedPressLetsUpWithoutWaiting) {
  RunWorld world;
  using domain::Key;
  using domain::Modifier;
  const domain::KeyCombination save{{Modifier::Ctrl, Modifier::Shift}, Key::KeyS};
  run(world, {Step::Hotkey{save, domain::HotkeyMode::Tap}});
  EXPECT_EQ(world.keyboard->events(), (Lines{"press ControlLeft", "press ShiftLeft", "press KeyS", "release KeyS",
                                             "release ShiftLeft", "release ControlLeft"}));
  EXPECT_EQ(world.journal->all(), (Lines{"wait 50000000ns"}));

  world.keyboard->clear_events();
  world.journal->lines.clear();
  world.keyboard->press_failures[domain::key_code(Key::ShiftLeft)] = 1;
  support::log::ScopedCapture capture;
  run(world, {Step::Hotkey{save, domain::HotkeyMode::Tap}});
  // The press of ShiftLeft is recorded but failed, so just ControlLeft, which did go down, is let
  // up. KeyS is not tried, and without the release the modifier would stay held after the step.
  EXPECT_EQ(world.keyboard->events(), (Lines{"press ControlLeft", "press ShiftLeft", "release ControlLeft"}));
  EXPECT_TRUE(world.journal->all().empty());
  EXPECT_EQ(capture.find("Trigger step failed, continuing with remaining steps").size(), 1U);
}

}  // namespace
}  // namespace korvel::application::action_service::interpreter
