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
//     take the lock before it. A task that finds the lock taken tries again for a moment before
//     it waits at all (see running_first_spin): the holds are that short, and a wait's wake-up goes
//     through the runtime's queue, which under a burst takes milliseconds.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "support/async/mutex.hpp"

namespace korvel::support::async {

// The cores this process may run on (its affinity), at least 1.
std::size_t usable_cores();

// How long a running-first lock found taken is tried again before the task waits, for a runtime of
// `runtime_threads` threads on `cores` cores: up to 50 µs where the runtime leaves a core spare (a
// holder that was preempted has another core to go on on meanwhile), else 3 µs, as a spinner there
// may be sitting on the very core its preempted holder needs. 0 threads: not known, no core spare.
std::chrono::nanoseconds running_first_spin(std::size_t runtime_threads, std::size_t cores = usable_cores());

class AsyncRwLock {
 public:
  using Guard = LockGuard;

  enum class Order { arrival, running_first };

  // `spin`: how long a running-first lock found taken is tried again before the task waits.
  explicit AsyncRwLock(Order order = Order::arrival, std::chrono::nanoseconds spin = running_first_spin(0, 1));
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
