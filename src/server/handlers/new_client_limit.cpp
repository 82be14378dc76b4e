#include "server/handlers/new_client_limit.hpp"

#include "support/address.hpp"

namespace korvel::server::handlers {

namespace {
// Past this many addresses, the ones with nothing left in the window are let go, so that a stream
// of different addresses cannot grow the table without end.
constexpr std::size_t sweep_above = 1024;
}  // namespace

NewClientLimit::NewClientLimit(std::shared_ptr<const state::GrantClock> clock, std::size_t per_window,
                               std::chrono::milliseconds window)
    : clock_(std::move(clock)), per_window_(per_window), window_ms_(static_cast<std::uint64_t>(window.count())) {}

bool NewClientLimit::try_take(std::string_view address) {
  if (support::is_loopback_address(address)) return true;
  const std::uint64_t now = clock_->now_ms();
  const auto expired = [&](std::uint64_t at) { return now - at >= window_ms_; };
  std::lock_guard lock(mutex_);
  if (taken_.size() > sweep_above) {
    std::erase_if(taken_, [&](const auto& entry) { return entry.second.empty() || expired(entry.second.back()); });
  }
  std::deque<std::uint64_t>& times = taken_[std::string(address)];
  while (!times.empty() && expired(times.front())) times.pop_front();
  if (times.size() >= per_window_) return false;
  times.push_back(now);
  return true;
}

}  // namespace korvel::server::handlers
