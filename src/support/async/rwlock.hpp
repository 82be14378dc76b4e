#pragma once
// An asynchronous reader-writer lock: readers share it, a writer holds it alone. Waiting suspends the
// task, never the thread. Two orders:
//
//   - arrival (the default): waiters are served strictly in arrival order, so a queued writer holds
//     back every reader that comes after it (writers cannot starve). A release hands the lock to the
//     waiter at the head; when a writer leaves, the readers queued right behind it get it together.
//   - running_first: for a lock held only for short steps by many tasks. A release does not keep the
//     lock for the waiter it wakes, which needs a thread and some time before it runs; whoever asks
//     while the lock is free takes it, and the woken waiter takes it when it runs if it is free then.
//     Handing the lock over instead leaves it idle for every such wake-up, and under a burst of
//     tasks those idle gaps add up to most of the wait. A waiter that was woken and found the lock
//     taken tries again from the front, and from then on nobody who has not been passed over may
//     take the lock before it. A task that finds the lock taken tries again for up to 50 µs before
//     it waits at all: the holds are that short, and a wait's wake-up goes through the runtime's
//     queue, which under a burst takes milliseconds.


#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "support/async/mutex.hpp"

namespace korvel::support::async {

class AsyncRwLock {
 public:
  using Guard = LockGuard;

  enum class Order { arrival, running_first };

  explicit AsyncRwLock(Order order = Order::arrival);
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  boost::asio::awaitable<Guard> lock();         // exclusive
  boost::asio::awaitable<Guard> lock_shared();  // shared with other readers
  std::optional<Guard> try_lock();
  std::optional<Guard> try_lock_shared();

  // Defined with the lock's code.
  class State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace korvel::support::async
