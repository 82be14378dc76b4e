#pragma once
// A completion token adapter that marks an operation's completion as the continuation of the work
// that started it: `co_await op(..., as_continuation(use_awaitable))`.
//
// A socket operation that completes at once (a write the kernel takes whole, the common case) hands
// its completion to the runtime. Unmarked, the multi-threaded runtime queues it for every thread and
// wakes an idle one to run it; that thread then finds the connection's strand busy with the caller,
// or takes the caller's coroutine over from it. Marked, the completion waits behind the calling
// thread's current handler and runs there next, which is what a coroutine's next step wants.
// Nothing else about the operation changes: its executor, cancellation slot and allocator are the
// inner handler's.

#include <utility>

#include <boost/asio/associator.hpp>
#include <boost/asio/async_result.hpp>

namespace korvel::support::async {

template <class Token>
struct continuation_t {
  Token token;
};

template <class Token>
constexpr continuation_t<std::decay_t<Token>> as_continuation(Token&& token) {
  return {std::forward<Token>(token)};
}

namespace detail {

template <class Handler>
class continuation_handler {
 public:
  explicit continuation_handler(Handler handler) : handler_(std::move(handler)) {}

  template <class... Args>
  void operator()(Args&&... args) {
    std::move(handler_)(std::forward<Args>(args)...);
  }

  // Found by argument-dependent lookup through every layer of the operation that wraps this one.
  friend bool asio_handler_is_continuation(continuation_handler*) { return true; }

  Handler handler_;
};

}  // namespace detail

}  // namespace korvel::support::async

namespace boost::asio {

template <class Token, class... Signatures>
struct async_result<korvel::support::async::continuation_t<Token>, Signatures...>
    : async_result<Token, Signatures...> {
  template <class Initiation>
  struct init_wrapper {
    Initiation initiation;
    template <class Handler, class... Args>
    void operator()(Handler&& handler, Args&&... args) {
      std::move(initiation)(
          korvel::support::async::detail::continuation_handler<std::decay_t<Handler>>(std::forward<Handler>(handler)),
          std::forward<Args>(args)...);
    }
  };

  template <class Initiation, class RawToken, class... Args>
  static auto initiate(Initiation&& initiation, RawToken&& token, Args&&... args) {
    return async_result<Token, Signatures...>::initiate(
        init_wrapper<std::decay_t<Initiation>>{std::forward<Initiation>(initiation)},
        std::forward<RawToken>(token).token, std::forward<Args>(args)...);
  }
};

template <template <class, class> class Associator, class Handler, class DefaultCandidate>
struct associator<Associator, korvel::support::async::detail::continuation_handler<Handler>, DefaultCandidate>
    : Associator<Handler, DefaultCandidate> {
  static typename Associator<Handler, DefaultCandidate>::type get(
      const korvel::support::async::detail::continuation_handler<Handler>& h) noexcept {
    return Associator<Handler, DefaultCandidate>::get(h.handler_);
  }
  static auto get(const korvel::support::async::detail::continuation_handler<Handler>& h,
                  const DefaultCandidate& c) noexcept -> decltype(Associator<Handler, DefaultCandidate>::get(h.handler_, c)) {
    return Associator<Handler, DefaultCandidate>::get(h.handler_, c);
  }
};

}  // namespace boost::asio
