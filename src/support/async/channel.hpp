#pragma once
// An unbounded multi-producer channel. send() never waits and may be called from any thread;
// receive() gives the values in the order they were sent, and nothing once the channel is closed and
// drained. Either side may close it. Copies of a Channel are handles to the same channel.

#include <concepts>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "support/async/wait.hpp"

namespace korvel::support::async {

template <class T>
class Channel {
 public:
  Channel() : state_(std::make_shared<State>()) {}

  // False (and the value is dropped) when the channel is closed.
  bool send(T value) const {
    std::lock_guard lock(state_->mutex());
    return state_->push(std::move(value));
  }

  // send() with the value built in place in the channel from what T is made of: a hot sender saves
  // the moves of a finished T (a variant's move visits its alternatives, it is not a copy of bytes).
  template <class... Args>
    requires std::constructible_from<T, Args...>
  bool emplace(Args&&... args) const {
    std::lock_guard lock(state_->mutex());
    return state_->push(std::forward<Args>(args)...);
  }

  // emplace() for a value that may wait until one that matters comes: it takes its place in the
  // order, but a waiting receiver is let go only once `wake_at` values (this one included) wait. A
  // producer on a hot path then costs the receiver no wake-up per value; the bound keeps what waits
  // small.
  template <class... Args>
    requires std::constructible_from<T, Args...>
  bool emplace_quietly(std::size_t wake_at, Args&&... args) const {
    std::lock_guard lock(state_->mutex());
    return state_->push_quietly(wake_at, std::forward<Args>(args)...);
  }

  // The next value; nullopt once the channel is closed and every value sent before was received.
  // A receive cancelled while waiting takes nothing from the channel.
  boost::asio::awaitable<std::optional<T>> receive() const { return State::receive(state_); }

  // The next value when one is waiting, without waiting for one.
  std::optional<T> try_receive() const {
    std::lock_guard lock(state_->mutex());
    return state_->take();
  }

  void close() const {
    std::lock_guard lock(state_->mutex());
    state_->close();
  }

  // Closes the channel and drops every value not received yet, as a receiver does that stops for
  // good. The values are destroyed outside the channel's lock.
  void close_and_clear() const {
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex());
      state_->close();
      dropped = state_->take_all();
    }
  }

  bool is_closed() const {
    std::lock_guard lock(state_->mutex());
    return state_->closed();
  }

 private:
  class State final : public detail::Waitable {
   public:
    template <class... Args>
    bool push(Args&&... args) {
      if (closed_) return false;
      values_.emplace_back(std::forward<Args>(args)...);
      wake_one();
      return true;
    }

    template <class... Args>
    bool push_quietly(std::size_t wake_at, Args&&... args) {
      if (closed_) return false;
      values_.emplace_back(std::forward<Args>(args)...);
      if (values_.size() >= wake_at) wake_one();
      return true;
    }

    void close() {
      closed_ = true;
      wake_all();
    }

    bool closed() const { return closed_; }

    std::deque<T> take_all() { return std::exchange(values_, {}); }
    std::optional<T> take() {
      if (values_.empty()) return std::nullopt;
      std::optional<T> value(std::move(values_.front()));
      values_.pop_front();
      return value;
    }

    static boost::asio::awaitable<std::optional<T>> receive(std::shared_ptr<State> self) {
      for (;;) {
        {
          std::lock_guard lock(self->mutex());
          if (!self->values_.empty()) {
            std::optional<T> value(std::move(self->values_.front()));
            self->values_.pop_front();
            co_return value;
          }
          if (self->closed_) co_return std::nullopt;
        }
        // Several receivers may race for one value; whoever finds the queue empty waits again.
        co_await park(self);
      }
    }

   private:
    bool ready(detail::WaitNode&) override { return !values_.empty() || closed_; }
    // The receiver that was told of a value is gone: tell the next one.
    void abandoned(detail::WaitNode&) override {
      if (!values_.empty()) wake_one();
    }

    std::deque<T> values_;
    bool closed_ = false;
  };

  std::shared_ptr<State> state_;
};

}  // namespace korvel::support::async
