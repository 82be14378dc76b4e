/*
 * Drives the audio engine on its own thread over a recording fake and checks which streams and
 * players it opens, keeps and releases. Two tables feed the parameterised suites: closures that
 * each get a fresh Rig, and failures arranged before a single play. Device-side events, such as a
 * sound's end or a stream error, are raised on the test's thread and followed by sync(), because
 * the engine handles them later on its own thread and earlier assertions would race with it. Idle
 * times are measured on the hand-moved clock, so ten seconds pass in an instant.
 */
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio/adapter.hpp"
#include "platform/audio/engine.hpp"
#include "support/log/capture.hpp"
#include "test_support/async_run.hpp"
#include "platform/audio/engine_rig.hpp"
#include "platform/audio/fake_facility.hpp"

namespace korvel::platform::audio {
namespace {

using test_support::run_async;
using testing::EngineRig;
using testing::FakeFacility;
using testing::named;

// The engine on its own thread over the fake, with a clock the test moves by hand.
struct Rig : EngineRig {
  // The same fake the engine holds, kept under its own type so that tests can set its answers and
  // read its records.
  std::shared_ptr<FakeFacility> facility;

  // The base is initialised first and gets a copy; moving `fake` into it would leave `facility`
  // null.
  explicit Rig(std::shared_ptr<FakeFacility> fake = std::make_shared<FakeFacility>())
      : EngineRig(fake), facility(std::move(fake)) {}
  // This body runs before the base's members go. A hook may capture locals of a test case that has
  // already returned, so it must be cleared before later releases can call it.
  ~Rig() { facility->on_release = nullptr; }

  // The markers run on this thread; sync() then waits until the engine has handled what they sent,
  // so the caller can assert at once.
  void reach_end(std::size_t player) {
    facility->reach_end(player);
    sync();
  }
  void report(std::size_t stream, bool lost) {
    facility->report(stream, StreamError{lost, "device gone"});
    sync();
  }
  // Players are numbered by creation across all streams, so a number says nothing about the
  // stream. A number that was never created throws.
  bool released(std::size_t player) { return facility->players().at(player)->released; }
};

// Takes the handle by value so that the coroutine's frame owns it while suspended.
boost::asio::awaitable<void> await_end(testing::Handle handle) { co_await handle->finished(); }

// The adapter and the tag are taken by value for the same reason: the awaitable is stored and
// started later, when the caller's arguments may be gone.
boost::asio::awaitable<void> stop_tagged(std::shared_ptr<AudioAdapter> adapter, std::string tag) {
  domain::SoundScope scope{domain::SoundTag{std::move(tag)}};
  co_await adapter->stop(scope);
}

using std::chrono::milliseconds;
using std::chrono::seconds;

struct EdgeCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  // Returns void because ASSERT_* needs that; a failed one leaves just this function.
  std::function<void(Rig&)> run;
};

const EdgeCase kEdgeCases[] = {
    {"SoundsOnOneDeviceShareItsStreamAnotherDeviceOpensItsOwn",
     [](Rig& rig) {
       ASSERT_TRUE(rig.play());
       ASSERT_TRUE(rig.play());
       ASSERT_TRUE(rig.play({}, named("Headphones")));
       const auto streams = rig.facility->streams();
       ASSERT_EQ(streams.size(), 2U);
       // The default device carries no index, while a named one carries its place in the fake's
       // list: Speakers is 0, Headphones is 1.
       EXPECT_FALSE(streams[0].device.index.has_value());
       EXPECT_EQ(streams[0].players.size(), 2U);
       EXPECT_EQ(streams[1].device.index, 1U);
       EXPECT_EQ(streams[1].device.name, "Headphones");
       EXPECT_EQ(streams[1].players.size(), 1U);
       // The second sound on the stream got a player of its own and was not queued behind the
       // first, so each can be stopped alone.
       EXPECT_EQ(rig.facility->players().at(0)->sounds, 1);
     }},
    {"SilentSoundCountsAsPlayingUntilItsEnd",
     [](Rig& rig) {
       ASSERT_TRUE(rig.play({}, {}, 0.0F));
       EXPECT_EQ(rig.facility->players().at(0)->volume, 0.0F);
       EXPECT_TRUE(rig.is_playing());
       rig.reach_end(0);
       EXPECT_FALSE(rig.is_playing());
       EXPECT_TRUE(rig.released(0));
     }},
    {"TaggedStopOfAnAbsentTagStopsNothingAndAnswers",
     [](Rig& rig) {
       ASSERT_TRUE(rig.play("a"));
       // Returning from this call is half of the check: stop() blocks until the engine answers,
       // even when the tag matches nothing.
       rig.stop("b");
       EXPECT_TRUE(rig.is_playing("a"));
       EXPECT_FALSE(rig.released(0));
     }},
    {"TaggedNeverStopsUntaggedSoundsAllDoes",
     [](Rig& rig) {
       ASSERT_TRUE(rig.play());
       ASSERT_TRUE(rig.play("a"));
       rig.stop("a");
       EXPECT_FALSE(rig.is_playing("a"));
       EXPECT_TRUE(rig.is_playing());
       EXPECT_FALSE(rig.released(0));
       EXPECT_TRUE(rig.released(1));
       rig.stop(std::nullopt);
       EXPECT_FALSE(rig.is_playing());
       EXPECT_TRUE(rig.released(0));
     }},
    {"TagsMatchByteForByte",
     [](Rig& rig) {
       ASSERT_TRUE(rig.play("Bell"));
       EXPECT_FALSE(rig.is_playing("bell"));
       rig.stop("bell");
       rig.stop("Bell ");
       EXPECT_TRUE(rig.is_playing("Bell"));
     }},
    {"LateFinishedOfAStoppedSoundChangesNothing",
     [](Rig& rig) {
       ASSERT_TRUE(rig.play());
       rig.stop(std::nullopt);
       ASSERT_TRUE(rig.play());
       // The fake keeps the markers of a released player, so this raises the end of sound 0 after
       // its stop. It must not be taken for the end of the second sound.
       rig.reach_end(0);
       EXPECT_TRUE(rig.is_playing());
       EXPECT_FALSE(rig.released(1));
     }},
    {"IdleStreamClosesAfterTenSecondsAndIsReusedBefore",
     [](Rig& rig) {
       ASSERT_TRUE(rig.play());
       rig.reach_end(0);
       // The stream has been idle since 0 s. At 9 s it is one second short of the limit, so the
       // next sound reuses it.
       rig.advance(seconds(9));
       EXPECT_EQ(rig.facility->open_streams(), 1U);
       ASSERT_TRUE(rig.play());
       EXPECT_EQ(rig.facility->streams().size(), 1U);
       // The new sound cleared the idleness: ten seconds after the first sound's end it is still open.
       rig.advance(seconds(2));
       EXPECT_EQ(rig.facility->open_streams(), 1U);
       // The second sound ends at 11 s and idleness starts afresh: open at 20 s and at 20.999 s,
       // closed at exactly 21 s, so the limit itself already closes.
       rig.reach_end(1);
       rig.advance(seconds(9));
       EXPECT_EQ(rig.facility->open_streams(), 1U);
       rig.advance(milliseconds(999));
       EXPECT_EQ(rig.facility->open_streams(), 1U);
       rig.advance(milliseconds(1));
       EXPECT_EQ(rig.facility->open_streams(), 0U);
       ASSERT_TRUE(rig.play());
       EXPECT_EQ(rig.facility->streams().size(), 2U);
     }},
    {"LossReportedByAnOlderStreamStopsNothing",
     [](Rig& rig) {
       support::log::ScopedCapture log;
       ASSERT_TRUE(rig.play());
       rig.stop(std::nullopt);
       rig.advance(seconds(10));
       ASSERT_EQ(rig.facility->open_streams(), 0U);
       ASSERT_TRUE(rig.play());
       // Stream 0 is closed, but the fake still has its error callback. The report names the same
       // device as the new stream, so the device alone cannot decide whether a loss applies.
       rig.report(0, true);
       EXPECT_TRUE(rig.is_playing());
       EXPECT_EQ(rig.facility->open_streams(), 1U);
       EXPECT_FALSE(log.contains("Audio output device lost, stopping its sounds"));
     }},
    {"LossStopsOnlyThatDevicesSoundsWithOneWarning",
     [](Rig& rig) {
       support::log::ScopedCapture log;
       auto first = rig.play("a");
       auto second = rig.play("a");
       ASSERT_TRUE(rig.play("other", named("Headphones")));
       ASSERT_TRUE(first && second);
       // Stream 0 is the default device with players 0 and 1; player 2 is on Headphones and must
       // survive.
       rig.report(0, true);
       // Both completions fire: these return instead of waiting.
       run_async((*first)->finished());
       run_async((*second)->finished());
       EXPECT_FALSE(rig.is_playing("a"));
       EXPECT_TRUE(rig.is_playing("other"));
       EXPECT_TRUE(rig.released(0));
       EXPECT_TRUE(rig.released(1));
       EXPECT_FALSE(rig.released(2));
       const auto streams = rig.facility->streams();
       EXPECT_TRUE(streams[0].closed);
       EXPECT_FALSE(streams[1].closed);
       const auto warnings = log.find("Audio output device lost, stopping its sounds",
                                      "desktop_lib::adapters::audio::engine");
       // One warning per lost device, although two sounds were stopped.
       ASSERT_EQ(warnings.size(), 1U);
       EXPECT_EQ(warnings[0].field("device"), "Default");
       // The lost stream is not reused. streams() also counts closed ones, so the new opening
       // makes three.
       ASSERT_TRUE(rig.play());
       EXPECT_EQ(rig.facility->streams().size(), 3U);
     }},
    {"OtherStreamErrorsOnlyWarn",
     [](Rig& rig) {
       support::log::ScopedCapture log;
       ASSERT_TRUE(rig.play({}, named("Headphones")));
       rig.report(0, false);
       EXPECT_TRUE(rig.is_playing());
       const auto warnings = log.find("Audio stream error");
       ASSERT_EQ(warnings.size(), 1U);
       EXPECT_EQ(warnings[0].field("device"), "Named(\"Headphones\")");
       EXPECT_EQ(warnings[0].field("error"), "device gone");
     }},
    {"NamedDeviceIsTheFirstOfThatNameSkippingUnreadableNames",
     [](Rig& rig) {
       // The unreadable entry is skipped as a match but still counts as a position, so the first
       // USB is index 1, not 0.
       rig.facility->devices = {std::unexpected(std::string("unreadable")), std::string("USB"), std::string("USB")};
       ASSERT_TRUE(rig.play({}, named("USB")));
       EXPECT_EQ(rig.facility->streams().at(0).device.index, 1U);
     }},
    {"CompletionFiresBeforeThePlayerIsReleased",
     [](Rig& rig) {
       // Starts empty so that a hook that never ran fails the comparison below: an empty optional
       // does not equal false.
       std::optional<bool> registered_at_release;
       rig.facility->on_release = [&rig, &registered_at_release] {
         // The hook runs on the engine's thread, so this can return only if is_playing needs no
         // answer from the engine.
         registered_at_release = run_async(rig.adapter->is_playing(domain::SoundTag{"a"}));
       };
       auto handle = rig.play("a");
       ASSERT_TRUE(handle);
       rig.reach_end(0);
       run_async((*handle)->finished());
       EXPECT_EQ(registered_at_release, false);
       // Awaiting again returns at once.
       run_async((*handle)->finished());
     }},
    {"AwaitingCallerResumesWhenAStopSelectsTheSound",
     [](Rig& rig) {
       auto handle = rig.play("a");
       ASSERT_TRUE(handle);
       std::vector<boost::asio::awaitable<void>> tasks;
       tasks.push_back(await_end(*handle));
       // Both coroutines run under one run_async, so waiting for the end has to suspend; blocking
       // the thread could keep the stop from being sent.
       tasks.push_back(stop_tagged(rig.adapter, "a"));
       run_async(test_support::join_all(std::move(tasks)));
       EXPECT_FALSE(rig.is_playing());
       EXPECT_TRUE(rig.released(0));
     }},
    {"SoundKeepsPlayingAfterItsCompletionIsDropped",
     [](Rig& rig) {
       // The returned handle is a temporary and is destroyed at the end of this statement.
       ASSERT_TRUE(rig.play("a"));
       EXPECT_TRUE(rig.is_playing("a"));
       EXPECT_FALSE(rig.released(0));
       rig.reach_end(0);
       EXPECT_FALSE(rig.is_playing("a"));
     }},
    {"AfterShutdownNothingStartsAndTheRegistryStillAnswers",
     [](Rig& rig) {
       auto handle = rig.play("a");
       ASSERT_TRUE(handle);
       rig.queue.send(ShutdownCommand{});
       // The refusal also serves as a wait: it comes once the engine has dropped its state, which
       // makes the release checks below valid.
       const auto refused = rig.play();
       ASSERT_FALSE(refused);
       EXPECT_EQ(refused.error().to_string(), "Infrastructure error: The audio engine is not running");
       rig.stop(std::nullopt);
       // Without the engine a stop still returns but removes no registration, so the sound counts
       // as playing although its player is released.
       EXPECT_TRUE(rig.is_playing("a"));
       EXPECT_TRUE(rig.released(0));
       EXPECT_EQ(rig.facility->open_streams(), 0U);
       // The registry goes with the adapter, and with it the remaining registrations.
       rig.adapter.reset();
       rig.playing.reset();
       // Returns because dropping the registrations completes their handles; otherwise a caller
       // waiting at shutdown would hang.
       run_async((*handle)->finished());
     }},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the type's namespace.
// Without it, failures would print the raw bytes of the case.
void PrintTo(const EdgeCase& edge_case, std::ostream* out) { *out << edge_case.name; }

class EngineEdgeCase : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(EngineEdgeCase, Holds) {
  Rig rig;
  GetParam().run(rig);
}

INSTANTIATE_TEST_SUITE_P(Engine, EngineEdgeCase, ::testing::ValuesIn(kEdgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
  const char* name;
  std::function<void(FakeFacility&)> arrange;
  domain::AudioDevice device;
  // The text after the "Infrastructure error: " prefix, which the test adds.
  const char* message;
  // Whether the failure comes before any device is touched.
  bool before_device;
};

// The fake offers Speakers and Headphones by default. That is why "speakers" finds nothing, while
// Headphones is found and fails only when its stream is opened.
const FailureCase kFailures[] = {
    {"FileCannotBeOpened",
     [](FakeFacility& f) {
       f.bad_files["sound.wav"] = OpenFailure{OpenFailure::Kind::CannotOpen, "No such file or directory"};
     },
     {}, "Cannot open sound file 'sound.wav': No such file or directory", true},
    {"FileHoldsNoAudio",
     [](FakeFacility& f) { f.bad_files["sound.wav"] = OpenFailure{OpenFailure::Kind::Unsupported, "no audio"}; },
     {}, "Unsupported audio format in 'sound.wav': no audio", true},
    {"DevicesCannotBeListed", [](FakeFacility& f) { f.enumerate_error = "host down"; }, named("Speakers"),
     "Cannot enumerate audio devices: host down", false},
    {"NameDiffersInCase", [](FakeFacility&) {}, named("speakers"), "Audio output device 'speakers' not found", false},
    {"NoDefaultDevice", [](FakeFacility& f) { f.default_error = "none"; }, {}, "Cannot open audio device Default: none",
     false},
    {"StreamCannotOpen", [](FakeFacility& f) { f.stream_error = "busy"; }, named("Headphones"),
     "Cannot open audio device Named(\"Headphones\"): busy", false},
};

void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

class EnginePlayFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(EnginePlayFailure, IsAnsweredAndRegistersNothing) {
  const auto& failure = GetParam();
  Rig rig;
  failure.arrange(*rig.facility);
  // Must be in place before play(), which logs the warning looked for below.
  support::log::ScopedCapture log;
  const auto played = rig.play("t", failure.device);
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error().to_string(), std::string("Infrastructure error: ") + failure.message);
  EXPECT_FALSE(rig.is_playing());
  EXPECT_TRUE(rig.facility->players().empty());
  // The fake records a stream only after its error check, so this holds for StreamCannotOpen too.
  EXPECT_TRUE(rig.facility->streams().empty());
  const auto warnings = log.find("Sound playback failed, skipping", "desktop_lib::adapters::audio");
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_EQ(warnings[0].field("error"), played.error().to_string());
  if (failure.before_device) {
    // The device is untouched: a later sound on it opens the first stream.
    rig.facility->bad_files.clear();
    ASSERT_TRUE(rig.play());
    EXPECT_EQ(rig.facility->streams().size(), 1U);
  }
}

INSTANTIATE_TEST_SUITE_P(Engine, EnginePlayFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// Gains above 1 are not clamped: 2.5 stays 2.5. NaN and positive infinity become 1, negative
// infinity becomes 0.
TEST(EngineVolume, FiniteGainsPassUnchangedOthersNeverReachTheMixer) {
  const struct {
    float given;
    float applied;
  } cases[] = {
      {0.5F, 0.5F},
      {2.5F, 2.5F},
      {std::numeric_limits<float>::quiet_NaN(), 1.0F},
      {std::numeric_limits<float>::infinity(), 1.0F},
      {-std::numeric_limits<float>::infinity(), 0.0F},
  };
  Rig rig;
  // Each play adds one player and none is removed from the fake's list, so player i belongs to
  // case i.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(rig.play({}, {}, cases[i].given));
    EXPECT_EQ(rig.facility->players().at(i)->volume, cases[i].applied) << cases[i].given;
  }
}

TEST(EngineThread, IsNamedKorvelAudio) {
  Rig rig;
  // Once a command has been answered, the engine's thread is certain to be running when the
  // threads are listed.
  rig.sync();
  bool found = false;
  // Linux keeps one directory per thread here, with the thread's name in `comm`. A thread that
  // ends meanwhile yields an empty name, which matches nothing.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    found = found || name == "korvel-audio";
  }
  EXPECT_TRUE(found);
}

TEST(EngineGenerations, FailedOpeningUsesUpAGeneration) {
  // A loss reported with the generation of a failed attempt must not match the stream opened next.
  Rig rig;
  rig.facility->stream_error = "busy";
  ASSERT_FALSE(rig.play());
  rig.facility->stream_error.reset();
  ASSERT_TRUE(rig.play());
  // Generation 0 went to the failed attempt and 1 to the open stream, so this loss is stale.
  rig.queue.send(DeviceLostCommand{domain::AudioDevice{}, 0});
  rig.sync();
  EXPECT_TRUE(rig.is_playing());
  // The same command with the current number does stop the sound, which shows that the first was
  // ignored for its generation alone.
  rig.queue.send(DeviceLostCommand{domain::AudioDevice{}, 1});
  rig.sync();
  EXPECT_FALSE(rig.is_playing());
}

}  // namespace
}  // namespace korvel::platform::audio
