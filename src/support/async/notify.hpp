#pragma once
// A notification that cannot lose a wake-up.
//
// notify_one() lets one waiter go, or, when nobody waits, stores a single permit that the next wait
// takes at once. notify_waiters() lets every current waiter go and stores nothing. To wait for a
// condition without missing the notification that announces it, register first and check after:
//
//   auto notified = notify.prepare();   // from here on, notify_waiters() is not missed
//   if (!condition()) co_await notified.wait();

#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace korvel::support::async {

namespace detail {
class NotifyState;
}

class Notify {
 public:
  // Interest registered by prepare(). wait() returns at once when notify_waiters() was called since
  // then, or when a permit is stored; otherwise it waits.
  class Notified {
   public:
    boost::asio::awaitable<void> wait() const;

   private:
    friend class Notify;
    Notified(std::shared_ptr<detail::NotifyState> state, std::uint64_t generation)
        : state_(std::move(state)), generation_(generation) {}
    std::shared_ptr<detail::NotifyState> state_;
    std::uint64_t generation_;
  };

  Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify_one();
  void notify_waiters();
  Notified prepare();
  // Same as prepare().wait(): interest counts from this call, not from the co_await.
  boost::asio::awaitable<void> notified();

 private:
  std::shared_ptr<detail::NotifyState> state_;
};

}  // namespace korvel::support::async
