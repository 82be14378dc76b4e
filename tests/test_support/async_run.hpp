#pragma once
// Runs an awaitable to completion on a fresh io_context served by several threads and returns its
// value (or rethrows what it threw). A task that has not finished within the limit, or that stalls
// with nothing left to run, fails with std::runtime_error instead of hanging the test run; whatever
// is still pending is then destroyed.
//
//   int n = run_async(count_things());
//   run_async([&]() -> boost::asio::awaitable<void> { ... }());
//
// A lambda coroutine may capture only when it is awaited within the same full expression, as
// above; a task kept for later must take what it needs as parameters. Inside a coroutine use
// EXPECT_*: ASSERT_* returns, which a coroutine cannot. GCC 12 mishandles co_await inside the
// conditional operator ?:, so await into a variable first.

#include <chrono>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace korvel::test_support {

struct AsyncRunOptions {
  unsigned threads = 4;
  std::chrono::milliseconds limit{20'000};
};

namespace detail {

void run_to_completion(boost::asio::awaitable<void> task, const AsyncRunOptions& options);

template <class T>
boost::asio::awaitable<void> store_result(boost::asio::awaitable<T> task, std::optional<T>& out) {
  out.emplace(co_await std::move(task));
}

}  // namespace detail

template <class T>
T run_async(boost::asio::awaitable<T> task, const AsyncRunOptions& options = {}) {
  if constexpr (std::is_void_v<T>) {
    detail::run_to_completion(std::move(task), options);
  } else {
    std::optional<T> out;
    detail::run_to_completion(detail::store_result(std::move(task), out), options);
    return std::move(*out);
  }
}

// Lets every other ready handler of the executor run before the caller goes on.
boost::asio::awaitable<void> yield_now();

// Yields (as yield_now) until `done` holds.
boost::asio::awaitable<void> yield_until(std::function<bool()> done);

// Runs the tasks at once on the calling coroutine's executor and waits until every one has ended;
// then rethrows the first failure, if any.
boost::asio::awaitable<void> join_all(std::vector<boost::asio::awaitable<void>> tasks);

}  // namespace korvel::test_support
