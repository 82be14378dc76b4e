/*
 * Checks which key events the hotkey service sends, in which order, and what it remembers as held.
 * Scripts of press, release and exit steps run against one service on a recording keyboard, which
 * notes each attempt and can be told to refuse some. The other tests cover logging of failed
 * releases, two walks running at once, and the description of the keys the keyboard supports. Held
 * keys live in the service and carry over from call to call, so the loops let everything up before
 * their next round.
 */
#include "application/services/hotkey_service.hpp"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "application/fakes/recording_keyboard.hpp"
#include "support/log/capture.hpp"
#include "test_support/async_run.hpp"

namespace korvel::application::services {
namespace {

using boost::asio::awaitable;
using domain::Key;
using domain::KeyCombination;
using domain::Modifier;
using domain::Result;
using test_support::RecordingKeyboard;
using test_support::run_async;

// The order in which modifiers are listed here does not decide the order in which they are sent:
// Alt, Ctrl, Shift goes out as Control, Shift, Alt.
KeyCombination combo(std::initializer_list<Modifier> modifiers, Key key) { return {{modifiers}, key}; }

constexpr std::uint8_t code(Key key) { return domain::key_code(key); }

// down: press_key; up: release_held_key; exit: release_all_held_keys.
enum class Op { Down, Up, Exit };

// One call on the service. An exit needs no combination, hence the empty default.
struct Step {
  Op op;
  KeyCombination combination{};
  // The key whose refusal the step answers; none for success.
  std::optional<Key> refused{};
};

// The failure maps give, per key code, how many attempts are refused before the key works: with
// KeyK at 1, its first release fails and the next succeeds. The expected events include refused
// attempts, since the keyboard records them too.
struct HotkeyCase {
  // Becomes the suffix of the generated test's name, so it must be unique and may hold only
  // letters, digits and underscores.
  const char* name;
  std::map<std::uint8_t, int> press_failures;
  std::map<std::uint8_t, int> release_failures;
  std::vector<Step> steps;
  std::vector<std::string> events;
};

// GoogleTest finds this overload by argument type and prints the case's name instead of its raw
// bytes.
void PrintTo(const HotkeyCase& c, std::ostream* out) { *out << c.name; }

// Exit leaves the switch and falls to the last line, so every path returns a result. The
// references are fine because the caller waits for the call to finish while both objects are
// alive.
awaitable<Result<void>> perform(HotkeyService& service, const Step& step) {
  switch (step.op) {
    case Op::Down:
      co_return co_await service.press_key(step.combination);
    case Op::Up:
      co_return co_await service.release_held_key(step.combination);
    case Op::Exit:
      break;
  }
  co_return co_await service.release_all_held_keys();
}

class HotkeyScriptTest : public testing::TestWithParam<HotkeyCase> {};

TEST_P(HotkeyScriptTest, SendsExactlyTheseKeyEvents) {
  const HotkeyCase& c = GetParam();
  auto keyboard = std::make_shared<RecordingKeyboard>();
  keyboard->press_failures = c.press_failures;
  keyboard->release_failures = c.release_failures;
  // One service for the whole script, because later steps depend on what earlier ones left held.
  HotkeyService service(keyboard);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    const Result<void> result = run_async(perform(service, step));
    if (step.refused) {
      // The answer must be the refusal of exactly this key, which matters when several keys fail
      // in one walk.
      EXPECT_EQ(result, std::unexpected(RecordingKeyboard::refusal(code(*step.refused)))) << "step " << i;
    } else {
      EXPECT_TRUE(result.has_value()) << "step " << i;
    }
  }
  EXPECT_EQ(keyboard->events(), c.events);
}

const KeyCombination ctrl_shift_k = combo({Modifier::Ctrl, Modifier::Shift}, Key::KeyK);

// Release and exit order their keys differently. Up lets the main key go, then the modifiers in
// reverse of pressing: X, Alt, Shift, Control. Exit goes by key code, ordinary keys first: A, Z,
// AudioVolumeMute, then Shift and Meta. A refused key stays held: in the failed-release case K is
// refused, Shift and Control still go up, and the exit tries only K again. A refused press never
// becomes held, so ShiftLeft gets no release. With B and Shift both refused, the exit answers B,
// the first. The lambda names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Scripts, HotkeyScriptTest,
    testing::Values(
        HotkeyCase{"HeldKeysAreNotPressedAgain",
                   {},
                   {},
                   {{Op::Down, ctrl_shift_k}, {Op::Down, ctrl_shift_k}, {Op::Exit}},
                   {"press ControlLeft", "press ShiftLeft", "press KeyK", "release KeyK", "release ControlLeft",
                    "release ShiftLeft"}},
        HotkeyCase{"UpOfKeysNotHeldSendsNothing", {}, {}, {{Op::Up, ctrl_shift_k}, {Op::Exit}}, {}},
        HotkeyCase{"UpLetsGoMainKeyFirstThenModifiersBackwards",
                   {},
                   {},
                   {{Op::Down, combo({Modifier::Alt, Modifier::Ctrl, Modifier::Shift}, Key::KeyX)},
                    {Op::Up, combo({Modifier::Ctrl, Modifier::Shift, Modifier::Alt}, Key::KeyX)},
                    {Op::Exit}},
                   {"press ControlLeft", "press ShiftLeft", "press AltLeft", "press KeyX", "release KeyX",
                    "release AltLeft", "release ShiftLeft", "release ControlLeft"}},
        HotkeyCase{"UpOfTheMainKeyAloneLeavesTheModifierHeldUntilExit",
                   {},
                   {},
                   {{Op::Down, combo({Modifier::Ctrl}, Key::KeyC)}, {Op::Up, combo({}, Key::KeyC)}, {Op::Exit}},
                   {"press ControlLeft", "press KeyC", "release KeyC", "release ControlLeft"}},
        HotkeyCase{"AnyLaterCombinationNamingAHeldKeyLetsItUp",
                   {},
                   {},
                   {{Op::Down, combo({}, Key::KeyA)}, {Op::Down, combo({}, Key::KeyA)}, {Op::Up, combo({}, Key::KeyA)},
                    {Op::Exit}},
                   {"press KeyA", "release KeyA"}},
        HotkeyCase{"ExitLetsOrdinaryKeysUpBeforeModifiersEachInCodeOrder",
                   {},
                   {},
                   {{Op::Down, combo({Modifier::Meta}, Key::KeyZ)},
                    {Op::Down, combo({Modifier::Shift}, Key::AudioVolumeMute)},
                    {Op::Down, combo({}, Key::KeyA)},
                    {Op::Exit},
                    {Op::Exit}},
                   {"press MetaLeft", "press KeyZ", "press ShiftLeft", "press AudioVolumeMute", "press KeyA",
                    "release KeyA", "release KeyZ", "release AudioVolumeMute", "release ShiftLeft",
                    "release MetaLeft"}},
        HotkeyCase{"AFailedPressStopsTheWalkAndKeepsEarlierKeysHeld",
                   {{code(Key::ShiftLeft), 1}},
                   {},
                   {{Op::Down, ctrl_shift_k, Key::ShiftLeft}, {Op::Up, ctrl_shift_k}, {Op::Exit}},
                   {"press ControlLeft", "press ShiftLeft", "release ControlLeft"}},
        HotkeyCase{"AFailedReleaseKeepsTheKeyHeldAndTheWalkGoesOn",
                   {},
                   {{code(Key::KeyK), 1}},
                   {{Op::Down, ctrl_shift_k}, {Op::Up, ctrl_shift_k, Key::KeyK}, {Op::Exit}},
                   {"press ControlLeft", "press ShiftLeft", "press KeyK", "release KeyK", "release ShiftLeft",
                    "release ControlLeft", "release KeyK"}},
        HotkeyCase{"ExitTriesEveryKeyAndAnswersTheFirstFailure",
                   {},
                   {{code(Key::KeyB), 1}, {code(Key::ShiftLeft), 1}},
                   {{Op::Down, combo({Modifier::Shift}, Key::KeyB)}, {Op::Down, combo({}, Key::KeyC)},
                    {Op::Exit, {}, Key::KeyB}, {Op::Exit}},
                   {"press ShiftLeft", "press KeyB", "press KeyC", "release KeyB", "release KeyC",
                    "release ShiftLeft", "release KeyB", "release ShiftLeft"}}),
    [](const testing::TestParamInfo<HotkeyCase>& info) { return std::string(info.param.name); });

TEST(HotkeyServiceTest, EachFailedReleaseIsLoggedWithTheKeyAndTheError) {
  support::log::ScopedCapture capture;
  auto keyboard = std::make_shared<RecordingKeyboard>();
  // Each key refuses one release, so a single exit produces two failures.
  keyboard->release_failures = {{code(Key::KeyB), 1}, {code(Key::ShiftLeft), 1}};
  HotkeyService service(keyboard);
  ASSERT_TRUE(run_async(service.press_key(combo({Modifier::Shift}, Key::KeyB))).has_value());
  EXPECT_FALSE(run_async(service.release_all_held_keys()).has_value());

  const auto events = capture.find("Failed to let a held key up", "application::services::hotkey_service");
  // Guards the indexing below. One entry per key is expected, although the call itself answers
  // with only one error.
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].level, support::log::Level::warn);
  EXPECT_EQ(events[0].field("key"), "KeyB");
  EXPECT_EQ(events[0].field("error"), RecordingKeyboard::refusal(code(Key::KeyB)).to_string());
  // The modifier comes second because the exit lets ordinary keys up first.
  EXPECT_EQ(events[1].field("key"), "ShiftLeft");
}

// Service and combination are taken by value so that they live in the coroutine frame; the
// awaitable starts only later, when references to temporaries would dangle. EXPECT is used because
// ASSERT contains a plain return, which a coroutine does not allow.
awaitable<void> press_expecting_success(std::shared_ptr<HotkeyService> service, KeyCombination combination) {
  const Result<void> result = co_await service->press_key(std::move(combination));
  EXPECT_TRUE(result.has_value());
}

// Making the awaitables does not start them; they run once `join_all` takes both. Which walk gets
// ahead is left open, so the caller accepts either order.
awaitable<void> press_both(std::shared_ptr<HotkeyService> service, KeyCombination a, KeyCombination b) {
  std::vector<awaitable<void>> tasks;
  tasks.push_back(press_expecting_success(service, std::move(a)));
  tasks.push_back(press_expecting_success(service, std::move(b)));
  co_await test_support::join_all(std::move(tasks));
}

// Two runs sending shortcuts at once: the key events of one walk never come between those of the
// other.
TEST(HotkeyServiceTest, ConcurrentWalksDoNotInterleave) {
  auto keyboard = std::make_shared<RecordingKeyboard>();
  auto service = std::make_shared<HotkeyService>(keyboard);
  const std::vector<std::string> first = {"press ControlLeft", "press ShiftLeft", "press KeyK"};
  const std::vector<std::string> second = {"press AltLeft", "press MetaLeft", "press KeyM"};
  // The order depends on scheduling, so one round could pass by luck.
  for (int round = 0; round < 20; ++round) {
    keyboard->clear_events();
    // The two combinations share no key. A shared one would already be held for the second walk
    // and be skipped, leaving fewer than six events.
    run_async(press_both(service, ctrl_shift_k, combo({Modifier::Alt, Modifier::Meta}, Key::KeyM)));
    const auto events = keyboard->events();
    ASSERT_EQ(events.size(), 6U);
    // Three events per walk: each half must be one complete walk, so a single swapped event fails
    // the check.
    const std::vector<std::string> head(events.begin(), events.begin() + 3);
    const std::vector<std::string> tail(events.begin() + 3, events.end());
    EXPECT_TRUE((head == first && tail == second) || (head == second && tail == first))
        << testing::PrintToString(events);
    // Without this, the next round would find all keys held and send no presses. The releases
    // recorded here are wiped when the round starts.
    ASSERT_TRUE(run_async(service->release_all_held_keys()).has_value());
  }
}

awaitable<void> release_all_expecting_success(std::shared_ptr<HotkeyService> service) {
  const Result<void> result = co_await service->release_all_held_keys();
  EXPECT_TRUE(result.has_value());
}

// The exit is queued ahead of the press, yet either may get in first.
awaitable<void> exit_while_pressing(std::shared_ptr<HotkeyService> service, KeyCombination combination) {
  std::vector<awaitable<void>> tasks;
  tasks.push_back(release_all_expecting_success(service));
  tasks.push_back(press_expecting_success(service, std::move(combination)));
  co_await test_support::join_all(std::move(tasks));
}

// A run presses a key while the exit lets the held keys up: either the press comes first and the
// exit lets that key up too, or it comes after the whole exit walk. It never lands in the middle.
TEST(HotkeyServiceTest, APressDuringTheExitWalkIsNeitherInterleavedNorMissed) {
  auto keyboard = std::make_shared<RecordingKeyboard>();
  auto service = std::make_shared<HotkeyService>(keyboard);
  // With B pressed before the exit begins, the exit lets go of A, B and then Shift: B falls into
  // its place by key code.
  const std::vector<std::string> press_first = {"press KeyB", "release KeyA", "release KeyB", "release ShiftLeft"};
  const std::vector<std::string> exit_first = {"release KeyA", "release ShiftLeft", "press KeyB"};
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(run_async(service->press_key(combo({Modifier::Shift}, Key::KeyA))).has_value());
    // Drops the presses of Shift and A, so that only the two competing calls are compared.
    keyboard->clear_events();
    run_async(exit_while_pressing(service, combo({}, Key::KeyB)));
    const auto events = keyboard->events();
    EXPECT_TRUE(events == press_first || events == exit_first) << testing::PrintToString(events);
    // When the exit ran first, B is still held here and would otherwise carry over into the next
    // round.
    ASSERT_TRUE(run_async(service->release_all_held_keys()).has_value());
  }
}

TEST(HotkeyServiceTest, DescribesOnlyTheKeysTheKeyboardCanSendInCodeOrder) {
  auto keyboard = std::make_shared<RecordingKeyboard>();
  const HotkeyService service(keyboard);
  const auto modifiers = domain::modifier_list(domain::KeyboardLayout::Standard);

  auto all = service.describe_keyboard(domain::KeyboardLayout::Standard);
  ASSERT_EQ(all.keys.size(), domain::key_count);
  // With every key supported, the position in the list equals the key code, so each code below
  // `key_count` must map to a key.
  for (std::size_t i = 0; i < domain::key_count; ++i) {
    EXPECT_EQ(all.keys[i], domain::key_entry(*domain::key_from_code(static_cast<std::uint8_t>(i)),
                                             domain::KeyboardLayout::Standard));
  }
  // The form with four iterators also compares the lengths, so a missing or extra modifier fails.
  EXPECT_TRUE(std::equal(all.modifiers.begin(), all.modifiers.end(), modifiers.begin(), modifiers.end()));

  // Set after the first description was made: the same service must answer differently now, so it
  // asks the keyboard each time and keeps no earlier answer.
  keyboard->unsupported = {code(Key::KeyB), code(Key::F1)};
  const auto some = service.describe_keyboard(domain::KeyboardLayout::Standard);
  ASSERT_EQ(some.keys.size(), domain::key_count - 2);
  EXPECT_EQ(some.keys[0].code, "KeyA");
  // Index 1 is now C: the list closes the gap left by B, and positions no longer equal key codes.
  EXPECT_EQ(some.keys[1].code, "KeyC");
  EXPECT_TRUE(std::none_of(some.keys.begin(), some.keys.end(), [](const auto& k) { return k.code == "F1"; }));
}

}  // namespace
}  // namespace korvel::application::services
