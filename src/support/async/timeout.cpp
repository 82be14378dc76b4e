#include "support/async/timeout.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace korvel::support::async {

bool is_cancellation(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& e) {
    return e.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace korvel::support::async

namespace korvel::support::async::detail {

boost::asio::awaitable<bool> race_timer(boost::asio::awaitable<void> op,
                                        std::chrono::steady_clock::duration limit) {
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(executor, limit);
  // Whichever ends first cancels the other; the group completes once both have ended.
  auto outcome = co_await boost::asio::experimental::make_parallel_group(
                     boost::asio::co_spawn(executor, std::move(op), boost::asio::deferred),
                     timer.async_wait(boost::asio::deferred))
                     .async_wait(boost::asio::experimental::wait_for_one(), boost::asio::use_awaitable);
  const std::exception_ptr& failure = std::get<1>(outcome);
  const boost::system::error_code& timer_error = std::get<2>(outcome);
  if (!failure) co_return true;
  // The timer really expired (it was not itself cancelled) and the operation gave up because of it.
  if (!timer_error && is_cancellation(failure)) co_return false;
  std::rethrow_exception(failure);
}

}  // namespace korvel::support::async::detail
