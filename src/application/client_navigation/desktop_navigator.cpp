/*
 * Passes a run's navigation on to the client state service and returns its result unchanged;
 * nothing is decided or remembered here.
 */
#include "application/client_navigation/desktop_navigator.hpp"

#include <utility>

namespace korvel::application::client_navigation {

using boost::asio::awaitable;
using domain::Result;

DesktopNavigator::DesktopNavigator(support::async::Locked<services::ClientStateService> client_state)
    : client_state_(std::move(client_state)) {}

// Not a coroutine itself: it returns the awaitable made by the locked handle, and the caller
// awaits that one directly.
awaitable<Result<void>> DesktopNavigator::open_board(std::int32_t board_id) {
  return client_state_.set_current_board_id(static_cast<std::uint32_t>(board_id), false);
}

awaitable<Result<void>> DesktopNavigator::switch_profile(std::int32_t profile_id) {
  return client_state_.set_current_profile_id(static_cast<std::uint32_t>(profile_id));
}

awaitable<Result<void>> DesktopNavigator::go_back() { return client_state_.go_back(); }

}  // namespace korvel::application::client_navigation
