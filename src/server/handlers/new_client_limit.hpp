#pragma once
// How many new client records one remote address may have made in a sliding minute. Every new
// record is a row in the database and a line in the desktop's client list, so a single peer must
// not be able to make them as fast as it can send registrations. Loopback peers are this machine's
// own user and are not counted. Safe to share between connections.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/state/plugin_auth.hpp"
#include "support/spin.hpp"

namespace korvel::server::handlers {

class NewClientLimit {
 public:
  static constexpr std::size_t default_per_window = 10;
  static constexpr std::chrono::milliseconds default_window{60'000};

  explicit NewClientLimit(std::shared_ptr<const state::GrantClock> clock = std::make_shared<state::MonotonicClock>(),
                          std::size_t per_window = default_per_window,
                          std::chrono::milliseconds window = default_window);

  // Takes one of the address's places, or answers false when the address has used them all within
  // the window.
  bool try_take(std::string_view address);

 private:
  std::shared_ptr<const state::GrantClock> clock_;
  const std::size_t per_window_;
  const std::uint64_t window_ms_;
  support::ShortMutex mutex_;
  // Per address, the times of the records made within the window, oldest first.
  std::unordered_map<std::string, std::deque<std::uint64_t>> taken_;
};

}  // namespace korvel::server::handlers
