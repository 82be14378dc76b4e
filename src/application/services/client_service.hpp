#pragma once
// The client devices as stored records: looking one up, registering a new one, moving one on behalf
// of an action run or a device, and deciding whether a device that pressed an item on an
// auto-return board is to be sent back.
//
// Callers hold the service's asynchronous mutex for a whole operation; `ClientServiceRunClients` is
// the view that takes it for action runs. A navigation locks the client state service after this
// one, never the other way round.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "application/action_service/run_ports.hpp"
#include "application/client_navigation/navigation.hpp"
#include "domain/ports/profile_client_edits.hpp"
#include "application/notifier.hpp"
#include "application/services/client_state_port.hpp"
#include "domain/entities/deck.hpp"
#include "domain/ports/client_presence.hpp"
#include "domain/ports/read_connections.hpp"
#include "domain/ports/repositories/deck_repository.hpp"
#include "domain/ports/repositories/item_repository.hpp"
#include "domain/result.hpp"
#include "support/async/locked.hpp"

namespace korvel::application::services {

// A device to send back to `board_id` after `delay`.
struct AutoReturnPlan {
  static constexpr std::chrono::milliseconds auto_return_delay{300};

  std::uint32_t board_id = 0;
  std::chrono::milliseconds delay = auto_return_delay;

  friend bool operator==(const AutoReturnPlan&, const AutoReturnPlan&) = default;
};

struct ListedClient {
  domain::Client client;
  bool online = false;
};

class ClientService {
 public:
  ClientService(std::shared_ptr<const domain::ClientRepository> clients,
                std::shared_ptr<const domain::BoardRepository> boards,
                std::shared_ptr<const domain::ItemRepository> items, std::shared_ptr<ClientStatePort> client_state,
                std::shared_ptr<domain::ReadConnections> reads, Notifier notifier,
                std::shared_ptr<domain::ClientPresence> presence,
                std::shared_ptr<const client_navigation::NavigationContext> navigation,
                std::shared_ptr<domain::ClientEdits> edits = nullptr);
  ClientService(const ClientService&) = delete;
  ClientService& operator=(const ClientService&) = delete;

  // None when no client has the uuid.
  boost::asio::awaitable<domain::Result<std::optional<domain::Client>>> get_client(std::string uuid);

  // Moves the client; when it moved, repairs the desktop's selection and announces that the client
  // list changed and, with `announce_current_state`, the client's new state. A committed move is
  // announced also when the repair fails; the repair's failure is then reported.
  boost::asio::awaitable<domain::Result<void>> navigate(client_navigation::ClientRef client,
                                                        client_navigation::Navigation navigation,
                                                        bool announce_current_state);

  // Always a new client with a new uuid; name, profile and board are not checked (a profile or board
  // that does not exist fails the insert).
  domain::Result<domain::Client> register_client(std::string name, std::uint32_t profile_id, std::uint32_t board_id);
  // As register_client for each entry, in order, stored together: one result per entry.
  std::vector<domain::Result<domain::Client>> register_clients(std::vector<domain::DeckWrites::NewClientEntry> entries);

  // A plan only for an item on an auto-return board that is no page and that the device still shows.
  boost::asio::awaitable<domain::Result<std::optional<AutoReturnPlan>>> plan_auto_return(std::string client_uuid,
                                                                                         std::uint32_t item_id);
  // The board the client shows; none when no client has the uuid.
  boost::asio::awaitable<domain::Result<std::optional<std::uint32_t>>> current_board_of(std::string client_uuid);

  // The uuids of the devices connected now.
  boost::asio::awaitable<std::set<std::string>> connected_clients();

  // Every client in ascending id, each with whether it is connected now (read after the rows).
  boost::asio::awaitable<domain::Result<std::vector<ListedClient>>> get_clients();
  // Sets only the name, exactly as given; the row as stored. A rename is announced as the clients
  // changed.
  domain::Result<domain::Client> update_client(std::int32_t client_id, std::optional<std::string> name);
  // Deletes the row, repairs the desktop's selection, then forgets the device's history and tells the
  // device. A committed deletion is answered even when the repair fails; that failure is logged.
  boost::asio::awaitable<domain::Result<bool>> delete_client(std::int32_t client_id);

 private:
  std::shared_ptr<const domain::ClientRepository> clients_;
  std::shared_ptr<const domain::BoardRepository> boards_;
  std::shared_ptr<const domain::ItemRepository> items_;
  std::shared_ptr<ClientStatePort> client_state_;
  std::shared_ptr<domain::ReadConnections> reads_;
  Notifier notifier_;
  std::shared_ptr<domain::ClientPresence> presence_;
  std::shared_ptr<const client_navigation::NavigationContext> navigation_;
  std::shared_ptr<domain::ClientEdits> edits_;
};

// Navigation of a client named by uuid for action runs, under the client service's mutex. A board
// opened in the client's own profile (`OpenBoardInProfile`) is a board chosen as in the desktop window.
class ClientServiceRunClients final : public action_service::RunClients {
 public:
  explicit ClientServiceRunClients(support::async::Locked<ClientService> service);

  boost::asio::awaitable<domain::Result<void>> navigate(std::string client_uuid, action_service::NavigationKind kind,
                                                        std::int32_t id, bool announce) override;

 private:
  support::async::Locked<ClientService> service_;
};

}  // namespace korvel::application::services
