#include "support/async/mutex.hpp"

namespace korvel::support::async {

LockGuard& LockGuard::operator=(LockGuard&& other) noexcept {
  if (this != &other) {
    unlock();
    state_ = std::move(other.state_);
    key_ = other.key_;
  }
  return *this;
}

void LockGuard::unlock() noexcept {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex());
    state_->release(key_);
  }
  state_.reset();
}

namespace detail {

std::optional<LockGuard> try_acquire(const std::shared_ptr<LockState>& state, std::uint64_t key) {
  std::lock_guard lock(state->mutex());
  if (!state->try_take(key)) return std::nullopt;
  return LockGuard(state, key);
}

boost::asio::awaitable<LockGuard> acquire(std::shared_ptr<LockState> state, std::uint64_t key) {
  // Uncontended, the coroutine does not suspend at all.
  if (auto guard = try_acquire(state, key)) co_return std::move(*guard);
  co_await Waitable::park(state, key);
  co_return LockGuard(std::move(state), key);
}

}  // namespace detail

namespace {

class Permits final : public detail::LockState {
 public:
  explicit Permits(std::size_t count) : free_(count) {}

  // While anyone is queued every permit is held, so the count alone decides.
  bool try_take(std::uint64_t) override {
    if (free_ == 0) return false;
    --free_;
    return true;
  }

  void release(std::uint64_t) override {
    // Straight to the oldest waiter: the permit stays held on its behalf.
    if (!wake_one()) ++free_;
  }

 private:
  std::size_t free_;
};

}  // namespace

AsyncSemaphore::AsyncSemaphore(std::size_t permits) : state_(std::make_shared<Permits>(permits)) {}

std::optional<AsyncSemaphore::Guard> AsyncSemaphore::try_acquire() { return detail::try_acquire(state_, 0); }

boost::asio::awaitable<AsyncSemaphore::Guard> AsyncSemaphore::acquire() { return detail::acquire(state_, 0); }

}  // namespace korvel::support::async
