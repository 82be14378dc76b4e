#include "test_support/async_run.hpp"

#include <deque>
#include <exception>
#include <memory>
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

namespace {

// A task that awaited work spawned onto another executor (a blocking pool) ends before that
// executor's thread lets go of the work it counted on this context: the spawn hands the result back
// first and drops its hold just after. So a context cannot be freed the moment its threads return.
// Freed at once, the late release would land in freed memory, or in the next test's context at the
// same address, whose count of work would then reach zero early and end that test's run as stalled.
// Each context is shut down at once (which destroys every handler still pending on it) and freed a
// few seconds later.
class EndingContext : public boost::asio::io_context {
 public:
  using io_context::io_context;
  void end() { shutdown(); }
};

void keep_until_released(std::unique_ptr<EndingContext> context) {
  using Clock = std::chrono::steady_clock;
  static std::mutex mutex;
  static std::deque<std::pair<Clock::time_point, std::unique_ptr<EndingContext>>> ended;
  context->end();
  std::deque<std::unique_ptr<EndingContext>> released;
  {
    std::lock_guard lock(mutex);
    const auto now = Clock::now();
    while (!ended.empty() && now - ended.front().first > std::chrono::seconds(5)) {
      released.push_back(std::move(ended.front().second));
      ended.pop_front();
    }
    ended.emplace_back(now, std::move(context));
  }
}

}  // namespace

void run_to_completion(boost::asio::awaitable<void> task, const AsyncRunOptions& options) {
  std::mutex mutex;
  bool finished = false;
  std::exception_ptr failure;
  const auto started = std::chrono::steady_clock::now();
  {
    auto owned = std::make_unique<EndingContext>(static_cast<int>(options.threads));
    EndingContext& context = *owned;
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
    // Every coroutine still suspended on the context is destroyed here.
    keep_until_released(std::move(owned));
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

boost::asio::awaitable<void> yield_until(std::function<bool()> done) {
  while (!done()) co_await yield_now();
}

boost::asio::awaitable<void> join_all(std::vector<boost::asio::awaitable<void>> tasks) {
  support::async::GroupOutcome outcome =
      co_await support::async::run_group(std::move(tasks), support::async::GroupEnd::all);
  for (const std::exception_ptr& failure : outcome.failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace korvel::test_support
