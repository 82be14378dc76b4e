#pragma once
// A one-shot channel for a single value:
//
//   auto [tx, rx] = make_oneshot<int>();
//   tx.send(7);                                  // once
//   std::optional<int> v = co_await rx.receive(); // nullopt when tx was dropped without sending
//
// To wait with a limit, wrap the receive in with_timeout (support/async/timeout.hpp).

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "support/async/wait.hpp"

namespace korvel::support::async {

namespace detail {

template <class T>
class OneShotState final : public Waitable {
 public:
  // Called with mutex() held, like every member below.
  bool put(T value) {
    if (sender_done_ || !receiver_alive_) return false;
    value_.emplace(std::move(value));
    sender_done_ = true;
    wake_one();
    return true;
  }

  void drop_sender() {
    if (sender_done_) return;
    sender_done_ = true;
    wake_one();
  }

  void drop_receiver() { receiver_alive_ = false; }

  static boost::asio::awaitable<std::optional<T>> receive(std::shared_ptr<OneShotState> self) {
    bool done = false;
    {
      std::lock_guard lock(self->mutex());
      done = self->sender_done_;
    }
    if (!done) co_await park(self);
    std::lock_guard lock(self->mutex());
    std::optional<T> value = std::move(self->value_);
    self->value_.reset();
    co_return value;
  }

 private:
  bool ready(WaitNode&) override { return sender_done_; }

  std::optional<T> value_;
  bool sender_done_ = false;
  bool receiver_alive_ = true;
};

// One end of a one-shot: move-only; destroying it tells the other end (through Drop).
template <class T, void (OneShotState<T>::*Drop)()>
class OneShotEnd {
 public:
  explicit OneShotEnd(std::shared_ptr<OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotEnd(OneShotEnd&&) noexcept = default;
  OneShotEnd& operator=(OneShotEnd&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotEnd() { drop(); }

 protected:
  std::shared_ptr<OneShotState<T>> state_;

 private:
  void drop() noexcept {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex());
      ((*state_).*Drop)();
    }
    state_.reset();
  }
};

}  // namespace detail

template <class T>
class OneShotSender : public detail::OneShotEnd<T, &detail::OneShotState<T>::drop_sender> {
 public:
  using detail::OneShotEnd<T, &detail::OneShotState<T>::drop_sender>::OneShotEnd;

  // False when a value was sent already or the receiver is gone.
  bool send(T value) {
    if (!this->state_) return false;
    std::lock_guard lock(this->state_->mutex());
    return this->state_->put(std::move(value));
  }
};

template <class T>
class OneShotReceiver : public detail::OneShotEnd<T, &detail::OneShotState<T>::drop_receiver> {
 public:
  using detail::OneShotEnd<T, &detail::OneShotState<T>::drop_receiver>::OneShotEnd;

  // The value, once sent; nullopt when the sender went away without sending, or when the value was
  // received already. A receive cancelled while waiting leaves the value to a later receive.
  boost::asio::awaitable<std::optional<T>> receive() const {
    return detail::OneShotState<T>::receive(this->state_);
  }
};

template <class T>
struct OneShot {
  OneShotSender<T> sender;
  OneShotReceiver<T> receiver;
};

template <class T>
OneShot<T> make_oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return OneShot<T>{OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace korvel::support::async
