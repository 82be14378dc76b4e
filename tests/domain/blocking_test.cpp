/*
 * Checks how run_blocking_result carries the outcome of a callable, given a pool executor, back to
 * the awaiting coroutine. Four small coroutines each hand it one kind of work, the test's table
 * refers to them by function pointer, and run_async turns the awaitable into a Result<int> that is
 * compared with the row.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "domain/blocking.hpp"
#include "test_support/async_run.hpp"

namespace {

namespace asio = boost::asio;
using korvel::domain::DomainError;
using korvel::domain::Result;
using korvel::domain::run_blocking_result;
using korvel::test_support::run_async;

asio::awaitable<Result<int>> found(asio::any_io_executor pool) {
  auto work = []() -> Result<int> { return 7; };
  co_return co_await run_blocking_result(std::move(pool), std::move(work));
}

asio::awaitable<Result<int>> not_found(asio::any_io_executor pool) {
  auto work = []() -> Result<int> { return std::unexpected(DomainError::iconset_not_found("arrows")); };
  co_return co_await run_blocking_result(std::move(pool), std::move(work));
}

asio::awaitable<Result<int>> plain(asio::any_io_executor pool) {
  // This lambda returns a bare int rather than a Result<int>, so the 9 has to be wrapped as a
  // success on its way back.
  auto work = [] { return 9; };
  co_return co_await run_blocking_result(std::move(pool), std::move(work));
}

asio::awaitable<Result<int>> thrown(asio::any_io_executor pool) {
  // The return type must be spelled out: a lambda that only throws would otherwise be deduced to
  // return void.
  auto work = []() -> Result<int> { throw std::runtime_error("disk on fire"); };
  co_return co_await run_blocking_result(std::move(pool), std::move(work));
}

// The work's own error reaches the caller as it was made; only what escapes the work becomes an
// infrastructure error.
TEST(RunBlockingResult, KeepsTheWorksOwnErrorAndTurnsAnEscapeIntoInfrastructure) {
  struct Case {
    const char* name;
    asio::awaitable<Result<int>> (*call)(asio::any_io_executor);
    int value;          // when it succeeds
    const char* error;  // nullptr: it succeeds
  };
  asio::thread_pool pool(1);
  for (const Case& c : {Case{"value", found, 7, nullptr}, Case{"plain value", plain, 9, nullptr},
                        Case{"own error", not_found, 0, "Iconset not found: arrows"},
                        Case{"escape", thrown, 0, "Infrastructure error: disk on fire"}}) {
    SCOPED_TRACE(c.name);
    Result<int> got = run_async(c.call(pool.get_executor()));
    // The value field counts only when error is null; the failing rows hold 0 there, which is not
    // compared.
    if (c.error == nullptr) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.value);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().to_string(), c.error);
    }
  }
  pool.join();
}

}  // namespace
