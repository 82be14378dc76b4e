/*
 * Serves the stored client devices: finds, registers, moves, renames, lists and deletes them, and
 * decides whether a pressed item sends a device back. Reads are lambdas handed to `read_with`
 * together with `reads_`, while changes go through the navigation context or `edits_`. After a
 * move or a deletion the desktop's selection is repaired through `client_state_` first and the
 * announcements follow, so listeners hear of a change once the repair has been attempted. Action
 * runs enter through the wrapper at the end, which translates the action's kind and id and then
 * calls `navigate` under the lock.
 */
#include "application/services/client_service.hpp"

#include <utility>

#include "domain/ports/read_connections.hpp"
#include "support/log/log.hpp"
#include "support/try.hpp"

namespace korvel::application::services {

using boost::asio::awaitable;
using client_navigation::ClientRef;
using client_navigation::Navigation;
using domain::Board;
using domain::Client;
using domain::DbConnection;
using domain::Result;

ClientService::ClientService(std::shared_ptr<const domain::ClientRepository> clients,
                             std::shared_ptr<const domain::BoardRepository> boards,
                             std::shared_ptr<const domain::ItemRepository> items,
                             std::shared_ptr<ClientStatePort> client_state,
                             std::shared_ptr<domain::ReadConnections> reads, Notifier notifier,
                             std::shared_ptr<domain::ClientPresence> presence,
                             std::shared_ptr<const client_navigation::NavigationContext> navigation,
                             std::shared_ptr<domain::ClientEdits> edits)
    : clients_(std::move(clients)),
      boards_(std::move(boards)),
      items_(std::move(items)),
      client_state_(std::move(client_state)),
      reads_(std::move(reads)),
      notifier_(std::move(notifier)),
      presence_(std::move(presence)),
      navigation_(std::move(navigation)),
      edits_(std::move(edits)) {}

awaitable<Result<std::optional<Client>>> ClientService::get_client(std::string uuid) {
  // The lambda owns its copy of the repository pointer and the uuid, so it depends on neither this
  // object nor the parameter while the read is under way.
  auto find = [clients = clients_, uuid = std::move(uuid)](DbConnection& db) {
    return clients->find_by_uuid(db, uuid);
  };
  co_return co_await domain::read_with<std::optional<Client>>(*reads_, std::move(find));
}

awaitable<Result<void>> ClientService::navigate(ClientRef client, Navigation navigation, bool announce_current_state) {
  KORVEL_CO_TRY(moved, client_navigation::navigate_client(*navigation_, std::move(client), navigation));
  // An empty inner optional means the client did not move: that counts as success, with nothing to
  // repair or announce.
  if (!*moved) co_return Result<void>{};
  // The result is kept instead of being tried here, because an early return would skip the
  // announcements below.
  auto repaired = co_await client_state_->ensure_current_state();
  notifier_.spawn_clients_changed();
  if (announce_current_state) notifier_.spawn_current_state_changed(std::move((*moved)->client_uuid));
  co_return repaired;
}

Result<Client> ClientService::register_client(std::string name, std::uint32_t profile_id, std::uint32_t board_id) {
  return navigation_->writes->register_client(std::move(name), profile_id, board_id);
}

std::vector<Result<Client>> ClientService::register_clients(std::vector<domain::DeckWrites::NewClientEntry> entries) {
  return navigation_->writes->register_clients(std::move(entries));
}

awaitable<Result<std::optional<AutoReturnPlan>>> ClientService::plan_auto_return(std::string client_uuid,
                                                                                 std::uint32_t item_id) {
  // Item and board are read in one callback on the same connection. A missing item yields an empty
  // optional, which ends in no plan, while a failed query is passed on as an error.
  auto board_of_item = [items = items_, boards = boards_,
                        id = static_cast<std::int32_t>(item_id)](DbConnection& db) -> Result<std::optional<Board>> {
    auto item = items->find(db, id);
    if (!item) return std::unexpected(std::move(item.error()));
    if (!*item) return std::optional<Board>();
    return boards->find(db, (*item)->board_id);
  };
  KORVEL_CO_TRY(board, co_await domain::read_with<std::optional<Board>>(*reads_, std::move(board_of_item)));
  // With auto-return on and the board no page, a press on board 7 goes on to the check below. A
  // missing board or either condition failing stops here without an error.
  if (!*board || !(*board)->auto_return || (*board)->page) co_return std::optional<AutoReturnPlan>();

  // The item's connection is back in the pool by now, so this needs only one free connection.
  const auto board_id = static_cast<std::uint32_t>((*board)->id);
  KORVEL_CO_TRY(shown, co_await current_board_of(std::move(client_uuid)));
  // An empty `shown` (unknown uuid) compares unequal to every id, so it gives no plan either. For
  // board 7, a device showing 7 gets a plan with the default delay of 300 ms; one that has moved
  // on to 9 gets none and stays there.
  if (*shown != board_id) co_return std::optional<AutoReturnPlan>();
  co_return std::optional(AutoReturnPlan{board_id});
}

awaitable<Result<std::optional<std::uint32_t>>> ClientService::current_board_of(std::string client_uuid) {
  auto find = [clients = clients_,
               uuid = std::move(client_uuid)](DbConnection& db) -> Result<std::optional<std::uint32_t>> {
    // Keeps three outcomes apart: a failed query is an error, an unknown uuid is an empty success,
    // and a found row gives its board id.
    auto client = clients->find_by_uuid(db, uuid);
    if (!client) return std::unexpected(std::move(client.error()));
    if (!*client) return std::optional<std::uint32_t>();
    return std::optional(static_cast<std::uint32_t>((*client)->board_id));
  };
  co_return co_await domain::read_with<std::optional<std::uint32_t>>(*reads_, std::move(find));
}

awaitable<std::set<std::string>> ClientService::connected_clients() { return presence_->connected_clients(); }

awaitable<Result<std::vector<ListedClient>>> ClientService::get_clients() {
  auto list = [clients = clients_](DbConnection& db) { return clients->list(db); };
  KORVEL_CO_TRY(rows, co_await domain::read_with<std::vector<Client>>(*reads_, std::move(list)));
  const std::set<std::string> connected = co_await presence_->connected_clients();
  std::vector<ListedClient> listed;
  listed.reserve(rows->size());
  for (Client& client : *rows) {
    // Must be worked out before the next line moves the client, since the uuid is moved away with
    // it.
    const bool online = connected.contains(client.uuid);
    listed.push_back(ListedClient{std::move(client), online});
  }
  co_return listed;
}

Result<Client> ClientService::update_client(std::int32_t client_id, std::optional<std::string> name) {
  Result<Client> renamed = edits_->rename_client(client_id, std::move(name));
  // Every list of devices the window shows takes the new name at once.
  if (renamed) notifier_.spawn_clients_changed();
  return renamed;
}

awaitable<Result<bool>> ClientService::delete_client(std::int32_t client_id) {
  // The row has to go before the repair runs: `ensure_current_state` looks for the selected client
  // among the stored ones and picks another only when it is missing.
  KORVEL_CO_TRY(deleted, edits_->delete_client(client_id));
  auto repaired = co_await client_state_->ensure_current_state();
  if (!repaired) {
    KLOG(error, "application::services::client_service",
         "The current selection could not be repaired after a client was deleted",
         {{"error", repaired.error().to_string()}});
  }
  // History and announcement both go by uuid, so a deletion that reports none skips them. The uuid
  // is copied into neither step by a move, as both need it.
  if (deleted->uuid) {
    navigation_->history->forget_client(*deleted->uuid);
    notifier_.spawn_client_deleted(*deleted->uuid);
  }
  co_return deleted->deleted;
}

ClientServiceRunClients::ClientServiceRunClients(support::async::Locked<ClientService> service)
    : service_(std::move(service)) {}

awaitable<Result<void>> ClientServiceRunClients::navigate(std::string client_uuid, action_service::NavigationKind kind,
                                                          std::int32_t id, bool announce) {
  using Kind = action_service::NavigationKind;
  const auto target = static_cast<std::uint32_t>(id);
  // Starts empty so that the switch can leave it unset; `GoBack` is the one case that ignores
  // `target`.
  std::optional<Navigation> navigation;
  switch (kind) {
    case Kind::OpenBoard:
      navigation.emplace(Navigation::OpenBoard{target});
      break;
    case Kind::OpenBoardInProfile:
      navigation.emplace(Navigation::SelectBoard{target});
      break;
    case Kind::GoBack:
      navigation.emplace(Navigation::GoBack{});
      break;
    case Kind::SwitchProfile:
      navigation.emplace(Navigation::SwitchProfile{target});
      break;
  }
  // A kind outside the enumeration moves nothing.
  if (!navigation) co_return Result<void>{};
  ClientRef client(ClientRef::Uuid{std::move(client_uuid)});
  // The guard lives in this coroutine until the awaited navigation has finished, repair included.
  // The client state lock is therefore taken while this one is held, which fixes the order of the
  // two.
  auto service = co_await service_.lock();
  co_return co_await service->navigate(std::move(client), *navigation, announce);
}

}  // namespace korvel::application::services
