/*
 * Checks that announcements made through Notifier reach the broadcaster with their arguments, and
 * that a failed broadcast ends as one log entry instead of reaching the caller. One parameter
 * table covers the forms the caller awaits, another the spawn_ forms that run on after the call
 * returns. The fake broadcaster records calls as text to compare with the table row, and a log
 * capture is searched by message and target. For spawned forms a shared journal outlives the
 * broadcaster and signals its release.
 */
#include "application/notifier.hpp"

#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "application/fakes/recording_broadcaster.hpp"
#include "support/log/capture.hpp"
#include "test_support/async_run.hpp"

namespace korvel::application {
namespace {

using boost::asio::awaitable;
using domain::DomainError;
using support::log::Level;
using test_support::RecordingBroadcaster;

// The item and variable records belong to the repositories; the notifier only hands the caller's
// reference on, so any storage stands in for them and the journal shows its address.
alignas(64) const unsigned char record_storage[256] = {};
// Only the address matters: the storage holds no constructed Item, so reading a field through this
// reference would be undefined behaviour.
const auto& some_item = reinterpret_cast<const domain::Item&>(record_storage);
const auto& some_variable = reinterpret_cast<const domain::Variable&>(record_storage);
const std::string record_address = test_support::address_text(record_storage);

const DomainError broadcast_failure = DomainError::infrastructure("socket closed");

// `call` is the text the broadcaster must record and `message` the log text up to the error.
// `level` varies by form: profile_changed logs at error, the other rows at warn.
struct AwaitedCase {
  const char* name;
  std::function<awaitable<void>(const Notifier&)> announce;
  std::string call;
  Level level;
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const AwaitedCase& c, std::ostream* out) { *out << c.name; }

class AwaitedNotificationTest : public testing::TestWithParam<AwaitedCase> {
 protected:
  // Runs the announcement against a broadcaster that answers `failure` (none: success).
  std::vector<std::string> run(const std::optional<DomainError>& failure) {
    auto broadcaster = std::make_shared<RecordingBroadcaster>();
    broadcaster->failure = failure;
    // Passes a copy of the pointer, so the broadcaster can still be asked for its calls once the
    // coroutine has ended.
    run_with(broadcaster);
    return broadcaster->calls();
  }

  void run_with(std::shared_ptr<RecordingBroadcaster> broadcaster) {
    // The lambda captures nothing and takes parameters instead: a coroutine frame copies its
    // parameters but not the closure, which could die during a suspension. The row can stay a
    // reference because GetParam() outlives the run.
    test_support::run_async([](std::shared_ptr<RecordingBroadcaster> b, const AwaitedCase& c) -> awaitable<void> {
      const Notifier notifier(b, co_await boost::asio::this_coro::executor);
      co_await c.announce(notifier);
    }(std::move(broadcaster), GetParam()));
  }
};

TEST_P(AwaitedNotificationTest, HandsTheArgumentsOnAndLogsNothingOnSuccess) {
  support::log::ScopedCapture capture;
  EXPECT_EQ(run(std::nullopt), std::vector<std::string>{GetParam().call});
  // Other targets may log during the run, so only the notifier's own entries count.
  for (const auto& event : capture.events()) EXPECT_NE(event.target, "application::notifier") << event.message;
}

TEST_P(AwaitedNotificationTest, AFailedBroadcastIsLoggedOnceAndSwallowed) {
  const AwaitedCase& c = GetParam();
  support::log::ScopedCapture capture;
  EXPECT_EQ(run(broadcast_failure), std::vector<std::string>{c.call});
  const auto events = capture.find(c.message + broadcast_failure.to_string(), "application::notifier");
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].level, c.level);
}

// item_deleted gets three different numbers, so a swapped pair would change the recorded text.
INSTANTIATE_TEST_SUITE_P(
    Forms, AwaitedNotificationTest,
    testing::Values(
        AwaitedCase{"ItemStateChanged", [](const Notifier& n) { return n.item_state_changed(some_item); },
                    "item_state_changed(" + record_address + ")", Level::warn,
                    "Failed to broadcast item state change: "},
        AwaitedCase{"ItemDeleted", [](const Notifier& n) { return n.item_deleted(3, 1, 2); },
                    "item_deleted(3, 1, 2)", Level::warn, "Failed to broadcast item deletion: "},
        AwaitedCase{"ClientsChanged", [](const Notifier& n) { return n.clients_changed(); }, "clients_changed()",
                    Level::warn, "Failed to broadcast clients changed: "},
        AwaitedCase{"CurrentStateChanged", [](const Notifier& n) { return n.current_state_changed("c-1"); },
                    "current_state_changed(c-1)", Level::warn, "Failed to broadcast current state changed: "},
        AwaitedCase{"ProfileChanged", [](const Notifier& n) { return n.profile_changed(7); }, "profile_changed(7)",
                    Level::error, "Failed to broadcast profile changed: "},
        AwaitedCase{"VariableUpdated", [](const Notifier& n) { return n.variable_updated(some_variable); },
                    "variable_updated(" + record_address + ")", Level::warn,
                    "Failed to broadcast variable update: "},
        AwaitedCase{"VariableDeleted", [](const Notifier& n) { return n.variable_deleted("v-9"); },
                    "variable_deleted(v-9)", Level::warn, "Failed to broadcast variable deletion: "}),
    [](const testing::TestParamInfo<AwaitedCase>& info) { return std::string(info.param.name); });

// Carries no level: the test expects error for each spawned form, even where the awaited form logs
// at warn, as clients_changed does.
struct SpawnedCase {
  const char* name;
  std::function<void(const Notifier&)> announce;
  std::string call;
  std::string message;
};

void PrintTo(const SpawnedCase& c, std::ostream* out) { *out << c.name; }

class SpawnedNotificationTest : public testing::TestWithParam<SpawnedCase> {};

// The sender, its notifier and the test's own reference are all gone before the task has run; the
// task still announces, logs its failure at ERROR, and only then lets the broadcaster go.
TEST_P(SpawnedNotificationTest, RunsDetachedAndOwnsTheBroadcasterUntilItEnds) {
  const SpawnedCase& c = GetParam();
  support::log::ScopedCapture capture;
  auto broadcaster = std::make_shared<RecordingBroadcaster>();
  broadcaster->failure = broadcast_failure;
  // Taken before the broadcaster is moved away, because the calls are read after it is gone.
  const auto journal = broadcaster->journal();

  test_support::run_async([](std::shared_ptr<RecordingBroadcaster> b, const SpawnedCase& c,
                             std::shared_ptr<test_support::BroadcastJournal> j) -> awaitable<void> {
    {
      // Moving b makes the notifier the last holder, so after this block only the spawned task can
      // keep the broadcaster alive.
      const Notifier notifier(std::move(b), co_await boost::asio::this_coro::executor);
      c.announce(notifier);
    }
    // Keeps the coroutine waiting until the task has let the broadcaster go; the checks below need
    // the task to have finished.
    co_await j->released.notified();
  }(std::move(broadcaster), c, journal));

  EXPECT_EQ(journal->calls(), std::vector<std::string>{c.call});
  const auto events = capture.find(c.message + broadcast_failure.to_string(), "application::notifier");
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].level, Level::error);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, SpawnedNotificationTest,
    testing::Values(SpawnedCase{"ClientsChanged", [](const Notifier& n) { n.spawn_clients_changed(); },
                                "clients_changed()", "Failed to broadcast clients changed: "},
                    SpawnedCase{"ClientDeleted", [](const Notifier& n) { n.spawn_client_deleted("c-2"); },
                                "client_deleted(c-2)", "Failed to broadcast client deleted: "},
                    SpawnedCase{"CurrentStateChanged",
                                [](const Notifier& n) { n.spawn_current_state_changed("c-3"); },
                                "current_state_changed(c-3)", "Failed to broadcast current state changed: "},
                    SpawnedCase{"ProfileChanged", [](const Notifier& n) { n.spawn_profile_changed(4); },
                                "profile_changed(4)", "Failed to broadcast profile changed: "}),
    [](const testing::TestParamInfo<SpawnedCase>& info) { return std::string(info.param.name); });

TEST(NotifierTest, SpawnedFormReturnsBeforeTheBroadcastFinishes) {
  auto broadcaster = std::make_shared<RecordingBroadcaster>();
  broadcaster->gate = std::make_shared<support::async::Notify>();
  // A weak pointer observes the lifetime without extending it, which a shared copy would do.
  const std::weak_ptr<RecordingBroadcaster> watch = broadcaster;
  const auto journal = broadcaster->journal();

  test_support::run_async([](std::shared_ptr<RecordingBroadcaster> b, std::weak_ptr<RecordingBroadcaster> watch,
                             std::shared_ptr<test_support::BroadcastJournal> j) -> awaitable<void> {
    // Copied out first, since b is empty once it has been moved into the notifier.
    const auto gate = b->gate;
    {
      const Notifier notifier(std::move(b), co_await boost::asio::this_coro::executor);
      notifier.spawn_profile_changed(5);
    }
    // The broadcast is held at the gate: the task is running and still owns the broadcaster.
    while (j->calls().empty()) co_await test_support::yield_now();
    // The notifier is already destroyed here, so a live broadcaster can only be held by the task.
    EXPECT_FALSE(watch.expired());
    // Opens the gate; until then the task cannot finish, and waiting for the release first would
    // hang.
    gate->notify_one();
    co_await j->released.notified();
  }(std::move(broadcaster), watch, journal));

  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(journal->calls(), std::vector<std::string>{"profile_changed(5)"});
}

}  // namespace
}  // namespace korvel::application
