/*
 * Holds the desktop's selection of client, profile and board and keeps it in line with the
 * database. An operation that changes it copies the selection out of `saves_`, edits the copy and
 * hands it back, so an error before that point leaves the selection as it was. With a client
 * selected, picking a board or profile or going back first moves that client through
 * `navigate_client`, and the outcome feeds the selection. Repairs are layered:
 * `ensure_current_state` starts with `restore_selection`, which selects through
 * `set_current_client_id`. The locked wrapper at the end runs each operation under the service's
 * mutex.
 */
#include "application/services/client_state_service.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "domain/ports/read_connections.hpp"
#include "domain/pages.hpp"
#include "support/try.hpp"

namespace korvel::application::services {

using boost::asio::awaitable;
using client_navigation::ClientRef;
using client_navigation::Navigation;
using client_navigation::NavigationOutcome;
using domain::Board;
using domain::Client;
using domain::DbConnection;
using domain::DomainError;
using domain::Result;
using domain::Selection;

namespace {

// Rows carry signed ids and the selection unsigned ones. The two casts undo each other, but an id
// above 2147483647 is negative on the row side: 4294967295 becomes -1.
std::int32_t row_id(std::uint32_t id) { return static_cast<std::int32_t>(id); }
std::uint32_t service_id(std::int32_t id) { return static_cast<std::uint32_t>(id); }

// The id of the profile's Home page among its boards, if it has one.
std::optional<std::uint32_t> home_page_id(const std::vector<Board>& boards) {
  // The pointer refers into `boards`, so just the id is handed out and the result may outlive the
  // vector.
  const Board* page = domain::home_page(boards);
  if (page == nullptr) return std::nullopt;
  return service_id(page->id);
}

// Carries both ids out of the database callback together, so a repair never takes a profile
// without a board from it.
struct Fallback {
  std::uint32_t profile_id = 0;
  std::uint32_t board_id = 0;
};

}  // namespace

ClientStateService::ClientStateService(std::shared_ptr<const domain::ClientRepository> clients,
                                       std::shared_ptr<const domain::ProfileRepository> profiles,
                                       std::shared_ptr<const domain::BoardRepository> boards,
                                       std::shared_ptr<const client_navigation::NavigationContext> navigation,
                                       std::shared_ptr<domain::ReadConnections> reads,
                                       std::shared_ptr<domain::SelectionPort> selection, Notifier notifier)
    : clients_(std::move(clients)),
      profiles_(std::move(profiles)),
      boards_(std::move(boards)),
      navigation_(std::move(navigation)),
      reads_(std::move(reads)),
      saves_(std::move(selection)),
      notifier_(std::move(notifier)) {}

awaitable<Result<void>> ClientStateService::set_current_client_id(std::optional<std::uint32_t> client) {
  Selection selection = saves_.load();
  selection.client_id = client;
  // Cleared before the lookup so that nothing of the former client survives when the new one is
  // none or has no row. The client id itself is stored even without a row.
  selection.profile_id.reset();
  selection.board_id.reset();
  if (client) {
    auto find = [clients = clients_, id = row_id(*client)](DbConnection& db) { return clients->find(db, id); };
    // A failed read ends the operation before the save, so the former selection stays in place.
    KORVEL_CO_TRY(found, co_await domain::read_with<std::optional<Client>>(*reads_, std::move(find)));
    if (*found) {
      selection.profile_id = service_id((*found)->profile_id);
      selection.board_id = service_id((*found)->board_id);
    }
  }
  co_return co_await saves_.save(selection);
}

awaitable<Result<void>> ClientStateService::restore_selection() {
  auto list = [clients = clients_](DbConnection& db) { return clients->list(db); };
  KORVEL_CO_TRY(clients, co_await domain::read_with<std::vector<Client>>(*reads_, std::move(list)));
  const Selection selection = saves_.load();

  std::optional<std::uint32_t> newest;
  // Takes the last row as the newest, which relies on the repository listing clients in ascending
  // id: rows 3, 5 and 8 give 8.
  if (!clients->empty()) newest = service_id(clients->back().id);
  if (!selection.client_id) {
    // Nothing selected and nobody to select: the selection stays exactly as stored.
    if (!newest) co_return Result<void>{};
    co_return co_await set_current_client_id(newest);
  }
  const bool present = std::ranges::any_of(
      *clients, [&](const Client& client) { return service_id(client.id) == *selection.client_id; });
  // With rows 3, 5 and 8, a selected 5 is kept and a selected 6 becomes 8; with no rows the choice
  // is empty and clears the selection. A kept client is selected again all the same, because its
  // row may name another profile or board by now.
  std::optional<std::uint32_t> chosen = present ? selection.client_id : newest;
  co_return co_await set_current_client_id(chosen);
}

awaitable<Result<void>> ClientStateService::ensure_current_state() {
  if (auto restored = co_await restore_selection(); !restored) co_return restored;

  // Loaded only now, since the restore above may have saved a different client, profile and board.
  const Selection current = saves_.load();
  if (current.profile_id && current.board_id) {
    // Valid means that the profile exists, the board exists and the board belongs to that profile.
    // Profile 2 with a board of profile 3 gives false and leads to the fallback, as does a missing
    // row. A failed query is an error instead, so a database problem does not replace a selection
    // that may be good.
    auto check = [profiles = profiles_, boards = boards_, profile_id = row_id(*current.profile_id),
                  board_id = row_id(*current.board_id)](DbConnection& db) -> Result<bool> {
      auto profile = profiles->find_with_settings(db, profile_id);
      if (!profile) return std::unexpected(std::move(profile.error()));
      if (!*profile) return false;
      auto board = boards->find(db, board_id);
      if (!board) return std::unexpected(std::move(board.error()));
      return *board && (*board)->profile_id == (*profile)->id;
    };
    KORVEL_CO_TRY(valid, co_await domain::read_with<bool>(*reads_, std::move(check)));
    if (*valid) co_return Result<void>{};
  }

  // The profile with the lowest id counts as the first one; the repository lists them in no set order.
  auto pick = [profiles = profiles_, boards = boards_](DbConnection& db) -> Result<Fallback> {
    auto listed = profiles->list_with_settings(db);
    if (!listed) return std::unexpected(std::move(listed.error()));
    // Must come before `min_element`, whose result on an empty list could not be dereferenced.
    if (listed->empty()) return std::unexpected(DomainError::no_fallback_profile());
    const auto first = std::ranges::min_element(*listed, {}, &domain::Profile::id);
    auto profile_boards = boards->list_by_profile(db, first->id);
    if (!profile_boards) return std::unexpected(std::move(profile_boards.error()));
    // Just the lowest profile is considered: with profiles 2 and 4, a missing Home page in 2 is an
    // error even if 4 has one.
    const auto page = home_page_id(*profile_boards);
    if (!page) return std::unexpected(DomainError::no_fallback_board());
    return Fallback{service_id(first->id), *page};
  };
  KORVEL_CO_TRY(fallback, co_await domain::read_with<Fallback>(*reads_, std::move(pick)));

  // Starts from the current selection so that the restored client id is kept; profile and board
  // are replaced as a pair. No navigation runs here, so the repair does not move the client.
  Selection repaired = saves_.load();
  repaired.profile_id = fallback->profile_id;
  repaired.board_id = fallback->board_id;
  co_return co_await saves_.save(repaired);
}

awaitable<Result<void>> ClientStateService::set_current_board_id(std::uint32_t board, bool select_board) {
  Selection selection = saves_.load();
  std::optional<NavigationOutcome> outcome;
  if (selection.client_id) {
    const Navigation navigation =
        select_board ? Navigation(Navigation::SelectBoard{board}) : Navigation(Navigation::OpenBoard{board});
    KORVEL_CO_TRY(moved,
                  client_navigation::navigate_client(*navigation_, ClientRef::Id{*selection.client_id}, navigation));
    // Holds a value only if the client moved. It is kept outside this block because the
    // announcements after the save depend on it.
    outcome = std::move(*moved);
    // A board may be opened in another profile, so the profile is taken from the outcome to match
    // the board.
    if (outcome) selection.profile_id = outcome->profile_id;
  } else {
    // With no client to move, the board's own row tells which profile it belongs to.
    auto find = [boards = boards_, id = row_id(board)](DbConnection& db) { return boards->find(db, id); };
    KORVEL_CO_TRY(found, co_await domain::read_with<std::optional<Board>>(*reads_, std::move(find)));
    if (*found) selection.profile_id = service_id((*found)->profile_id);
  }
  selection.board_id = board;
  // Kept rather than tried, so that a failed save still reaches the announcements below.
  auto saved = co_await saves_.save(selection);
  // Nothing was committed when neither the client moved nor the selection was saved.
  if (outcome) notifier_.spawn_current_state_changed(std::move(outcome->client_uuid));
  // Moving the uuid out above leaves `outcome` itself engaged, so this test still tells whether
  // the client moved.
  if (outcome || saved) notifier_.spawn_clients_changed();
  co_return saved;
}

awaitable<Result<void>> ClientStateService::set_current_profile_id(std::uint32_t profile) {
  Selection selection = saves_.load();
  std::optional<NavigationOutcome> outcome;
  if (selection.client_id) {
    KORVEL_CO_TRY(moved, client_navigation::navigate_client(*navigation_, ClientRef::Id{*selection.client_id},
                                                            Navigation::SwitchProfile{profile}));
    outcome = std::move(*moved);
  }
  selection.profile_id = profile;
  if (outcome) {
    // The navigation has already settled which board the client shows in the new profile, so that
    // one is taken over instead of being looked up again.
    selection.board_id = outcome->board_id;
  } else {
    // Reached with no client selected or when the client did not move. The profile's Home page is
    // chosen; if it has none, the board id stays unchanged.
    auto list = [boards = boards_, id = row_id(profile)](DbConnection& db) { return boards->list_by_profile(db, id); };
    KORVEL_CO_TRY(boards, co_await domain::read_with<std::vector<Board>>(*reads_, std::move(list)));
    if (auto page = home_page_id(*boards)) selection.board_id = *page;
  }
  auto saved = co_await saves_.save(selection);
  if (outcome) notifier_.spawn_current_state_changed(std::move(outcome->client_uuid));
  co_return saved;
}

awaitable<Result<void>> ClientStateService::go_back() {
  Selection selection = saves_.load();
  if (!selection.client_id) co_return Result<void>{};
  KORVEL_CO_TRY(moved, client_navigation::navigate_client(*navigation_, ClientRef::Id{*selection.client_id},
                                                          Navigation::GoBack{}));
  // The client did not move, so there is nothing to save or announce.
  if (!*moved) co_return Result<void>{};
  selection.board_id = (*moved)->board_id;
  auto saved = co_await saves_.save(selection);
  notifier_.spawn_current_state_changed(std::move((*moved)->client_uuid));
  notifier_.spawn_clients_changed();
  co_return saved;
}

// Works on the selection in `saves_` alone and does not suspend, which lets `get_client_state`
// build on it. The back board is left empty here.
Result<ClientState> ClientStateService::get_selection() {
  const Selection selection = saves_.load();
  if (!selection.profile_id || !selection.board_id) {
    return std::unexpected(DomainError::current_state_unavailable());
  }
  return ClientState{selection.client_id, *selection.profile_id, *selection.board_id, std::nullopt};
}

awaitable<PendingSelectionSave> ClientStateService::select_stored_client(Client client) {
  // Does the work of `set_current_client_id` with the ids of the given record, so profile and
  // board are set together with the client and no lookup can come back empty.
  Selection selection = saves_.load();
  selection.client_id = service_id(client.id);
  selection.profile_id = service_id(client.profile_id);
  selection.board_id = service_id(client.board_id);
  const auto executor = co_await boost::asio::this_coro::executor;
  // The save is not awaited here; the returned object carries that wait out to the caller.
  co_return saves_.change(selection, executor);
}

awaitable<Result<ClientState>> ClientStateService::get_client_state() {
  Result<ClientState> selected = get_selection();
  // An error is passed on as it is, and without a client there is no history to ask, so both skip
  // the database read.
  if (!selected || !selected->client_id) co_return selected;
  ClientState state = std::move(*selected);
  auto find = [clients = clients_, id = row_id(*state.client_id)](DbConnection& db) {
    return clients->find(db, id);
  };
  KORVEL_CO_TRY(found, co_await domain::read_with<std::optional<Client>>(*reads_, std::move(find)));
  // The history is keyed by uuid while the selection holds a row id, hence the lookup. If the row
  // is gone, the state is still returned, with no back board.
  if (*found) state.back_board_id = navigation_->history->peek((*found)->uuid);
  co_return state;
}

LockedClientState::LockedClientState(support::async::Locked<ClientStateService> service)
    : service_(std::move(service)) {}

awaitable<Result<void>> LockedClientState::restore_selection() {
  // The guard is a local of this coroutine, so awaiting the operation here keeps the mutex held
  // until it ends. Returning the inner awaitable without awaiting it would release the lock before
  // the work had run. The other wrappers follow the same pattern.
  auto service = co_await service_.lock();
  co_return co_await service->restore_selection();
}

awaitable<Result<void>> LockedClientState::set_current_client_id(std::optional<std::uint32_t> client) {
  auto service = co_await service_.lock();
  co_return co_await service->set_current_client_id(client);
}

awaitable<Result<void>> LockedClientState::set_current_profile_id(std::uint32_t profile) {
  auto service = co_await service_.lock();
  co_return co_await service->set_current_profile_id(profile);
}

awaitable<Result<void>> LockedClientState::set_current_board_id(std::uint32_t board, bool select_board) {
  auto service = co_await service_.lock();
  co_return co_await service->set_current_board_id(board, select_board);
}

awaitable<Result<void>> LockedClientState::go_back() {
  auto service = co_await service_.lock();
  co_return co_await service->go_back();
}

awaitable<Result<void>> LockedClientState::ensure_current_state() {
  auto service = co_await service_.lock();
  co_return co_await service->ensure_current_state();
}

awaitable<Result<ClientState>> LockedClientState::get_client_state() {
  auto service = co_await service_.lock();
  co_return co_await service->get_client_state();
}

awaitable<Result<ClientState>> LockedClientState::get_selection() {
  auto service = co_await service_.lock();
  // The call is synchronous, but the lock still matters: it waits for an operation that is
  // suspended halfway to finish first.
  co_return service->get_selection();
}

awaitable<PendingSelectionSave> LockedClientState::select_stored_client(domain::Client client) {
  auto service = co_await service_.lock();
  // The lock is released when this coroutine ends, while the returned save may still be pending.
  // Another caller can then change the selection in the meantime, which is what allows their saves
  // to merge.
  co_return co_await service->select_stored_client(std::move(client));
}

}  // namespace korvel::application::services
