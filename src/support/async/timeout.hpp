#pragma once
// Waiting with a time limit:
//
//   std::optional<T> r = co_await with_timeout(op(), 2s);   // nullopt when the limit passed first
//
// When the limit passes, the operation is cancelled and awaited. If it still delivers a result (it
// had finished at the same moment, or does not heed cancellation) that result is returned rather
// than thrown away, so a value taken from a channel or a lock acquired is never lost to the race.
// Failures of the operation other than its cancellation are rethrown.

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace korvel::support::async {

// True for the failure a cancelled wait ends with (operation_aborted).
bool is_cancellation(const std::exception_ptr& failure);

namespace detail {

// True when `op` finished, false when the limit passed and `op` then ended by being cancelled.
boost::asio::awaitable<bool> race_timer(boost::asio::awaitable<void> op,
                                        std::chrono::steady_clock::duration limit);

template <class T>
boost::asio::awaitable<void> store_result(boost::asio::awaitable<T> op, std::optional<T>& out) {
  out.emplace(co_await std::move(op));
}

}  // namespace detail

template <class T>
boost::asio::awaitable<std::optional<T>> with_timeout(boost::asio::awaitable<T> op,
                                                      std::chrono::steady_clock::duration limit) {
  std::optional<T> out;
  co_await detail::race_timer(detail::store_result(std::move(op), out), limit);
  co_return out;
}

// For an operation without a result: true when it finished in time.
inline boost::asio::awaitable<bool> with_timeout(boost::asio::awaitable<void> op,
                                                 std::chrono::steady_clock::duration limit) {
  return detail::race_timer(std::move(op), limit);
}

}  // namespace korvel::support::async
