/*
 * Drives run_group with small coroutines whose ends are measured in turns of the executor:
 * end_after returns or throws by itself, wait_forever ends only through cancellation. Both add to
 * a shared atomic counter just before they end, so its value once the group returns shows whether
 * every task was waited for. Failures are read by index, in the order the tasks were handed over.
 * The last test instead runs many with_timeout races side by side, to stress operations that end
 * at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "support/async/group.hpp"
#include "support/async/notify.hpp"
#include "support/async/timeout.hpp"
#include "test_support/async_run.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using korvel::support::async::GroupEnd;
using korvel::support::async::GroupOutcome;
using korvel::support::async::is_cancellation;
using korvel::support::async::Notify;
using korvel::support::async::run_group;
using korvel::support::async::with_timeout;
using korvel::test_support::join_all;
using korvel::test_support::run_async;
using korvel::test_support::yield_now;

// Ends after `yields` turns of the executor, by returning or by throwing `failure`.
asio::awaitable<void> end_after(int yields, std::optional<std::string> failure, std::atomic<int>& ended) {
  for (int i = 0; i < yields; ++i) co_await yield_now();
  // Counted before the throw, so a failing task counts as ended too.
  ended.fetch_add(1);
  if (failure) throw std::runtime_error(*failure);
}

// Waits for a notification that never comes. Once cancelled it takes `yields` more turns to end
// (as a task with clean-up to do would), then passes the cancellation on.
asio::awaitable<void> wait_forever(int yields, std::atomic<int>& ended) {
  // Kept outside the handler because co_await is not allowed inside a catch block, and the
  // clean-up turns below need it.
  std::exception_ptr cancelled;
  try {
    // Local to this frame, so no other code can reach it to notify.
    Notify nobody;
    co_await nobody.notified();
  } catch (...) {
    cancelled = std::current_exception();
  }
  // Cleared, or every later wait would end at once, cancelled as well.
  co_await asio::this_coro::reset_cancellation_state();
  for (int i = 0; i < yields; ++i) co_await yield_now();
  ended.fetch_add(1);
  std::rethrow_exception(cancelled);
}

// Rethrows to get at the text. The pointer must not be null, so callers check it first; anything
// not derived from std::exception passes through to the caller.
std::string message_of(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  }
}

struct TaskCase {
  int yields;
  // Empty for a task that returns normally.
  std::optional<std::string> failure;
};

TEST(RunGroup, WaitsForEveryTaskAndGivesEachOutcomeInPlace) {
  // Covers the empty group, which must return with no failures, and groups whose turn counts
  // differ from the list order, so a result stored by order of ending would tend to land in the
  // wrong place.
  const std::vector<std::vector<TaskCase>> groups = {
      {},
      {{0, std::nullopt}},
      {{3, std::nullopt}, {0, "first"}, {5, std::nullopt}, {1, "last"}},
      {{4, "slow"}, {0, std::nullopt}},
  };
  for (const auto& cases : groups) {
    std::atomic<int> ended = 0;
    GroupOutcome outcome = run_async([&]() -> asio::awaitable<GroupOutcome> {
      std::vector<asio::awaitable<void>> tasks;
      for (const TaskCase& c : cases) tasks.push_back(end_after(c.yields, c.failure, ended));
      GroupOutcome seen = co_await run_group(std::move(tasks), GroupEnd::all);
      co_return seen;
    }());
    EXPECT_EQ(ended.load(), static_cast<int>(cases.size()));
    EXPECT_FALSE(outcome.timed_out);
    ASSERT_EQ(outcome.failures.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      if (cases[i].failure) {
        ASSERT_TRUE(outcome.failures[i]) << "task " << i;
        EXPECT_EQ(message_of(outcome.failures[i]), *cases[i].failure);
      } else {
        EXPECT_FALSE(outcome.failures[i]) << "task " << i;
      }
    }
  }
}

TEST(RunGroup, TheFirstToEndCancelsTheOthersAndTheirEndIsAwaited) {
  std::atomic<int> ended = 0;
  // Starts at a value no count can have, so a missed assignment shows.
  int ended_when_returned = -1;
  GroupOutcome outcome = run_async([&]() -> asio::awaitable<GroupOutcome> {
    std::vector<asio::awaitable<void>> tasks;
    tasks.push_back(wait_forever(4, ended));
    tasks.push_back(end_after(2, std::nullopt, ended));
    tasks.push_back(wait_forever(8, ended));
    GroupOutcome seen = co_await run_group(std::move(tasks), GroupEnd::first);
    // Read right after run_group returns, inside the coroutine; read any later, it could include
    // tasks that ended after the group did.
    ended_when_returned = ended.load();
    co_return seen;
  }());
  // One normal end plus two cancelled ones. Those need 4 and 8 more turns after the cancellation,
  // so a group that did not wait would show a lower count.
  EXPECT_EQ(ended_when_returned, 3) << "the group returned before the cancelled tasks had ended";
  EXPECT_FALSE(outcome.timed_out);
  EXPECT_TRUE(is_cancellation(outcome.failures[0]));
  EXPECT_FALSE(outcome.failures[1]);
  EXPECT_TRUE(is_cancellation(outcome.failures[2]));
}

TEST(RunGroup, TheLimitCancelsWhatIsStillRunning) {
  // With the endless task the 20 ms limit must strike; without it the only task ends after one
  // turn, far inside 20 s.
  for (const bool reached : {true, false}) {
    std::atomic<int> ended = 0;
    GroupOutcome outcome = run_async([&]() -> asio::awaitable<GroupOutcome> {
      std::vector<asio::awaitable<void>> tasks;
      tasks.push_back(end_after(1, std::nullopt, ended));
      if (reached) tasks.push_back(wait_forever(3, ended));
      const std::optional<std::chrono::steady_clock::duration> limit = reached ? 20ms : 20s;
      GroupOutcome seen = co_await run_group(std::move(tasks), GroupEnd::all, limit);
      co_return seen;
    }());
    // The cancelled task still counts, after its three extra turns: 1 + 1 = 2.
    EXPECT_EQ(ended.load(), reached ? 2 : 1);
    EXPECT_EQ(outcome.timed_out, reached);
    EXPECT_FALSE(outcome.failures[0]);
    if (reached) {
      EXPECT_TRUE(is_cancellation(outcome.failures[1]));
    }
  }
}

asio::awaitable<void> group_of_waits(std::atomic<int>& ended) {
  std::vector<asio::awaitable<void>> tasks;
  tasks.push_back(wait_forever(2, ended));
  tasks.push_back(wait_forever(5, ended));
  GroupOutcome outcome = co_await run_group(std::move(tasks), GroupEnd::all);
  // Tells the caller's own progress apart from the tasks': 2 ends plus 10 give the 12 the test
  // expects, while a group that threw instead of returning would leave 2.
  ended.fetch_add(10);  // the caller saw both ends before going on
  for (const std::exception_ptr& failure : outcome.failures) {
    // Passes the cancellation on to with_timeout, as an operation that was cancelled would.
    if (failure) std::rethrow_exception(failure);
  }
}

TEST(RunGroup, CancellingTheCallerCancelsEveryTaskAndWaitsForThem) {
  std::atomic<int> ended = 0;
  bool in_time = run_async(with_timeout(group_of_waits(ended), 20ms));
  EXPECT_FALSE(in_time);
  EXPECT_EQ(ended.load(), 12);
}

asio::awaitable<int> at_once() { co_return 1; }

// Races whose operation ends at once, on whichever thread picks it up, while the racing coroutine
// runs inside a group (so with a cancellation slot of its own) off any strand: the end can come
// before the start of the race has returned, and the caller's frame may then be gone.
asio::awaitable<void> quick_races(int rounds, std::atomic<int>& won) {
  // Far longer than the operation needs, so every race should be won by the operation and not by
  // the timer.
  const std::chrono::steady_clock::duration limit = 10s;
  for (int i = 0; i < rounds; ++i) {
    std::optional<int> got = co_await with_timeout(at_once(), limit);
    if (got) won.fetch_add(1);
  }
}

TEST(RunGroup, RacesEndingAtOnceOnOtherThreadsLeaveTheirCallersIntact) {
  constexpr int tasks_count = 8;
  constexpr int rounds = 300;
  std::atomic<int> won = 0;
  run_async([&]() -> asio::awaitable<void> {
    std::vector<asio::awaitable<void>> tasks;
    for (int i = 0; i < tasks_count; ++i) tasks.push_back(quick_races(rounds, won));
    co_await join_all(std::move(tasks));
  }());
  // 8 tasks of 300 races each: all 2400 must give a value, so a lost result shows as well as a
  // crash.
  EXPECT_EQ(won.load(), tasks_count * rounds);
}

}  // namespace
