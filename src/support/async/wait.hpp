#pragma once
// The waiting machinery shared by the asynchronous primitives (mutex, semaphore, channel,
// one-shot, notification). Each primitive keeps its state in a Waitable held by shared_ptr, so that
// a suspended coroutine keeps the state alive for as long as it waits.
//
// A waiting coroutine is parked as its stored completion handler; letting it go hands that handler
// to the waiter's own executor as the continuation of the current handler (`defer`), so the waiter
// never runs inside the call that let it go, and when that call came from a runtime thread the
// waiter runs next on the same thread instead of waking another one. A parked wait counts as work of
// its execution context (its executor is tracked), and a service of that context destroys the parked
// coroutines when the context shuts down, as the context destroys every other pending operation. A
// wait whose coroutine is destroyed leaves its queue, and gives back what it had been handed (see
// Waitable::abandoned), so no lock stays held by a coroutine that is gone.

#include <cstdint>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

#include "support/spin.hpp"

namespace korvel::support::async::detail {

struct Parking;

class WaitNode {
 public:
  // What the waiter asks for and why it was let go; their meaning belongs to the primitive.
  std::uint64_t key = 0;
  std::uint8_t reason = 0;

 private:
  friend class Waitable;
  WaitNode* prev_ = nullptr;
  WaitNode* next_ = nullptr;
  bool queued_ = false;
  bool woken_ = false;
  Parking* parking_ = nullptr;
  // Tells this wait apart from a later one at the same address, for a cancellation that comes late.
  std::uint64_t ticket_ = 0;
};

class Waitable {
 public:
  Waitable() = default;
  Waitable(const Waitable&) = delete;
  Waitable& operator=(const Waitable&) = delete;
  virtual ~Waitable() = default;

  // Guards the primitive's own state and its queue of waiters. Never held across a suspension.
  support::ShortMutex& mutex() { return mutex_; }

  // Suspends the calling coroutine until `self` lets it go. Just before queuing, `ready` is asked
  // (under the mutex); when it says yes the coroutine does not wait. Waiters are let go in arrival
  // order; one parked with `front` goes ahead of everyone queued. Throws boost::system::system_error
  // (operation_aborted) when the wait is cancelled before it was let go; the waiter has then left
  // the queue.
  static boost::asio::awaitable<void> park(std::shared_ptr<Waitable> self, std::uint64_t key = 0, bool front = false);

 protected:
  // Everything below is called with mutex() held.

  // True when a waiter asking for node.key need not wait; it may take what it asks for, and may set
  // node.reason.
  virtual bool ready(WaitNode& node) = 0;
  // A waiter that had been let go was destroyed before it could resume (its io_context went away).
  virtual void abandoned(WaitNode&) {}
  // A queued waiter left without being let go (cancelled, or destroyed).
  virtual void left(const WaitNode&) {}

  bool has_waiters() const { return head_ != nullptr; }
  const WaitNode* first_waiter() const { return head_; }
  // Lets the oldest waiter go; false when nobody waits.
  bool wake_one(std::uint8_t reason = 0);
  void wake_all(std::uint8_t reason = 0);

 private:
  void push_back(WaitNode& node);
  void push_front(WaitNode& node);
  void remove(WaitNode& node);
  static void wake(WaitNode& node, std::uint8_t reason);
  // A cancellation of the wait with this ticket: it resumes, and leaves the queue as it resumes.
  void cancel_parked(std::uint64_t ticket);
  // Called when a parked coroutine ends, normally or by being destroyed.
  void leave(WaitNode& node);

  support::ShortMutex mutex_;
  WaitNode* head_ = nullptr;
  WaitNode* tail_ = nullptr;
  std::uint64_t tickets_ = 0;

  friend struct CancelParked;
};

}  // namespace korvel::support::async::detail
