#include "server/handlers/new_client_queue.hpp"

#include <utility>

namespace korvel::server::handlers {

bool NewClientQueue::join(Request request) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(request));
  return !std::exchange(led_, true);
}

std::vector<NewClientQueue::Request> NewClientQueue::take() {
  std::lock_guard lock(mutex_);
  std::vector<Request> batch;
  batch.reserve(queue_.size());
  for (Request& request : queue_) batch.push_back(std::move(request));
  queue_.clear();
  return batch;
}

void NewClientQueue::pass_on() {
  std::lock_guard lock(mutex_);
  // A device whose task has ended cannot lead; its request goes with it, as nobody waits for it.
  while (!queue_.empty()) {
    if (queue_.front().answer.send(std::nullopt)) return;
    queue_.pop_front();
  }
  led_ = false;
}

std::uint64_t NewClientQueue::next_ticket() {
  std::lock_guard lock(mutex_);
  return ++tickets_;
}

}  // namespace korvel::server::handlers
