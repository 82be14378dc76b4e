#include "test_support/async_run.hpp"

#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "support/async/group.hpp"

namespace korvel::test_support::detail {

void run_to_completion(boost::asio::awaitable<void> task, const AsyncRunOptions& options) {
  std::mutex mutex;
  bool finished = false;
  std::exception_ptr failure;
  const auto started = std::chrono::steady_clock::now();
  {
    boost::asio::io_context context(static_cast<int>(options.threads));
    boost::asio::co_spawn(context, std::move(task), [&](std::exception_ptr error) {
      {
        std::lock_guard lock(mutex);
        finished = true;
        failure = error;
      }
      context.stop();
    });
    const auto deadline = started + options.limit;
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < options.threads; ++i) {
      threads.emplace_back([&context, deadline] { context.run_until(deadline); });
    }
    for (auto& t : threads) t.join();
    // The io_context goes here, and with it every coroutine still suspended on it.
  }
  std::lock_guard lock(mutex);
  if (!finished) {
    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (elapsed < options.limit) {
      throw std::runtime_error("async task stalled: nothing is left that could finish it");
    }
    throw std::runtime_error(
        fmt::format("async task did not finish within {} ms", options.limit.count()));
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace korvel::test_support::detail

namespace korvel::test_support {

boost::asio::awaitable<void> yield_now() {
  auto executor = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(executor, boost::asio::use_awaitable);
}

boost::asio::awaitable<void> join_all(std::vector<boost::asio::awaitable<void>> tasks) {
  support::async::GroupOutcome outcome =
      co_await support::async::run_group(std::move(tasks), support::async::GroupEnd::all);
  for (const std::exception_ptr& failure : outcome.failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace korvel::test_support
