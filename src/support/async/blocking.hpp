#pragma once
// The one way onto the blocking pool: `run_blocking(pool, work)` runs `work()` on the pool, and
// the caller resumes on its own executor with the value, never holding a runtime worker while the
// work runs. An exception that escapes the work comes back as its text instead of the value
// ("unknown exception" for one that is not a std::exception); nothing is thrown at the caller.
//
// The work owns what it touches (moved or shared into it): the caller's frame may be gone before
// the work ends, at an exit that abandons the wait. Pass the work as a named value:
//
//   auto work = [catalog = catalog_] { return catalog->iconsets(); };
//   auto listed = co_await support::async::run_blocking(blocking_, std::move(work));
//
// A lambda, std::function or aggregate built inside the co_await expression itself is a temporary
// that GCC 12 may destroy twice or too early; the helper keeps its own task in a named local for
// the same reason. domain/blocking.hpp gives the same call with the failure as a DomainError.
//
// Two other forms: `run_blocking_cancellable`, whose wait also ends when the awaiting task is
// cancelled (the work runs on; the caller stops it its own way), and `post_blocking`, work that
// nobody waits for.

#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/async/oneshot.hpp"

namespace korvel::support::async {

// The value of a piece of blocking work, or the text of what escaped it.
template <class T>
using Blocking = std::expected<T, std::string>;

namespace detail {

// A named coroutine, not a lambda coroutine: the work lives in this frame on the pool's thread.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> call_work(F work) {
  co_return work();
}

// The work's value, or the text of what escaped it.
template <class F>
Blocking<std::invoke_result_t<F&>> capture(F& work) {
  using T = std::invoke_result_t<F&>;
  try {
    if constexpr (std::is_void_v<T>) {
      work();
      return {};
    } else {
      return work();
    }
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  } catch (...) {
    return std::unexpected(std::string("unknown exception"));
  }
}

// Logs what escaped the work of a post_blocking (error "blocking job failed", target
// "support::async", fields job and error).
void report_failed_job(std::string_view job, std::string_view error);

}  // namespace detail

template <class F>
boost::asio::awaitable<Blocking<std::invoke_result_t<F&>>> run_blocking(boost::asio::any_io_executor pool,
                                                                        F work) {
  using T = std::invoke_result_t<F&>;
  auto task = detail::call_work(std::move(work));
  std::optional<Blocking<T>> out;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await boost::asio::co_spawn(pool, std::move(task), boost::asio::use_awaitable);
      out.emplace();
    } else {
      T value = co_await boost::asio::co_spawn(pool, std::move(task), boost::asio::use_awaitable);
      out.emplace(std::move(value));
    }
  } catch (const std::exception& error) {
    out.emplace(std::unexpect, error.what());
  } catch (...) {
    out.emplace(std::unexpect, "unknown exception");
  }
  co_return std::move(*out);
}

// The same, but the wait also ends when the awaiting task is cancelled (with operation_aborted, as a
// cancelled wait does) or destroyed, while the work runs on to its end on the pool, unheard: work
// that should stop with its caller is told so by the caller (a flag it shares with the work,
// dropped on the caller's exit). The answer is nothing when the pool dropped the work unrun.
template <class F>
boost::asio::awaitable<std::optional<Blocking<std::invoke_result_t<F&>>>> run_blocking_cancellable(
    boost::asio::any_io_executor pool, F work) {
  using Answer = Blocking<std::invoke_result_t<F&>>;
  auto [reply, answer] = make_oneshot<Answer>();
  auto replying = std::make_shared<OneShotSender<Answer>>(std::move(reply));
  boost::asio::post(pool, [work = std::move(work), replying]() mutable { replying->send(detail::capture(work)); });
  co_return co_await answer.receive();
}

// Work nobody waits for, on the pool. What escapes it is logged under `job`, never thrown on the
// pool's thread.
template <class F>
void post_blocking(const boost::asio::any_io_executor& pool, F work, std::string_view job) {
  boost::asio::post(pool, [work = std::move(work), job = std::string(job)]() mutable {
    auto done = detail::capture(work);
    if (!done) detail::report_failed_job(job, done.error());
  });
}

}  // namespace korvel::support::async
