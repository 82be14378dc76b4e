/*
 * Keeps the list of open connections and drives their shutdown. add() stores a connection's hooks
 * under a fresh id and returns a Token, whose release takes the entry out again; the removal that
 * empties the list wakes wait_empty(). The mutex guards the list, the id counter and the stopping
 * flag, and hooks are called only after it is released.
 */
#include "http/tracker.hpp"

#include <vector>

#include "support/async/timeout.hpp"

namespace korvel::http {

// Drops the entry held so far, then takes over the other's; zeroing the source id ensures that one
// entry is removed by one token only.
ConnectionTracker::Token& ConnectionTracker::Token::operator=(Token&& other) noexcept {
  if (this != &other) {
    release();
    tracker_ = std::move(other.tracker_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void ConnectionTracker::Token::release() noexcept {
  // Ids start at 1, so 0 marks a token that holds nothing, and a second release does nothing.
  if (id_ == 0) return;
  if (auto tracker = tracker_.lock()) tracker->remove(id_);
  tracker_.reset();
  id_ = 0;
}

ConnectionTracker::Token ConnectionTracker::add(Hooks hooks) {
  std::function<void()> go_away_now;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    // Checked under the same lock as the insertion: a connection is either in the list
    // go_away_all() copies or sees the flag here.
    if (stopping_) go_away_now = hooks.go_away;
    open_.emplace(id, std::move(hooks));
  }
  if (go_away_now) go_away_now();
  return Token(weak_from_this(), id);
}

void ConnectionTracker::remove(std::uint64_t id) noexcept {
  bool empty = false;
  {
    std::lock_guard lock(mutex_);
    open_.erase(id);
    empty = open_.empty();
  }
  if (empty) emptied_.notify_waiters();
}

void ConnectionTracker::go_away_all() {
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const auto& [id, hooks] : open_) calls.push_back(hooks.go_away);
  }
  // The hooks only post work to the connections' strands; they are called outside the lock anyway.
  for (const auto& call : calls) call();
}

void ConnectionTracker::force_all() {
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, hooks] : open_) calls.push_back(hooks.force);
  }
  for (const auto& call : calls) call();
}

boost::asio::awaitable<bool> ConnectionTracker::wait_empty(std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Prepared before the size check, so that a removal between the check and the wait is not
    // missed.
    auto notified = emptied_.prepare();
    if (size() == 0) co_return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) co_return false;
    // The result is ignored because the loop checks again; the fixed deadline keeps repeated
    // wake-ups from extending the wait.
    co_await support::async::with_timeout(notified.wait(), deadline - now);
  }
}

std::size_t ConnectionTracker::size() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

}  // namespace korvel::http
