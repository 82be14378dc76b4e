#include "support/async/wait.hpp"

#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace korvel::support::async::detail {

namespace asio = boost::asio;
// Moved only by construction and swap: this version of the library's move assignment wraps the
// handler in itself instead of moving it.
using Handler = asio::any_completion_handler<void(boost::system::error_code)>;

class ParkingService;

// One parked wait: the suspended coroutine's handler and the executor it resumes on. Lives in the
// waiting coroutine's frame; the frame lives as long as the handler, which only resume() and the
// service's shutdown take.
struct Parking {
  Handler handler;
  // Tracked, so that the context does not run out of work while anyone waits in it.
  asio::any_io_executor executor;
  ParkingService* service = nullptr;
  Parking* prev = nullptr;
  Parking* next = nullptr;
  bool listed = false;

  ~Parking();
  // Hands the waiter to its executor, once; later calls do nothing.
  void resume(boost::system::error_code ec);
};

// Every wait parked in one execution context, so that its shutdown can destroy the coroutines that
// wait there, as it destroys every other pending operation: a parked coroutine is owned by nothing
// else.
class ParkingService final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit ParkingService(asio::execution_context& context) : asio::execution_context::service(context) {}

  void list(Parking& parking) {
    std::lock_guard lock(mutex_);
    parking.service = this;
    parking.prev = nullptr;
    parking.next = head_;
    if (head_ != nullptr) head_->prev = &parking;
    head_ = &parking;
    parking.listed = true;
  }

  void unlist(Parking& parking) {
    std::lock_guard lock(mutex_);
    unlist_locked(parking);
  }

  // Takes the waiter out: false when it was taken already.
  bool take(Parking& parking, Handler& handler, asio::any_io_executor& executor) {
    std::lock_guard lock(mutex_);
    if (!parking.handler) return false;
    unlist_locked(parking);
    handler.swap(parking.handler);
    executor = std::move(parking.executor);
    return true;
  }

 private:
  void unlist_locked(Parking& parking) {
    if (!parking.listed) return;
    (parking.prev != nullptr ? parking.prev->next : head_) = parking.next;
    if (parking.next != nullptr) parking.next->prev = parking.prev;
    parking.prev = parking.next = nullptr;
    parking.listed = false;
  }

  void shutdown() override {
    for (;;) {
      asio::any_io_executor executor;
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        if (head_ == nullptr) return;
        Parking& parking = *head_;
        unlist_locked(parking);
        handler.swap(parking.handler);
        executor = std::move(parking.executor);
      }
      // Destroys the waiting coroutine; its frame leaves the primitive's queue on the way out
      // (which may let another waiter go, listed or not).
      handler = nullptr;
    }
  }

  std::mutex mutex_;
  Parking* head_ = nullptr;
};

Parking::~Parking() {
  if (listed) service->unlist(*this);
}

void Parking::resume(boost::system::error_code ec) {
  asio::any_io_executor resume_on;
  Handler waiter;
  if (!service->take(*this, waiter, resume_on)) return;
  // Deferred, the completion runs after the current handler of the calling thread and, from a
  // thread of the same context, on that thread: nobody else is woken for it. The executor is given
  // up only once the completion is queued, so the context's work never falls to zero between.
  asio::defer(resume_on, [waiter = std::move(waiter), ec]() mutable { std::move(waiter)(ec); });
}

// Installed in the waiter's cancellation slot. It may be called after its wait has ended (a slot
// keeps its handler until the next operation takes the slot), so it finds the wait by ticket.
struct CancelParked {
  std::weak_ptr<Waitable> owner;
  std::uint64_t ticket;

  void operator()(asio::cancellation_type type) const {
    if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                 asio::cancellation_type::total)) == asio::cancellation_type::none) {
      return;
    }
    if (std::shared_ptr<Waitable> waitable = owner.lock()) waitable->cancel_parked(ticket);
  }
};

boost::asio::awaitable<void> Waitable::park(std::shared_ptr<Waitable> self, std::uint64_t key, bool front) {
  WaitNode node;
  node.key = key;
  Parking parking;
  node.parking_ = &parking;
  const asio::any_io_executor frame_executor = co_await asio::this_coro::executor;

  // Ends the wait when the frame is destroyed while suspended (its context went away).
  struct Leave {
    Waitable& owner;
    WaitNode& node;
    bool armed = false;
    ~Leave() {
      if (armed) owner.leave(node);
    }
  } leave{*self, node};

  auto token = asio::as_tuple(asio::use_awaitable);
  // The initiation runs once the coroutine is suspended. Checking and queuing under the mutex is what
  // keeps a wake-up from slipping in between.
  co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
      [&](auto handler) {
        asio::cancellation_slot slot = asio::get_associated_cancellation_slot(handler);
        const asio::any_io_executor executor = asio::get_associated_executor(handler, frame_executor);
        auto& service = asio::use_service<ParkingService>(asio::query(executor, asio::execution::context));
        parking.executor = asio::prefer(executor, asio::execution::outstanding_work.tracked);
        Handler(std::move(handler)).swap(parking.handler);

        std::lock_guard lock(self->mutex_);
        service.list(parking);
        leave.armed = true;
        node.ticket_ = ++self->tickets_;
        if (self->ready(node)) {
          wake(node, node.reason);
          return;
        }
        if (front) {
          self->push_front(node);
        } else {
          self->push_back(node);
        }
        if (slot.is_connected()) slot.template emplace<CancelParked>(self, node.ticket_);
      },
      token);

  // Resumed: either let go, or cancelled from outside.
  leave.armed = false;
  {
    std::lock_guard lock(self->mutex_);
    if (node.woken_) co_return;
    self->remove(node);
    self->left(node);
  }
  throw boost::system::system_error(asio::error::operation_aborted);
}

void Waitable::cancel_parked(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  for (WaitNode* node = head_; node != nullptr; node = node->next_) {
    if (node->ticket_ != ticket) continue;
    // Stays queued until it runs, as a wait cancelled through its scheduler did: a wake-up that
    // reaches it first still counts.
    node->parking_->resume(asio::error::operation_aborted);
    return;
  }
}

void Waitable::leave(WaitNode& node) {
  std::lock_guard lock(mutex_);
  if (node.queued_) {
    remove(node);
    left(node);
  } else if (node.woken_) {
    abandoned(node);
  }
}

bool Waitable::wake_one(std::uint8_t reason) {
  WaitNode* node = head_;
  if (node == nullptr) return false;
  remove(*node);
  wake(*node, reason);
  return true;
}

void Waitable::wake_all(std::uint8_t reason) {
  while (wake_one(reason)) {
  }
}

void Waitable::push_back(WaitNode& node) {
  node.prev_ = tail_;
  node.next_ = nullptr;
  if (tail_ != nullptr) {
    tail_->next_ = &node;
  } else {
    head_ = &node;
  }
  tail_ = &node;
  node.queued_ = true;
}

void Waitable::push_front(WaitNode& node) {
  node.prev_ = nullptr;
  node.next_ = head_;
  if (head_ != nullptr) {
    head_->prev_ = &node;
  } else {
    tail_ = &node;
  }
  head_ = &node;
  node.queued_ = true;
}

void Waitable::remove(WaitNode& node) {
  if (!node.queued_) return;
  (node.prev_ != nullptr ? node.prev_->next_ : head_) = node.next_;
  (node.next_ != nullptr ? node.next_->prev_ : tail_) = node.prev_;
  node.prev_ = node.next_ = nullptr;
  node.queued_ = false;
}

void Waitable::wake(WaitNode& node, std::uint8_t reason) {
  node.woken_ = true;
  node.reason = reason;
  node.parking_->resume({});
}

}  // namespace korvel::support::async::detail
