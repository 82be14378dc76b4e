/*
 * Tests the mutex, the semaphore and the locked value by making coroutines hold a guard across
 * yield_now, so that a lock letting two in would show as a lost update or too high a count. Queue
 * order and hand-over are tested by taking the lock first with try_lock, letting waiters queue,
 * and then releasing it. Detached tasks report through a Channel where the test must know they
 * have run. Two tests destroy an io_context with a coroutine still suspended in lock().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/async/channel.hpp"
#include "support/async/locked.hpp"
#include "support/async/mutex.hpp"
#include "test_support/async_run.hpp"

namespace {

namespace asio = boost::asio;
using korvel::support::async::AsyncMutex;
using korvel::support::async::AsyncSemaphore;
using korvel::support::async::Channel;
using korvel::support::async::make_locked;
using korvel::test_support::AsyncRunOptions;
using korvel::test_support::join_all;
using korvel::test_support::run_async;
using korvel::test_support::yield_now;

asio::awaitable<void> increment(AsyncMutex& mutex, long& counter, int times) {
  for (int i = 0; i < times; ++i) {
    auto guard = co_await mutex.lock();
    // Read, suspend, write: if two tasks got in together, both could read 5 and both write 6,
    // losing one increment.
    long seen = counter;
    co_await yield_now();  // lets the others run while the lock is held
    counter = seen + 1;
  }
}

TEST(AsyncMutex, KeepsANonAtomicCounterExactUnderContention) {
  AsyncMutex mutex;
  long counter = 0;
  run_async([&]() -> asio::awaitable<void> {
    std::vector<asio::awaitable<void>> tasks;
    for (int i = 0; i < 64; ++i) tasks.push_back(increment(mutex, counter, 40));
    co_await join_all(std::move(tasks));
  }());
  // 64 tasks of 40 increments: 2560.
  EXPECT_EQ(counter, 64 * 40);
}

asio::awaitable<void> take_in_turn(AsyncMutex& mutex, std::vector<int>& order, Channel<int> done, int i) {
  auto guard = co_await mutex.lock();
  order.push_back(i);
  co_await yield_now();
  done.send(i);
}

TEST(AsyncMutex, ServesWaitersInTheOrderTheyAsked) {
  constexpr int waiters = 40;
  AsyncMutex mutex;
  std::vector<int> order;
  run_async([&]() -> asio::awaitable<void> {
    // The strand starts the waiters one at a time in spawn order, though the executor may have
    // several threads.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    // Held while the waiters are spawned, so that each of them has to queue.
    auto holder = mutex.try_lock();
    EXPECT_TRUE(holder);
    Channel<int> done;
    for (int i = 0; i < waiters; ++i) asio::co_spawn(strand, take_in_turn(mutex, order, done, i), asio::detached);
    // Each waiter asks for the lock within its first turn on the strand; once this marker has had its
    // turn, all of them are queued in spawn order.
    co_await asio::post(strand, asio::use_awaitable);
    holder.reset();
    // The waiters are detached, so their messages tell when all have recorded themselves.
    for (int i = 0; i < waiters; ++i) co_await done.receive();
  }());
  std::vector<int> expected(waiters);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
}

asio::awaitable<void> record_when_locked(AsyncMutex& mutex, std::vector<std::string>& log, std::string name) {
  auto guard = co_await mutex.lock();
  log.push_back(name);
}

TEST(AsyncMutex, ReleaseHandsTheLockToTheQueuedWaiterWithoutRunningItInline) {
  AsyncMutex mutex;
  std::vector<std::string> log;
  // One thread: nothing else runs until this coroutine suspends.
  run_async([&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    auto holder = mutex.try_lock();
    asio::co_spawn(executor, record_when_locked(mutex, log, "waiter"), asio::detached);
    co_await yield_now();  // the waiter queues

    holder->unlock();
    EXPECT_TRUE(log.empty()) << "the waiter ran inside unlock()";
    // The lock already belongs to the waiter, although it has not run yet.
    EXPECT_FALSE(mutex.try_lock()) << "a newcomer took a lock that was handed to a waiter";
    // Queues behind the waiter and suspends this coroutine, which gives the only thread to the
    // waiter; hence the order of the log.
    co_await record_when_locked(mutex, log, "newcomer");
  }(), AsyncRunOptions{.threads = 1});
  EXPECT_EQ(log, (std::vector<std::string>{"waiter", "newcomer"}));
}

// The unnamed pointer lives in the coroutine's frame, so a weak_ptr to it expires when that frame
// is destroyed.
asio::awaitable<void> hold_forever(AsyncMutex& mutex, std::shared_ptr<int> /*alive*/) {
  auto guard = co_await mutex.lock();
  ADD_FAILURE() << "a waiter of a destroyed io_context resumed";
}

TEST(AsyncMutex, WaitersOfADestroyedContextLeaveWithoutKeepingTheLock) {
  struct Case {
    const char* name;
    bool release_before_destroy;  // the lock is handed to the waiter, which never gets to run
  };
  for (const Case& c : {Case{"queued", false}, Case{"handed the lock", true}}) {
    SCOPED_TRACE(c.name);
    AsyncMutex mutex;
    auto holder = mutex.try_lock();
    // Declared outside the context's scope, so it can be asked after the context is gone.
    std::weak_ptr<int> frame_alive;
    {
      asio::io_context context;
      auto alive = std::make_shared<int>();
      frame_alive = alive;
      asio::co_spawn(context, hold_forever(mutex, std::move(alive)), asio::detached);
      // Runs the coroutine up to lock(), where it queues behind the holder.
      context.poll();
      EXPECT_FALSE(frame_alive.expired());
      // Hands the lock over, but the context is not polled again, so the waiter owns a lock it
      // never wakes up to use.
      if (c.release_before_destroy) holder.reset();
    }
    EXPECT_TRUE(frame_alive.expired()) << "the suspended coroutine was not freed";
    // Frees the lock in the "queued" case; in the other case the holder is already empty and this
    // does nothing.
    holder.reset();
    // Succeeds only if the destroyed waiter left the queue, or gave back the lock it had been
    // handed.
    EXPECT_TRUE(mutex.try_lock()) << "the lock stayed with a coroutine that is gone";
  }
}

TEST(AsyncMutex, MayBeDestroyedBeforeTheContextOfItsWaiters) {
  std::weak_ptr<int> frame_alive;
  {
    asio::io_context context;
    {
      // Leaving this scope releases the holder, then destroys the mutex, while the waiter's frame
      // lives on in the context. That frame is cleaned up later and must not need the mutex any
      // more.
      auto mutex = std::make_unique<AsyncMutex>();
      auto holder = mutex->try_lock();
      auto alive = std::make_shared<int>();
      frame_alive = alive;
      asio::co_spawn(context, hold_forever(*mutex, std::move(alive)), asio::detached);
      context.poll();
    }
  }
  EXPECT_TRUE(frame_alive.expired());
}

struct Counter {
  int value = 0;
};

asio::awaitable<void> hold_a_permit(AsyncSemaphore& permits, int& holding, int& most, Channel<int> done) {
  auto turn = co_await permits.acquire();
  // Counts itself in before comparing, so the peak includes this task. Plain ints will do, since
  // the tasks share one strand.
  most = std::max(most, ++holding);
  co_await yield_now();
  co_await yield_now();
  // Lowered while the permit is still held, so the count never exceeds the real holders.
  --holding;
  done.send(0);
}

TEST(AsyncSemaphore, LetsAsManyHoldAtOnceAsItHasPermitsAndNoMore) {
  constexpr int tasks = 30;
  AsyncSemaphore permits(3);
  int holding = 0;
  int most = 0;
  run_async([&]() -> asio::awaitable<void> {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    Channel<int> done;
    for (int i = 0; i < tasks; ++i) asio::co_spawn(strand, hold_a_permit(permits, holding, most, done), asio::detached);
    for (int i = 0; i < tasks; ++i) co_await done.receive();
    // Every permit came back.
    std::vector<AsyncSemaphore::Guard> all;
    while (auto turn = permits.try_acquire()) all.push_back(std::move(*turn));
    // The guards stay in the vector; dropped at once, each permit would return and the loop would
    // never end.
    EXPECT_EQ(all.size(), 3u);
  }());
  // Exactly 3, so the test also fails if the semaphore lets in fewer than it could.
  EXPECT_EQ(most, 3);
}

asio::awaitable<void> log_when_permitted(AsyncSemaphore& permits, std::vector<std::string>& log) {
  auto turn = co_await permits.acquire();
  log.push_back("waiter");
}

TEST(AsyncSemaphore, AReleasedPermitGoesToTheQueuedWaiterNotToANewcomer) {
  AsyncSemaphore permits(2);
  std::vector<std::string> log;
  run_async([&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    auto first = permits.try_acquire();
    auto second = permits.try_acquire();
    EXPECT_TRUE(first && second);
    // Both permits are out, so the task spawned next has to queue.
    EXPECT_FALSE(permits.try_acquire());
    asio::co_spawn(executor, log_when_permitted(permits, log), asio::detached);
    co_await yield_now();  // the waiter queues

    first.reset();
    EXPECT_FALSE(permits.try_acquire()) << "a newcomer took a permit that was handed to a waiter";
    co_await yield_now();
    EXPECT_EQ(log, std::vector<std::string>{"waiter"});
    // The second permit is still held here, so the free one can only be the waiter's.
    EXPECT_TRUE(permits.try_acquire()) << "the waiter kept its permit after it ended";
  }(), AsyncRunOptions{.threads = 1});
}

TEST(Locked, GivesExclusiveAccessToTheValueItOwns) {
  auto counter = make_locked<Counter>();
  run_async([&]() -> asio::awaitable<void> {
    std::vector<asio::awaitable<void>> tasks;
    for (int i = 0; i < 32; ++i) {
      // Each task gets its own copy of the handle, and all copies lead to the same counter.
      tasks.push_back([](korvel::support::async::Locked<Counter> handle) -> asio::awaitable<void> {
        for (int k = 0; k < 20; ++k) {
          auto svc = co_await handle.lock();
          int seen = svc->value;
          co_await yield_now();
          (*svc).value = seen + 1;
        }
      }(counter));
    }
    co_await join_all(std::move(tasks));
  }());
  auto svc = counter.try_lock();
  ASSERT_TRUE(svc);
  // 32 tasks of 20 increments: 640.
  EXPECT_EQ((*svc)->value, 32 * 20);
  auto copy = counter;
  // The guard from the first handle is still held here, so the copy must be refused.
  EXPECT_FALSE(copy.try_lock()) << "copies of the handle share one mutex";
}

TEST(Locked, GuardKeepsTheValueAliveAfterTheLastHandle) {
  // The optional allows the handle to be destroyed on demand. The arguments build a vector of
  // three sevens.
  auto handle = std::make_optional(make_locked<std::vector<int>>(3, 7));
  auto guard = handle->try_lock();
  // Destroys the only handle, so from here on just the guard can keep the vector alive.
  handle.reset();
  ASSERT_TRUE(guard);
  EXPECT_EQ((*guard)->size(), 3u);
}

}  // namespace
