#pragma once
// A shared handle to a value (a service) that is reached only through its own AsyncMutex:
//
//   auto svc = co_await services.item.lock();
//   svc->do_thing();
//
// Copies of a Locked<T> share the one value and the one mutex. A guard keeps the value alive, so a
// holder may outlive every handle.

#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "support/async/mutex.hpp"

namespace korvel::support::async {

template <class T>
class Locked {
  struct Shared {
    template <class... Args>
    explicit Shared(Args&&... args) : value(std::forward<Args>(args)...) {}
    AsyncMutex mutex;
    T value;
  };

 public:
  class Guard {
   public:
    Guard() = default;
    T* operator->() const noexcept { return &shared_->value; }
    T& operator*() const noexcept { return shared_->value; }
    explicit operator bool() const noexcept { return lock_.owns_lock(); }
    void unlock() noexcept { lock_.unlock(); shared_.reset(); }

   private:
    friend class Locked;
    Guard(std::shared_ptr<Shared> shared, LockGuard lock)
        : shared_(std::move(shared)), lock_(std::move(lock)) {}
    // Declared first so that it goes last: the lock is released before the value may be destroyed.
    std::shared_ptr<Shared> shared_;
    LockGuard lock_;
  };

  template <class... Args>
  explicit Locked(std::in_place_t, Args&&... args)
      : shared_(std::make_shared<Shared>(std::forward<Args>(args)...)) {}

  boost::asio::awaitable<Guard> lock() const { return acquire(shared_); }

  std::optional<Guard> try_lock() const {
    auto lock = shared_->mutex.try_lock();
    if (!lock) return std::nullopt;
    return Guard(shared_, std::move(*lock));
  }

 private:
  static boost::asio::awaitable<Guard> acquire(std::shared_ptr<Shared> shared) {
    LockGuard lock = co_await shared->mutex.lock();
    co_return Guard(std::move(shared), std::move(lock));
  }

  std::shared_ptr<Shared> shared_;
};

template <class T, class... Args>
Locked<T> make_locked(Args&&... args) {
  return Locked<T>(std::in_place, std::forward<Args>(args)...);
}

}  // namespace korvel::support::async
