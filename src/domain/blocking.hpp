#pragma once
// support::async::run_blocking with the failure as a DomainError: work that returns a Result<T>
// gives that Result (its own error kept as it is), work that returns a plain T gives Result<T>; an
// exception that escaped the work becomes an infrastructure error carrying its text.

#include <stdexcept>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "domain/result.hpp"
#include "support/async/blocking.hpp"

namespace korvel::domain {

namespace detail {

template <class T>
struct ResultValue {
  using type = T;
};
template <class T>
struct ResultValue<Result<T>> {
  using type = T;
};

}  // namespace detail

// The value type of what `work` returns, a Result unwrapped once.
template <class F>
using BlockingValue = typename detail::ResultValue<std::invoke_result_t<F&>>::type;

template <class F>
boost::asio::awaitable<Result<BlockingValue<F>>> run_blocking_result(boost::asio::any_io_executor pool, F work) {
  auto call = support::async::run_blocking(std::move(pool), std::move(work));
  auto done = co_await std::move(call);
  if (!done) co_return std::unexpected(DomainError::infrastructure(std::runtime_error(done.error())));
  if constexpr (std::is_void_v<BlockingValue<F>> && !std::is_same_v<std::invoke_result_t<F&>, Result<void>>) {
    co_return Result<void>{};
  } else {
    co_return std::move(*done);
  }
}

}  // namespace korvel::domain
