#include "support/async/rwlock.hpp"

#include <cstddef>
#include <cstdint>

namespace korvel::support::async {

namespace {
constexpr std::uint64_t shared_hold = 0;
constexpr std::uint64_t exclusive_hold = 1;
}  // namespace

class AsyncRwLock::State final : public detail::LockState {
 public:
  bool try_take(std::uint64_t key) override {
    if (has_waiters() || writer_) return false;
    if (key == exclusive_hold) {
      if (readers_ != 0) return false;
      writer_ = true;
    } else {
      ++readers_;
    }
    return true;
  }

  void release(std::uint64_t key) override {
    if (key == exclusive_hold) {
      writer_ = false;
    } else {
      --readers_;
    }
    grant();
  }

 private:
  // A queued writer that gave up may have been all that held back the readers behind it.
  void left() override { grant(); }

  // Hands the lock to the waiters at the head of the queue for as long as they can have it.
  void grant() {
    while (const detail::WaitNode* next = first_waiter()) {
      if (writer_) return;
      if (next->key == exclusive_hold) {
        if (readers_ != 0) return;
        writer_ = true;
        wake_one();
        return;
      }
      ++readers_;
      wake_one();
    }
  }

  std::size_t readers_ = 0;
  bool writer_ = false;
};

AsyncRwLock::AsyncRwLock() : state_(std::make_shared<State>()) {}

boost::asio::awaitable<AsyncRwLock::Guard> AsyncRwLock::lock() {
  return detail::acquire(state_, exclusive_hold);
}

boost::asio::awaitable<AsyncRwLock::Guard> AsyncRwLock::lock_shared() {
  return detail::acquire(state_, shared_hold);
}

std::optional<AsyncRwLock::Guard> AsyncRwLock::try_lock() {
  return detail::try_acquire(state_, exclusive_hold);
}

std::optional<AsyncRwLock::Guard> AsyncRwLock::try_lock_shared() {
  return detail::try_acquire(state_, shared_hold);
}

}  // namespace korvel::support::async
