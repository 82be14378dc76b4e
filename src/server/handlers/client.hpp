#pragma once
// What a registered client device does with its buttons and its own navigation.
//
// Navigation, by the device itself ("goBack") and by the runs its presses start (open a board,
// switch profile, go back), goes through a ClientNavigator. One made for a connection stands for the
// client registered on that connection at the moment of each navigation, so a run whose device went
// away navigates nothing and still succeeds. A failure of the client service reaches the caller as
// an Infrastructure error carrying the service error's text.
//
// Input: press, hold and repeat start the item's trigger of that kind; press also records the item
// among the connection's held items, so that a press left hanging when the device goes away can be
// released for it. Release forgets the item, starts the release trigger and, for a registered
// device, sends the device back to where it came from 300 ms later when it still shows an
// auto-return board that is not a page. Runs are started, never waited for.
//
// A device's own navigation: "setBoardId" opens a board on the device's client, "goBack" sends it
// back where it came from.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "application/action_service/run_ports.hpp"
#include "domain/enumerations.hpp"
#include "domain/result.hpp"
#include "server/handlers/client_services.hpp"
#include "server/messages/client_inbound.hpp"
#include "server/state/role.hpp"

namespace korvel::server::handlers {

class ClientNavigator final : public application::action_service::Navigator {
 public:
  // The client with this uuid.
  static std::shared_ptr<ClientNavigator> for_client(std::string client_uuid,
                                                     support::async::Locked<application::services::ClientService> clients);
  // The client registered on this connection when each navigation happens.
  static std::shared_ptr<ClientNavigator> for_connection(state::ConnectionId connection,
                                                         std::shared_ptr<state::Broadcaster> registry,
                                                         support::async::Locked<application::services::ClientService> clients);
  // Navigates nothing.
  static std::shared_ptr<ClientNavigator> none(support::async::Locked<application::services::ClientService> clients);

  boost::asio::awaitable<domain::Result<void>> open_board(std::int32_t board_id) override;
  boost::asio::awaitable<domain::Result<void>> switch_profile(std::int32_t profile_id) override;
  boost::asio::awaitable<domain::Result<void>> go_back() override;

  using Target = std::variant<std::monostate, std::string, state::ConnectionId>;
  ClientNavigator(Target target, std::shared_ptr<state::Broadcaster> registry,
                  support::async::Locked<application::services::ClientService> clients)
      : target_(std::move(target)), registry_(std::move(registry)), clients_(std::move(clients)) {}

 private:
  std::optional<std::string> resolve() const;
  boost::asio::awaitable<domain::Result<void>> navigate(application::action_service::NavigationKind kind,
                                                        std::int32_t id);

  Target target_;
  std::shared_ptr<state::Broadcaster> registry_;
  application::services::ClientServiceRunClients clients_;
};

// Records the held item, then starts its press trigger. The item stays held whatever the start
// reports.
boost::asio::awaitable<domain::Result<void>> handle_press(const ClientServices& services,
                                                          state::ConnectionId connection, std::int32_t item_id);
// Starts the item's trigger of this kind (hold or repeat from a device); the held items are not
// touched.
boost::asio::awaitable<domain::Result<void>> start_trigger(const ClientServices& services,
                                                           state::ConnectionId connection, domain::TriggerType kind,
                                                           std::int32_t item_id);
// Forgets the held item (an item never pressed changes nothing) and handles the release for the
// client bound to the connection.
boost::asio::awaitable<domain::Result<void>> handle_release(const ClientServices& services,
                                                            state::ConnectionId connection, std::int32_t item_id);
// Starts the "release" trigger with a navigator for the connection; when that succeeded and a client
// uuid is given, the auto-return task is started for it. Also used for the presses an ending
// connection still held.
boost::asio::awaitable<domain::Result<void>> handle_client_event(const ClientServices& services,
                                                                 std::optional<std::string> client_uuid,
                                                                 state::ConnectionId connection,
                                                                 std::int32_t item_id);

// Opens the payload's board on the client `bound_client`, the one registered on the connection; the
// board decides the profile, so a board of another profile takes the client there. A device moves
// only itself: a payload naming another client changes nothing.
boost::asio::awaitable<domain::Result<void>> handle_set_board(const ClientServices& services,
                                                              std::string_view bound_client,
                                                              messages::SetBoardIdPayload payload);
// Sends the client registered on the connection back where it came from.
boost::asio::awaitable<domain::Result<void>> handle_go_back(const ClientServices& services,
                                                            state::ConnectionId connection);

// The return after a release: when the client shows the item's board, that board returns by itself
// and is no page, waits on `timer` (which must be set), then sends the client back unless it has
// moved meanwhile. Failures are logged (WARN, target "server::handlers::client",
// "Auto-return failed: <error>").
boost::asio::awaitable<void> auto_return(support::async::Locked<application::services::ClientService> clients,
                                         std::shared_ptr<application::action_service::RunTimer> timer,
                                         std::string client_uuid, std::int32_t item_id);

}  // namespace korvel::server::handlers
