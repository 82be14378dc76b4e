#include "support/async/rwlock.hpp"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace korvel::support::async {

namespace {
constexpr std::uint64_t shared_hold = 0;
constexpr std::uint64_t exclusive_hold = 1;
// Marks the key of a waiter that was woken and then found the lock taken (running first only).
constexpr std::uint64_t passed_over = 2;

bool exclusive(std::uint64_t key) { return (key & exclusive_hold) != 0; }
}  // namespace

class AsyncRwLock::State final : public detail::LockState {
 public:
  State(Order order, std::chrono::nanoseconds spin) : order_(order), spin_(spin) {}

  Order order() const { return order_; }
  std::chrono::nanoseconds spin() const { return spin_; }

  bool try_take(std::uint64_t key) override {
    if (!can_take(key)) return false;
    if (exclusive(key)) {
      writer_ = true;
    } else {
      ++readers_;
    }
    if ((key & passed_over) != 0) --passed_over_;
    publish();
    return true;
  }

  void release(std::uint64_t key) override {
    if (exclusive(key)) {
      writer_ = false;
    } else {
      --readers_;
    }
    publish();
    if (order_ == Order::arrival) {
      grant();
    } else {
      wake_next();
    }
  }

  // Running first: a woken waiter that finds the lock taken tries again from the front, and from
  // then on nobody new may take the lock before it. Called with the mutex held.
  std::uint64_t passed_over_key(std::uint64_t key) {
    if ((key & passed_over) == 0) {
      ++passed_over_;
      key |= passed_over;
      publish();
    }
    return key;
  }

  // Whether a newcomer asking for `key` could take the lock, as it stood a moment ago: read without
  // the mutex, so that a task waiting for the lock to come free does not take the mutex from its
  // holder over and over.
  bool looks_free_for(std::uint64_t key) const {
    const unsigned taken = taken_.load(std::memory_order_relaxed);
    if ((taken & (held_exclusively | newcomers_wait)) != 0) return false;
    return !exclusive(key) || (taken & held_shared) == 0;
  }

 private:
  bool ready(detail::WaitNode& node) override {
    if (order_ == Order::arrival) return try_take(node.key);
    // Only woken: it takes the lock itself once it runs, if the lock is still free then.
    return can_take(node.key);
  }

  void abandoned(detail::WaitNode& node) override {
    if (order_ == Order::arrival) {
      // It had been handed the lock.
      release(node.key);
      return;
    }
    // It held nothing, but it was woken to take a free lock: the next waiter is woken instead.
    forget(node);
    wake_next();
  }

  void left(const detail::WaitNode& node) override {
    if (order_ == Order::arrival) {
      // A queued writer that gave up may have been all that held back the readers behind it.
      grant();
      return;
    }
    forget(node);
    wake_next();
  }

  void forget(const detail::WaitNode& node) {
    if ((node.key & passed_over) != 0) {
      --passed_over_;
      publish();
    }
  }

  static constexpr unsigned held_exclusively = 1;
  static constexpr unsigned held_shared = 2;
  static constexpr unsigned newcomers_wait = 4;

  void publish() {
    taken_.store((writer_ ? held_exclusively : 0U) | (readers_ != 0 ? held_shared : 0U) |
                     (passed_over_ != 0 ? newcomers_wait : 0U),
                 std::memory_order_relaxed);
  }

  bool can_take(std::uint64_t key) const {
    if (writer_) return false;
    if (exclusive(key) && readers_ != 0) return false;
    if (order_ == Order::arrival) return !has_waiters();
    // A waiter passed over once goes before anyone who has not been.
    return passed_over_ == 0 || (key & passed_over) != 0;
  }

  // Arrival order: hands the lock to the waiters at the head of the queue for as long as they can
  // have it.
  void grant() {
    while (const detail::WaitNode* next = first_waiter()) {
      if (writer_) break;
      if (exclusive(next->key)) {
        if (readers_ != 0) break;
        writer_ = true;
        wake_one();
        break;
      }
      ++readers_;
      wake_one();
    }
    publish();
  }

  // Running first: wakes the waiters at the head of the queue that could take the lock now; they
  // take it themselves when they run.
  void wake_next() {
    while (const detail::WaitNode* next = first_waiter()) {
      if (!can_take(next->key)) return;
      const bool writer = exclusive(next->key);
      wake_one();
      if (writer) return;
    }
  }

  const Order order_;
  const std::chrono::nanoseconds spin_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  // Waiters of the running-first order that were woken and found the lock taken, until they have it.
  std::size_t passed_over_ = 0;
  // The three above in brief, for looks_free_for.
  std::atomic<unsigned> taken_ = 0;
};

namespace {

// Tells the processor that this is a spin: the other hardware thread of its core runs meanwhile.
void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Running first: the lock is taken by whoever asks while it is free, a waiter woken for it
// included, so it is never kept for a waiter that has not run yet.
boost::asio::awaitable<LockGuard> acquire_running_first(std::shared_ptr<AsyncRwLock::State> state,
                                                        std::uint64_t hold) {
  if (auto guard = detail::try_acquire(state, hold)) co_return std::move(*guard);
  // Every hold is a few microseconds, and a wait costs a trip through the runtime's queue, which
  // under a burst of devices takes milliseconds: a task that finds the lock taken tries again for
  // a moment before it waits. A holder that was preempted, or that suspended, is not waited for.
  const auto until = std::chrono::steady_clock::now() + state->spin();
  do {
    relax();
    if (!state->looks_free_for(hold)) continue;
    if (auto guard = detail::try_acquire(state, hold)) co_return std::move(*guard);
  } while (std::chrono::steady_clock::now() < until);
  std::uint64_t key = hold;
  bool front = false;
  for (;;) {
    co_await detail::Waitable::park(state, key, front);
    {
      std::lock_guard lock(state->mutex());
      if (state->try_take(key)) co_return LockGuard(state, hold);
      key = state->passed_over_key(key);
    }
    front = true;
  }
}

boost::asio::awaitable<LockGuard> acquire(const std::shared_ptr<AsyncRwLock::State>& state, std::uint64_t hold) {
  if (state->order() == AsyncRwLock::Order::running_first) return acquire_running_first(state, hold);
  return detail::acquire(state, hold);
}

}  // namespace

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return 1;
}

std::chrono::nanoseconds running_first_spin(std::size_t runtime_threads, std::size_t cores) {
  if (runtime_threads != 0 && runtime_threads < cores) return std::chrono::microseconds(50);
  return std::chrono::microseconds(3);
}

AsyncRwLock::AsyncRwLock(Order order, std::chrono::nanoseconds spin)
    : state_(std::make_shared<State>(order, spin)) {}

boost::asio::awaitable<AsyncRwLock::Guard> AsyncRwLock::lock() { return acquire(state_, exclusive_hold); }

boost::asio::awaitable<AsyncRwLock::Guard> AsyncRwLock::lock_shared() { return acquire(state_, shared_hold); }

std::optional<AsyncRwLock::Guard> AsyncRwLock::try_lock() { return detail::try_acquire(state_, exclusive_hold); }

std::optional<AsyncRwLock::Guard> AsyncRwLock::try_lock_shared() {
  return detail::try_acquire(state_, shared_hold);
}

}  // namespace korvel::support::async
