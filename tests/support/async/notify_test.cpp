/*
 * Exercises the two signals of Notify: notify_one, which leaves a permit when nobody waits, and
 * notify_waiters, which reaches only those already registered and leaves nothing. The tests drive
 * their coroutines with run_async and read a false result from with_timeout as a notification that
 * did not come. Every Notify is a local of the test body, outside the coroutines that refer to it,
 * so it outlives them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "support/async/notify.hpp"
#include "support/async/timeout.hpp"
#include "test_support/async_run.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using korvel::support::async::Notify;
using korvel::support::async::with_timeout;
using korvel::test_support::AsyncRunOptions;
using korvel::test_support::join_all;
using korvel::test_support::run_async;
using korvel::test_support::yield_now;

TEST(Notify, NotifyOneWithNobodyWaitingStoresOnePermit) {
  Notify notify;
  notify.notify_one();
  notify.notify_one();  // still one permit
  run_async([&]() -> asio::awaitable<void> {
    bool first = co_await with_timeout(notify.notified(), 5s);
    // The first wait used up the only permit, so this one has to run into its limit.
    bool second = co_await with_timeout(notify.notified(), 20ms);
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
  }());
}

// The counter is a plain int, so the waiters sharing it must run on one thread, as the caller's
// threads = 1 ensures.
asio::awaitable<void> wait_and_count(Notify& notify, int& woken) {
  co_await notify.notified();
  ++woken;
}

TEST(Notify, NotifyWaitersWakesEveryCurrentWaiterAndStoresNothing) {
  Notify notify;
  int woken = 0;
  run_async([&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    // The Notify comes in as a parameter because parameters live in the coroutine frame, while the
    // closure itself dies at the end of this statement, with the coroutine still to run on.
    asio::co_spawn(executor, [](Notify& n) -> asio::awaitable<void> {
      co_await yield_now();  // all three wait by now
      n.notify_waiters();
    }(notify), asio::detached);
    std::vector<asio::awaitable<void>> waiters;
    for (int i = 0; i < 3; ++i) waiters.push_back(wait_and_count(notify, woken));
    co_await join_all(std::move(waiters));
    bool after = co_await with_timeout(notify.notified(), 20ms);
    EXPECT_FALSE(after) << "notify_waiters left a permit";
  }(), AsyncRunOptions{.threads = 1, .limit = 5s});
  EXPECT_EQ(woken, 3);
}

TEST(Notify, NotifyWaitersBetweenPrepareAndWaitIsNotMissed) {
  Notify notify;
  run_async([&]() -> asio::awaitable<void> {
    // Registration happens here, not in wait(). The notify_waiters that follows stores no permit,
    // so a waiter registering any later would miss it.
    auto notified = notify.prepare();
    notify.notify_waiters();
    bool woke = co_await with_timeout(notified.wait(), 5s);
    EXPECT_TRUE(woke);
  }());
}

// The producer announces each new value with notify_waiters; the consumer registers, then checks,
// then waits. The consumer acknowledges through a permit. Any lost wake-up stalls the exchange.
TEST(Notify, RegisterThenCheckLosesNoWakeUpUnderRacingThreads) {
  constexpr int rounds = 3000;
  Notify changed;
  Notify acknowledged;
  std::atomic<int> published{0};
  run_async([&]() -> asio::awaitable<void> {
    auto producer = [](Notify& changed, Notify& acknowledged, std::atomic<int>& published) -> asio::awaitable<void> {
      for (int i = 1; i <= rounds; ++i) {
        published.store(i);
        changed.notify_waiters();
        // Waiting here keeps the producer at most one value ahead, so a single stored permit is
        // enough for the acknowledgement.
        co_await acknowledged.notified();
      }
    };
    auto consumer = [](Notify& changed, Notify& acknowledged, std::atomic<int>& published) -> asio::awaitable<void> {
      for (int i = 1; i <= rounds; ++i) {
        for (;;) {
          // Must come before the check. If the value is published between check and wait, this
          // registration already catches the announcement; checking first would leave a gap in
          // which it is lost.
          auto notified = changed.prepare();
          if (published.load() >= i) break;
          co_await notified.wait();
        }
        acknowledged.notify_one();
      }
    };
    std::vector<asio::awaitable<void>> tasks;
    tasks.push_back(consumer(changed, acknowledged, published));
    tasks.push_back(producer(changed, acknowledged, published));
    co_await join_all(std::move(tasks));
  }());
  EXPECT_EQ(published.load(), rounds);
}

TEST(Notify, ANotificationTakenByAWaiterOfADestroyedContextComesBackAsAPermit) {
  // Lives outside the block because destroying the context destroys the waiter's frame, and the
  // notification it holds has to go back to a Notify that still exists.
  Notify notify;
  {
    asio::io_context context;
    asio::co_spawn(context, notify.notified(), asio::detached);
    context.poll();        // the waiter waits
    notify.notify_one();   // and is handed the notification, but never runs again
  }
  run_async([&]() -> asio::awaitable<void> {
    bool woke = co_await with_timeout(notify.notified(), 5s);
    EXPECT_TRUE(woke);
  }());
}

}  // namespace
