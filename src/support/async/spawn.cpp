#include "support/async/spawn.hpp"

#include <exception>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/log/log.hpp"

namespace korvel::support::async {

namespace {

std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// A task that never waits would have its end handed to the runtime once more, so that the end is
// not reported from within the spawning call; that costs a wake-up of another thread, for a
// report that only logs a failure. Passing through the task's own executor first (at once when the
// spawner runs there already) counts as having left the spawner, so the end is reported in place.
boost::asio::awaitable<void> detached(boost::asio::awaitable<void> task) {
  co_await boost::asio::dispatch(boost::asio::use_awaitable);
  co_await std::move(task);
}

}  // namespace

void spawn_detached(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task,
                    std::string_view name) {
  boost::asio::co_spawn(executor, detached(std::move(task)),
                        [name = std::string(name)](const std::exception_ptr& failure) {
                          if (!failure) return;
                          KLOG(error, "support::async", "detached task failed",
                               {{"task", name}, {"error", describe(failure)}});
                        });
}

}  // namespace korvel::support::async
