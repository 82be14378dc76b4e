#pragma once
// How runs started from the desktop window navigate: they act on the client device selected there,
// through the client state service under its lock; with no client selected only the desktop's
// selection changes. Holds nothing but the service's handle.

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "application/action_service/run_ports.hpp"
#include "application/services/client_state_service.hpp"
#include "support/async/locked.hpp"

namespace korvel::application::client_navigation {

class DesktopNavigator final : public action_service::Navigator {
 public:
  explicit DesktopNavigator(support::async::Locked<services::ClientStateService> client_state);

  // Opens the board as a run does, also in another profile.
  boost::asio::awaitable<domain::Result<void>> open_board(std::int32_t board_id) override;
  boost::asio::awaitable<domain::Result<void>> switch_profile(std::int32_t profile_id) override;
  boost::asio::awaitable<domain::Result<void>> go_back() override;

 private:
  services::LockedClientState client_state_;
};

}  // namespace korvel::application::client_navigation
