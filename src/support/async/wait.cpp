#include "support/async/wait.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace korvel::support::async::detail {

struct Parking {
  explicit Parking(const boost::asio::any_io_executor& executor)
      : timer(executor, boost::asio::steady_timer::time_point::max()) {}
  boost::asio::steady_timer timer;
};

boost::asio::awaitable<void> Waitable::park(std::shared_ptr<Waitable> self, std::uint64_t key, bool front) {
  WaitNode node;
  node.key = key;
  Parking parking(co_await boost::asio::this_coro::executor);
  node.parking_ = &parking;

  // Ends the wait when the frame is destroyed while suspended (its io_context went away).
  struct Leave {
    Waitable& owner;
    WaitNode& node;
    bool armed = false;
    ~Leave() {
      if (armed) owner.leave(node);
    }
  } leave{*self, node};

  auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
  // The initiation runs once the coroutine is suspended. Checking and queuing under the mutex is what
  // keeps a wake-up from slipping in between.
  co_await boost::asio::async_initiate<decltype(token), void(boost::system::error_code)>(
      [&](auto handler) {
        std::lock_guard lock(self->mutex_);
        parking.timer.async_wait(std::move(handler));
        leave.armed = true;
        if (self->ready(node)) {
          wake(node, node.reason);
        } else if (front) {
          self->push_front(node);
        } else {
          self->push_back(node);
        }
      },
      token);

  // Resumed: either let go, or the timer was cancelled from outside (the coroutine was cancelled).
  leave.armed = false;
  {
    std::lock_guard lock(self->mutex_);
    if (node.woken_) co_return;
    self->remove(node);
    self->left(node);
  }
  throw boost::system::system_error(boost::asio::error::operation_aborted);
}

void Waitable::leave(WaitNode& node) {
  std::lock_guard lock(mutex_);
  if (node.queued_) {
    remove(node);
    left(node);
  } else if (node.woken_) {
    abandoned(node);
  }
}

bool Waitable::wake_one(std::uint8_t reason) {
  WaitNode* node = head_;
  if (node == nullptr) return false;
  remove(*node);
  wake(*node, reason);
  return true;
}

void Waitable::wake_all(std::uint8_t reason) {
  while (wake_one(reason)) {
  }
}

void Waitable::push_back(WaitNode& node) {
  node.prev_ = tail_;
  node.next_ = nullptr;
  if (tail_ != nullptr) {
    tail_->next_ = &node;
  } else {
    head_ = &node;
  }
  tail_ = &node;
  node.queued_ = true;
}

void Waitable::push_front(WaitNode& node) {
  node.prev_ = nullptr;
  node.next_ = head_;
  if (head_ != nullptr) {
    head_->prev_ = &node;
  } else {
    tail_ = &node;
  }
  head_ = &node;
  node.queued_ = true;
}

void Waitable::remove(WaitNode& node) {
  if (!node.queued_) return;
  (node.prev_ != nullptr ? node.prev_->next_ : head_) = node.next_;
  (node.next_ != nullptr ? node.next_->prev_ : tail_) = node.prev_;
  node.prev_ = node.next_ = nullptr;
  node.queued_ = false;
}

void Waitable::wake(WaitNode& node, std::uint8_t reason) {
  node.woken_ = true;
  node.reason = reason;
  // Completes the parked wait through the scheduler, so the waiter runs on its own executor.
  node.parking_->timer.cancel();
}

}  // namespace korvel::support::async::detail
