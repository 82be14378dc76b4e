#include "support/async/timeout.hpp"

#include <exception>

#include <utility>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "support/async/group.hpp"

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
  std::vector<boost::asio::awaitable<void>> tasks;
  tasks.push_back(std::move(op));
  // Returns once the operation has ended, cancelled by the limit or not.
  GroupOutcome outcome = co_await run_group(std::move(tasks), GroupEnd::all, limit);
  const std::exception_ptr failure = outcome.failures.front();
  if (!failure) co_return true;
  // The limit really passed (the wait was not cancelled from outside) and the operation gave up
  // because of it.
  if (outcome.timed_out && is_cancellation(failure)) co_return false;
  std::rethrow_exception(failure);
}

}  // namespace korvel::support::async::detail
