/*
 * Checks that work given to a one-thread pool runs there and that its outcome gets back to whoever
 * asked. The early tests await run_blocking from a coroutine on another executor, the next one
 * cancels a wait while the work is held, and the last posts work that nobody awaits and reads the
 * captured log. Each test joins its pool before its locals go out of scope, since the work refers
 * to some of them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include <atomic>
#include <future>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "support/async/blocking.hpp"
#include "support/log/capture.hpp"
#include "test_support/async_run.hpp"

namespace {

namespace asio = boost::asio;
using korvel::support::async::Blocking;
using korvel::support::async::post_blocking;
using korvel::support::async::run_blocking;
using korvel::support::async::run_blocking_cancellable;
using korvel::test_support::run_async;

struct Seen {
  // Plain bools are enough: the pool thread writes the first before the coroutine resumes to write
  // the second, and the test reads both after run_async returns.
  bool work_on_pool = false;
  bool resumed_off_pool = false;
};

// The work owns a move-only value, so the helper must move it rather than copy it.
asio::awaitable<Blocking<int>> add_on_pool(asio::thread_pool& pool, Seen& seen) {
  auto owned = std::make_unique<int>(40);
  auto work = [owned = std::move(owned), &pool, &seen] {
    seen.work_on_pool = pool.get_executor().running_in_this_thread();
    return *owned + 2;
  };
  auto value = co_await run_blocking(pool.get_executor(), std::move(work));
  seen.resumed_off_pool = !pool.get_executor().running_in_this_thread();
  co_return value;
}

TEST(RunBlocking, RunsTheWorkOnThePoolAndResumesTheCallerOnItsOwnExecutor) {
  asio::thread_pool pool(1);
  Seen seen;
  Blocking<int> value = run_async(add_on_pool(pool, seen));
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, 42);
  EXPECT_TRUE(seen.work_on_pool);
  EXPECT_TRUE(seen.resumed_off_pool);
  pool.join();
}

asio::awaitable<Blocking<void>> throw_on_pool(asio::any_io_executor pool, int which) {
  // 0 throws a std::exception, whose text can be read; 1 throws an int, which has no text; any
  // other value returns normally.
  auto work = [which] {
    if (which == 0) throw std::runtime_error("disk on fire");
    if (which == 1) throw 42;
  };
  co_return co_await run_blocking(std::move(pool), std::move(work));
}

TEST(RunBlocking, GivesWhatEscapesTheWorkAsTextInsteadOfThrowing) {
  struct Case {
    int which;
    const char* error;  // nullptr: the work succeeds
  };
  asio::thread_pool pool(1);
  for (const Case& c : {Case{0, "disk on fire"}, Case{1, "unknown exception"}, Case{2, nullptr}}) {
    SCOPED_TRACE(c.which);
    Blocking<void> done = run_async(throw_on_pool(pool.get_executor(), c.which));
    if (c.error == nullptr) {
      EXPECT_TRUE(done.has_value());
    } else {
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error(), c.error);
    }
  }
  pool.join();
}

// The answer comes as run_blocking's would; a cancelled wait ends at once while the work, held,
// runs on to its end.
TEST(RunBlockingCancellable, AnswersLikeRunBlockingAndACancelledWaitEndsWithoutTheWork) {
  asio::thread_pool pool(1);
  auto throwing = []() -> int { throw std::runtime_error("gone"); };
  std::optional<Blocking<int>> failed = run_async(run_blocking_cancellable(pool.get_executor(), std::move(throwing)));
  ASSERT_TRUE(failed && !failed->has_value());
  EXPECT_EQ(failed->error(), "gone");

  // The promise holds the work on the pool's only thread, so the test decides when it may end.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> ended{false};
  auto held = [released, &ended] {
    released.wait();
    ended = true;
    return 1;
  };
  asio::io_context io;
  asio::cancellation_signal give_up;
  std::future<std::optional<Blocking<int>>> waited = asio::co_spawn(
      io, run_blocking_cancellable(pool.get_executor(), std::move(held)),
      asio::bind_cancellation_slot(give_up.slot(), asio::use_future));
  // Gives the coroutine time to start and wait before the cancellation is emitted.
  io.run_for(std::chrono::milliseconds(10));
  give_up.emit(asio::cancellation_type::terminal);
  // Clears a stopped state left by the earlier run; in that state run() would return at once.
  io.restart();
  io.run();
  // A zero wait only asks for the state, so a wait that was not cancelled fails here instead of
  // blocking in get().
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_THROW(waited.get(), boost::system::system_error);
  EXPECT_FALSE(ended);
  // Must come before the join, which waits for the held work and would otherwise never return.
  release.set_value();
  pool.join();
  EXPECT_TRUE(ended);
}

// Work nobody waits for runs on the pool; what escapes it is logged with the job's name.
TEST(PostBlocking, RunsTheWorkOnThePoolAndLogsWhatEscapesIt) {
  korvel::support::log::ScopedCapture logs;
  asio::thread_pool pool(1);
  std::atomic<bool> on_pool{false};
  post_blocking(pool.get_executor(), [&] { on_pool = pool.get_executor().running_in_this_thread(); }, "fine");
  post_blocking(pool.get_executor(), [] { throw std::runtime_error("disk on fire"); }, "save");
  // Nobody awaits these jobs, so the join is what makes the flag and the log complete before they
  // are read.
  pool.join();
  EXPECT_TRUE(on_pool);
  const auto failed = logs.find("blocking job failed", "support::async");
  // One record for two jobs: the one named "fine" leaves none.
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("job"), "save");
  EXPECT_EQ(failed[0].field("error"), "disk on fire");
}

}  // namespace
