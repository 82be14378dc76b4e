#pragma once
// A fair asynchronous reader-writer lock: readers share it, a writer holds it alone, and waiters are
// served in arrival order, so a queued writer holds back every reader that comes after it (writers
// cannot starve). When a writer leaves, the readers queued right behind it get the lock together.

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "support/async/mutex.hpp"

namespace korvel::support::async {

class AsyncRwLock {
 public:
  using Guard = LockGuard;

  AsyncRwLock();
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  boost::asio::awaitable<Guard> lock();         // exclusive
  boost::asio::awaitable<Guard> lock_shared();  // shared with other readers
  std::optional<Guard> try_lock();
  std::optional<Guard> try_lock_shared();

 private:
  class State;
  std::shared_ptr<State> state_;
};

}  // namespace korvel::support::async
