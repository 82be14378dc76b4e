/*
 * Checks AsyncRwLock for sharing between readers, exclusion by writers, the order in which waiters
 * are served, and waiters that give up. Guards hold the lock until they are reset or destroyed, so
 * the tests steer the queue by taking a guard, letting other coroutines queue behind it with
 * yield_now, and then resetting it. Tests that depend on an exact order run on one thread, where a
 * yield gives the queued coroutines their turn; the contention test keeps the default options. The
 * last test covers only the spin time chosen for the running_first order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/async/notify.hpp"
#include "support/async/rwlock.hpp"
#include "support/async/timeout.hpp"
#include "test_support/async_run.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using korvel::support::async::AsyncRwLock;
using korvel::support::async::Notify;
using korvel::support::async::with_timeout;
using korvel::test_support::AsyncRunOptions;
using korvel::test_support::join_all;
using korvel::test_support::run_async;
using korvel::test_support::yield_now;
using korvel::test_support::yield_until;

TEST(AsyncRwLock, ReadersShareAndAWriterHoldsAlone) {
  AsyncRwLock lock;
  auto r1 = lock.try_lock_shared();
  auto r2 = lock.try_lock_shared();
  EXPECT_TRUE(r1 && r2);
  EXPECT_FALSE(lock.try_lock());
  r1.reset();
  // One of two readers has left, and the remaining one must still keep a writer out.
  EXPECT_FALSE(lock.try_lock());
  r2.reset();
  auto w = lock.try_lock();
  EXPECT_TRUE(w);
  EXPECT_FALSE(lock.try_lock_shared());
  EXPECT_FALSE(lock.try_lock());
}

asio::awaitable<void> record(AsyncRwLock& lock, bool exclusive, std::vector<std::string>& log,
                             std::string name) {
  // Starts out empty so that either branch can fill it, and lives to the end of the coroutine, so
  // the lock is still held during the yield after the log entry. The log therefore shows the order
  // in which the lock was granted.
  AsyncRwLock::Guard guard;
  if (exclusive) {
    guard = co_await lock.lock();
  } else {
    guard = co_await lock.lock_shared();
  }
  log.push_back(name);
  co_await yield_now();
}

TEST(AsyncRwLock, AQueuedWriterGoesBeforeReadersThatCameLater) {
  AsyncRwLock lock;
  std::vector<std::string> log;
  run_async([&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    auto reader = lock.try_lock_shared();
    asio::co_spawn(executor, record(lock, true, log, "writer"), asio::detached);
    co_await yield_now();
    // Only a reader holds the lock here, so the refusal can come only from the writer in the
    // queue.
    EXPECT_FALSE(lock.try_lock_shared()) << "a reader overtook the queued writer";
    asio::co_spawn(executor, record(lock, false, log, "later reader"), asio::detached);
    co_await yield_now();
    reader.reset();
    // Also keeps the run going until both detached coroutines have logged, since nothing else
    // waits for them.
    auto last = co_await lock.lock();  // queued behind both
  }(), AsyncRunOptions{.threads = 1});
  EXPECT_EQ(log, (std::vector<std::string>{"writer", "later reader"}));
}

// Each reader holds its lock until every reader holds one: that only ends if they share it.
asio::awaitable<void> read_alongside(AsyncRwLock& lock, Notify& all_in, int& inside, int readers) {
  auto guard = co_await lock.lock_shared();
  // Registered before the count goes up, so the signal of the last reader cannot slip past. With
  // five readers the first four wait, and the fifth brings the count to 5, signals and skips its
  // own wait. If the lock let them in singly, the count would stay at 1 until the run's limit.
  auto notified = all_in.prepare();
  if (++inside == readers) all_in.notify_waiters();
  if (inside < readers) co_await notified.wait();
}

TEST(AsyncRwLock, ReadersQueuedBehindAWriterGetTheLockTogether) {
  constexpr int readers = 5;
  AsyncRwLock lock;
  Notify all_in;
  int inside = 0;
  run_async([&]() -> asio::awaitable<void> {
    // Taken before the readers start, so that all of them queue and are let in by one release.
    auto writer = lock.try_lock();
    std::vector<asio::awaitable<void>> tasks;
    for (int i = 0; i < readers; ++i) tasks.push_back(read_alongside(lock, all_in, inside, readers));
    auto executor = co_await asio::this_coro::executor;
    // The guard is passed by reference and outlives this coroutine's use of it: join_all below
    // cannot finish before the reset lets the readers in.
    asio::co_spawn(executor, [](auto& w) -> asio::awaitable<void> {
      co_await yield_now();
      w.reset();
    }(writer), asio::detached);
    co_await join_all(std::move(tasks));
  }(), AsyncRunOptions{.threads = 1, .limit = 5s});
  EXPECT_EQ(inside, readers);
}

TEST(AsyncRwLock, AWriterThatGivesUpLetsTheReadersBehindItIn) {
  AsyncRwLock lock;
  run_async([&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    // Held to the end of the test, so the writer cannot get in and its 20ms have to run out.
    auto reader = lock.try_lock_shared();
    asio::co_spawn(executor, [](AsyncRwLock& l) -> asio::awaitable<void> {
      auto writer = co_await with_timeout(l.lock(), 20ms);
      EXPECT_FALSE(writer);
    }(lock), asio::detached);
    co_await yield_now();  // the writer queues
    // Blocked behind the writer until it gives up; the first reader never lets go.
    auto second = co_await lock.lock_shared();
    EXPECT_TRUE(second);
  }(), AsyncRunOptions{.limit = 5s});
}

// Between the two increments a is one ahead of b, and the yield gives other tasks the chance to
// look. Only the exclusive lock hides that state from them.
asio::awaitable<void> write_pair(AsyncRwLock& lock, long& a, long& b, int times) {
  for (int i = 0; i < times; ++i) {
    auto guard = co_await lock.lock();
    ++a;
    co_await yield_now();
    ++b;
  }
}

// Counts two kinds of failure: a changed while the shared lock was held, or the pair was caught
// halfway, such as a = 1 with b = 0. The yield leaves room for a writer to break in.
asio::awaitable<void> read_pair(AsyncRwLock& lock, const long& a, const long& b, int times, int& torn) {
  for (int i = 0; i < times; ++i) {
    auto guard = co_await lock.lock_shared();
    long first = a;
    co_await yield_now();
    if (first != a || a != b) ++torn;
  }
}

TEST(AsyncRwLock, ReadersNeverSeeAWriteHalfDoneUnderContention) {
  for (const AsyncRwLock::Order order : {AsyncRwLock::Order::arrival, AsyncRwLock::Order::running_first}) {
    AsyncRwLock lock(order);
    long a = 0;
    long b = 0;
    // One slot for each reader, because readers share the lock and may run at the same time; a
    // common plain counter would be a data race.
    std::vector<int> torn(16, 0);
    run_async([&]() -> asio::awaitable<void> {
      std::vector<asio::awaitable<void>> tasks;
      for (int i = 0; i < 8; ++i) tasks.push_back(write_pair(lock, a, b, 25));
      for (int i = 0; i < 16; ++i) tasks.push_back(read_pair(lock, a, b, 25, torn[i]));
      co_await join_all(std::move(tasks));
    }());
    // Eight writers with 25 rounds give 200; a lost increment would leave less.
    EXPECT_EQ(a, 8 * 25);
    EXPECT_EQ(b, 8 * 25);
    for (int t : torn) EXPECT_EQ(t, 0);
  }
}

TEST(AsyncRwLock, RunningFirstLetsARunningTaskTakeAFreeLockAndThenServesThePassedOverWaiterFirst) {
  AsyncRwLock lock(AsyncRwLock::Order::running_first);
  std::vector<std::string> log;
  run_async([&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    auto holder = lock.try_lock();
    asio::co_spawn(executor, record(lock, true, log, "waiter"), asio::detached);
    co_await yield_now();  // the waiter queues
    holder.reset();        // wakes the waiter, which has not run yet
    auto runner = lock.try_lock();
    EXPECT_TRUE(runner) << "the lock was kept for a waiter that had not run";
    co_await yield_now();  // the waiter runs, finds the lock taken and goes back to the front
    runner.reset();
    // The lock is free at this point, yet the waiter that was passed over once now has a claim on
    // it that newcomers must respect.
    EXPECT_FALSE(lock.try_lock()) << "a newcomer went before the waiter that was passed over";
    EXPECT_FALSE(lock.try_lock_shared()) << "a newcomer went before the waiter that was passed over";
    auto last = co_await lock.lock();  // after the waiter
    log.push_back("last");
  }(), AsyncRunOptions{.threads = 1, .limit = 5s});
  EXPECT_EQ(log, (std::vector<std::string>{"waiter", "last"}));
}

TEST(AsyncRwLock, RunningFirstAPassedOverWaiterThatGivesUpLeavesNoClaimOnTheLock) {
  AsyncRwLock lock(AsyncRwLock::Order::running_first);
  run_async([&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    auto holder = lock.try_lock();
    bool gave_up = false;
    asio::co_spawn(executor, [](AsyncRwLock& l, bool& out) -> asio::awaitable<void> {
      auto writer = co_await with_timeout(l.lock(), 30ms);
      out = !writer;
    }(lock, gave_up), asio::detached);
    co_await yield_now();
    holder.reset();
    // Takes the lock before the woken waiter has run, which makes that waiter a passed-over one,
    // with its 30ms still counting.
    auto runner = lock.try_lock();
    EXPECT_TRUE(runner);
    // Its time runs out while the lock is held; the giving up that follows takes turns of its own,
    // which a thread held up by a loaded machine may run only after this wait's end.
    asio::steady_timer pause(executor, 100ms);
    co_await pause.async_wait(asio::use_awaitable);
    co_await yield_until([&] { return gave_up; });
    runner.reset();
    // A claim left behind by the departed waiter would make this fail although nobody holds the
    // lock.
    EXPECT_TRUE(lock.try_lock_shared()) << "the waiter that gave up still holds the others back";
  }(), AsyncRunOptions{.threads = 1, .limit = 5s});
}

// A spinner where every core runs a runtime thread takes the core its preempted holder needs; only
// where the runtime leaves a core spare does a task try again for long.
TEST(AsyncRwLock, RunningFirstSpinsLongOnlyWhereTheRuntimeLeavesACoreSpare) {
  struct Case {
    std::size_t threads;
    std::size_t cores;
    bool long_spin;
  };
  // A core is spare when there are fewer threads than cores: 7 on 8 spins for at least 20us, 8 on
  // 8 for at most 5us. Zero threads must get the short spin too, although 0 is less than 8.
  for (const Case& c : std::vector<Case>{{1, 8, true}, {7, 8, true}, {8, 8, false}, {2, 2, false}, {2, 1, false},
                                         {0, 8, false}}) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads on " + std::to_string(c.cores) + " cores");
    const auto spin = korvel::support::async::running_first_spin(c.threads, c.cores);
    if (c.long_spin) {
      EXPECT_GE(spin, 20us);
    } else {
      EXPECT_LE(spin, 5us);
      // The short spin is still a spin: zero would mean not trying again at all.
      EXPECT_GT(spin, 0ns);
    }
  }
  EXPECT_GE(korvel::support::async::usable_cores(), 1u);
}

}  // namespace
