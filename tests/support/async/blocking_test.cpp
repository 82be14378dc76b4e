#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "support/async/blocking.hpp"
#include "test_support/async_run.hpp"

namespace {

namespace asio = boost::asio;
using korvel::support::async::Blocking;
using korvel::support::async::run_blocking;
using korvel::test_support::run_async;

struct Seen {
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

}  // namespace
