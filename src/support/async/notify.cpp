#include "support/async/notify.hpp"

#include "support/async/wait.hpp"

namespace korvel::support::async {

namespace detail {

namespace {
// Why a waiter was let go.
constexpr std::uint8_t by_notify_one = 1;
constexpr std::uint8_t by_notify_waiters = 2;
}  // namespace

// A waiter's key is the generation it registered in; notify_waiters() starts a new generation, so a
// registration made before it is answered even if its wait starts only after it.
class NotifyState final : public Waitable {
 public:
  // All called with mutex() held.
  void notify_one() {
    if (!wake_one(by_notify_one)) permit_ = true;
  }

  void notify_waiters() {
    ++generation_;
    wake_all(by_notify_waiters);
  }

  std::uint64_t generation() const { return generation_; }

 private:
  bool ready(WaitNode& node) override {
    if (node.key != generation_) {
      node.reason = by_notify_waiters;
      return true;
    }
    if (permit_) {
      permit_ = false;
      node.reason = by_notify_one;
      return true;
    }
    return false;
  }

  // A single notification must not vanish with a waiter that was destroyed before it resumed.
  void abandoned(WaitNode& node) override {
    if (node.reason == by_notify_one) notify_one();
  }

  std::uint64_t generation_ = 0;
  bool permit_ = false;
};

}  // namespace detail

Notify::Notify() : state_(std::make_shared<detail::NotifyState>()) {}

void Notify::notify_one() {
  std::lock_guard lock(state_->mutex());
  state_->notify_one();
}

void Notify::notify_waiters() {
  std::lock_guard lock(state_->mutex());
  state_->notify_waiters();
}

Notify::Notified Notify::prepare() {
  std::lock_guard lock(state_->mutex());
  return Notified(state_, state_->generation());
}

boost::asio::awaitable<void> Notify::notified() { return prepare().wait(); }

boost::asio::awaitable<void> Notify::Notified::wait() const {
  return detail::Waitable::park(state_, generation_);
}

}  // namespace korvel::support::async
