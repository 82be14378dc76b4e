/*
 * Each wait builds its own timer on the executor of the coroutine that awaits it, so waits share
 * no state and may overlap freely.
 */
#include "application/action_service/run_ports.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvel::application::action_service {

boost::asio::awaitable<void> SteadyRunTimer::wait(std::chrono::nanoseconds duration) {
  using clock = boost::asio::steady_timer::clock_type;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  const auto now = clock::now();
  // Measures the room left instead of testing the sum, since adding a huge duration to now would
  // overflow the clock's signed count.
  const auto room = std::chrono::duration_cast<std::chrono::nanoseconds>(clock::time_point::max() - now);
  if (duration >= room) {
    timer.expires_at(clock::time_point::max());
  } else {
    timer.expires_at(now + std::chrono::duration_cast<clock::duration>(duration));
  }
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace korvel::application::action_service
