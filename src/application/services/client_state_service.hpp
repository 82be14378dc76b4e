#pragma once
// The desktop window's selection (current client device, profile and board), kept in the settings
// store and consistent with the database. When the user picks another profile or board or goes back
// in the desktop window, the selected client device moves with it.
//
// Between calls the service keeps only the selection whose save is still under way (its saves are
// merged, see SelectionSaves). Callers hold its asynchronous mutex for a whole operation;
// `LockedClientState` is the port that takes it for the other services. Announcements go out as
// detached tasks after the selection was saved. A move that was committed is always announced, also
// when saving the selection afterwards fails; the operation then reports that failure.

#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "application/client_navigation/navigation.hpp"
#include "application/notifier.hpp"
#include "application/services/client_state_port.hpp"
#include "application/services/selection_saves.hpp"
#include "domain/ports/read_connections.hpp"
#include "domain/ports/repositories/deck_repository.hpp"
#include "domain/ports/selection_port.hpp"
#include "domain/result.hpp"
#include "support/async/locked.hpp"

namespace korvel::application::services {

class ClientStateService {
 public:
  ClientStateService(std::shared_ptr<const domain::ClientRepository> clients,
                     std::shared_ptr<const domain::ProfileRepository> profiles,
                     std::shared_ptr<const domain::BoardRepository> boards,
                     std::shared_ptr<const client_navigation::NavigationContext> navigation,
                     std::shared_ptr<domain::ReadConnections> reads, std::shared_ptr<domain::SelectionPort> selection,
                     Notifier notifier);
  ClientStateService(const ClientStateService&) = delete;
  ClientStateService& operator=(const ClientStateService&) = delete;

  // Selects the client (or none) and shows its profile and board; a client that does not exist
  // leaves profile and board unset.
  boost::asio::awaitable<domain::Result<void>> set_current_client_id(std::optional<std::uint32_t> client);
  // Re-reads the selected client from the database, or selects the newest client when the selected
  // one is gone (or none is selected); with no client at all a selected one is cleared.
  boost::asio::awaitable<domain::Result<void>> restore_selection();
  // Restores the selection, then replaces a profile or board that is missing, or a board of another
  // profile, by the first profile's first page.
  boost::asio::awaitable<domain::Result<void>> ensure_current_state();
  // Opens the board on the selected client: chosen in the desktop window (`select_board`) only within
  // the client's profile, otherwise also in another profile.
  boost::asio::awaitable<domain::Result<void>> set_current_board_id(std::uint32_t board, bool select_board);
  // Shows the profile, on the selected client starting on its first page.
  boost::asio::awaitable<domain::Result<void>> set_current_profile_id(std::uint32_t profile);
  // Takes the selected client back to its previous board; without a client nothing changes.
  boost::asio::awaitable<domain::Result<void>> go_back();
  // CurrentStateUnavailable while profile or board is unset.
  boost::asio::awaitable<domain::Result<ClientState>> get_client_state();
  // The same without the back board, so with no database read.
  domain::Result<ClientState> get_selection();
  // Selects a client record just stored, showing its profile and board: `set_current_client_id`
  // without reading back what the caller holds. The selection changes at once; the save is left to
  // the caller to wait for, so that it can let the service go first.
  boost::asio::awaitable<PendingSelectionSave> select_stored_client(domain::Client client);

 private:
  std::shared_ptr<const domain::ClientRepository> clients_;
  std::shared_ptr<const domain::ProfileRepository> profiles_;
  std::shared_ptr<const domain::BoardRepository> boards_;
  std::shared_ptr<const client_navigation::NavigationContext> navigation_;
  std::shared_ptr<domain::ReadConnections> reads_;
  SelectionSaves saves_;
  Notifier notifier_;
};

// The port over the service's handle: every call holds the service's mutex for its whole length.
class LockedClientState final : public ClientStatePort {
 public:
  explicit LockedClientState(support::async::Locked<ClientStateService> service);

  boost::asio::awaitable<domain::Result<void>> restore_selection() override;
  boost::asio::awaitable<domain::Result<void>> set_current_client_id(std::optional<std::uint32_t> client) override;
  boost::asio::awaitable<domain::Result<void>> set_current_profile_id(std::uint32_t profile) override;
  boost::asio::awaitable<domain::Result<void>> set_current_board_id(std::uint32_t board, bool select_board) override;
  boost::asio::awaitable<domain::Result<void>> go_back() override;
  boost::asio::awaitable<domain::Result<void>> ensure_current_state() override;
  boost::asio::awaitable<domain::Result<ClientState>> get_client_state() override;
  boost::asio::awaitable<domain::Result<ClientState>> get_selection() override;
  boost::asio::awaitable<PendingSelectionSave> select_stored_client(domain::Client client) override;

 private:
  support::async::Locked<ClientStateService> service_;
};

}  // namespace korvel::application::services
