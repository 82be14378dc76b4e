#pragma once
// A FIFO asynchronous mutex, and the counting semaphore it is made of. Waiters get the lock (or a
// permit) strictly in the order in which they asked for it: a release hands it straight to the
// oldest waiter, so a newcomer can never overtake a queued one. The waiter then resumes through its
// own executor, never inside the releasing call.
//
//   auto guard = co_await mutex.lock();   // released when `guard` goes away
//   auto turn = co_await semaphore.acquire();
//
// Usable from any executor and thread; a LockGuard may be released on any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "support/async/wait.hpp"

namespace korvel::support::async {

namespace detail {

// A lock whose holders are represented by LockGuards; `key` is handed back to `release` with the hold.
class LockState : public Waitable {
 public:
  // Both called with mutex() held. try_take never lets a caller overtake a queued waiter.
  virtual bool try_take(std::uint64_t key) = 0;
  virtual void release(std::uint64_t key) = 0;

 protected:
  bool ready(WaitNode& node) override { return try_take(node.key); }
  void abandoned(WaitNode& node) override { release(node.key); }
};

}  // namespace detail

// Holds a lock (of an AsyncMutex or an AsyncSemaphore) until it is destroyed or unlock() is called.
// A default-constructed or moved-from guard holds nothing.
class LockGuard {
 public:
  LockGuard() = default;
  // Adopts a hold already taken on `state`.
  LockGuard(std::shared_ptr<detail::LockState> state, std::uint64_t key)
      : state_(std::move(state)), key_(key) {}
  LockGuard(LockGuard&& other) noexcept = default;
  LockGuard& operator=(LockGuard&& other) noexcept;
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  ~LockGuard() { unlock(); }

  bool owns_lock() const noexcept { return state_ != nullptr; }
  explicit operator bool() const noexcept { return owns_lock(); }
  void unlock() noexcept;

 private:
  std::shared_ptr<detail::LockState> state_;
  std::uint64_t key_ = 0;
};

namespace detail {

std::optional<LockGuard> try_acquire(const std::shared_ptr<LockState>& state, std::uint64_t key);
boost::asio::awaitable<LockGuard> acquire(std::shared_ptr<LockState> state, std::uint64_t key);

}  // namespace detail

// A FIFO counting semaphore: at most `permits` holders at once, and the others served in the order
// they asked, as by the mutex (which is the semaphore of one permit). A hold is a LockGuard.
class AsyncSemaphore {
 public:
  using Guard = LockGuard;

  explicit AsyncSemaphore(std::size_t permits);
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  // Waits for a permit. Cancelling the wait (for instance by with_timeout) leaves the queue.
  boost::asio::awaitable<Guard> acquire();
  // Takes a permit only when one is free (then nobody is queued for one either).
  std::optional<Guard> try_acquire();

 private:
  std::shared_ptr<detail::LockState> state_;
};

class AsyncMutex {
 public:
  using Guard = LockGuard;

  AsyncMutex() : permit_(1) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits for the lock. Cancelling the wait (for instance by with_timeout) leaves the queue.
  boost::asio::awaitable<Guard> lock() { return permit_.acquire(); }
  // Takes the lock only when it is free (then nobody is queued for it either).
  std::optional<Guard> try_lock() { return permit_.try_acquire(); }

 private:
  AsyncSemaphore permit_;
};

}  // namespace korvel::support::async
