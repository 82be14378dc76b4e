#pragma once
// Runs one piece of blocking work on the blocking pool and waits for it without holding a runtime
// worker. The work owns what it touches. A failure that escapes the work (an exception) comes back as
// its text instead of the value.

#include <expected>
#include <functional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvel::application::services {

namespace detail {

template <class T>
boost::asio::awaitable<T> call_work(std::function<T()> work) {
  co_return work();
}

}  // namespace detail

template <class T>
boost::asio::awaitable<std::expected<T, std::string>> blocking_call(boost::asio::any_io_executor pool,
                                                                   std::function<T()> work) {
  // Named, not a temporary inside the co_await: GCC 12 may end such temporaries too early.
  auto task = detail::call_work<T>(std::move(work));
  std::expected<T, std::string> out = std::unexpected(std::string("the blocking task did not run"));
  try {
    out = co_await boost::asio::co_spawn(pool, std::move(task), boost::asio::use_awaitable);
  } catch (const std::exception& error) {
    out = std::unexpected(std::string(error.what()));
  }
  co_return out;
}

}  // namespace korvel::application::services
