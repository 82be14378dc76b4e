#pragma once
// The board, page, profile and client transactions. They hold the pager's rules (at most 9 pages, at
// least one, auto-return only off the pager, no gaps after a move) and move client devices off a
// deleted board or profile. Deleting a board or profile also deletes the action trees of its items'
// triggers and events, which the schema's cascades would leave behind.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/ports/repositories/deck_repository.hpp"
#include "domain/ports/repositories/event_repository.hpp"
#include "domain/ports/repositories/item_repository.hpp"
#include "domain/result.hpp"
#include "persistence/transactions/action_tree.hpp"
#include "persistence/transactions/history.hpp"

namespace korvel::persistence::transactions {

struct DeckRepositories {
  const domain::ProfileRepository& profiles;
  const domain::BoardRepository& boards;
  const domain::ClientRepository& clients;
  const domain::ItemRepository& items;
  const domain::TriggerRepository& triggers;
  const domain::EventRepository& events;
  ActionRepositories actions;
};

struct RelocatedClient {
  std::string uuid{};
  std::int32_t profile_id = 0;
  std::int32_t board_id = 0;
  friend bool operator==(const RelocatedClient&, const RelocatedClient&) = default;
};

struct DeletedBoard {
  std::optional<std::int32_t> profile_id{};
  bool deleted = false;
  std::vector<RelocatedClient> relocated{};
};

struct DeletedClient {
  bool deleted = false;
  std::optional<std::string> uuid{};
};

// A client named by uuid when one is given, else by id.
struct ClientRef {
  std::optional<std::string> uuid{};
  std::int32_t id = 0;
};

enum class NavigationKind : std::uint8_t { OpenBoard, OpenBoardInProfile, GoBack, SwitchProfile };

struct ClientNavigation {
  NavigationKind kind = NavigationKind::OpenBoard;
  // A board id, a profile id, or ignored for going back.
  std::int32_t value = 0;
};

// The client's row after a navigation that moved it.
struct NavigationOutcome {
  std::string uuid{};
  std::int32_t profile_id = 0;
  std::int32_t board_id = 0;
  friend bool operator==(const NavigationOutcome&, const NavigationOutcome&) = default;
};

enum class RelocateMode : std::uint8_t { Board, Profile };

class DeckTransactions {
 public:
  explicit DeckTransactions(DeckRepositories repos) : repos_(repos) {}

  // Boards and pages.
  domain::Result<domain::Board> create_board_tx(domain::DbConnection& db, std::int32_t profile_id,
                                                std::optional<std::string> name, bool pinned, bool auto_return) const;
  domain::Result<std::int32_t> update_board_tx(domain::DbConnection& db, std::int32_t board_id,
                                               std::optional<std::string> name, bool auto_return) const;
  domain::Result<std::int32_t> pin_board_tx(domain::DbConnection& db, std::int32_t board_id) const;
  domain::Result<std::int32_t> unpin_board_tx(domain::DbConnection& db, std::int32_t board_id) const;
  // (moved, the board's profile id); an index past the end moves the page to the end.
  domain::Result<std::pair<bool, std::int32_t>> move_page_tx(domain::DbConnection& db, std::int32_t board_id,
                                                             std::uint32_t index) const;
  domain::Result<DeletedBoard> delete_board_tx(domain::DbConnection& db, StagedHistory& history,
                                               std::int32_t board_id) const;

  // Profiles.
  domain::Result<std::int32_t> create_profile_tx(domain::DbConnection& db, std::string name) const;
  domain::Result<domain::Profile> update_profile_tx(domain::DbConnection& db, std::int32_t profile_id,
                                                    std::string name) const;
  // The whole deletion in one transaction: the two below, the second without a bound.
  domain::Result<bool> delete_profile_tx(domain::DbConnection& db, StagedHistory& history,
                                         std::int32_t profile_id) const;
  // A large profile goes in pieces, each a transaction of its own, so that no other write waits for
  // the whole of it. The first piece moves its devices away and marks it: from then on it is gone
  // for every read (and its rows go with the pieces that follow, or with the next start's, should
  // the program stop first). False when no profile has the id, or its deletion has begun already.
  domain::Result<bool> begin_profile_deletion_tx(domain::DbConnection& db, StagedHistory& history,
                                                 std::int32_t profile_id) const;
  // Deletes items of a profile whose deletion has begun, each with everything on it, in steps of
  // up to `step_items` items: at least one step, and more until `piece_over()` says the piece has
  // taken long enough or another writer waits; once it has no item left, its boards and the profile
  // itself. True when the profile is gone.
  domain::Result<bool> delete_profile_piece_tx(domain::DbConnection& db, StagedHistory& history,
                                               std::int32_t profile_id, std::int64_t step_items,
                                               const std::function<bool()>& piece_over) const;
  domain::Result<void> set_layout_tx(domain::DbConnection& db, domain::Layout layout) const;
  domain::Result<void> set_style_tx(domain::DbConnection& db, domain::Style style) const;

  // Clients.
  domain::Result<std::optional<NavigationOutcome>> navigate_tx(domain::DbConnection& db, StagedHistory& history,
                                                               ClientRef client, ClientNavigation navigation) const;
  // A new client under `uuid`, or a fresh random one when it is empty; the name, profile and board
  // are not checked here (a profile or board that does not exist fails the insert).
  domain::Result<domain::Client> register_client_tx(domain::DbConnection& db, std::string uuid, std::string name,
                                                    std::int32_t profile_id, std::int32_t board_id) const;
  domain::Result<domain::Client> update_client_tx(domain::DbConnection& db, std::int32_t client_id,
                                                  std::optional<std::string> name) const;
  domain::Result<DeletedClient> delete_client_tx(domain::DbConnection& db, std::int32_t client_id) const;

  // Moves the clients that show a board (or profile) about to be deleted to the first page of the same
  // profile (or of the first other profile), dropping their histories; in client-id order.
  domain::Result<std::vector<RelocatedClient>> relocate_clients(domain::DbConnection& db, StagedHistory& history,
                                                                RelocateMode mode, std::int32_t id) const;

 private:
  domain::Result<void> delete_item_trees(domain::DbConnection& db, std::span<const domain::Board> boards) const;
  domain::Result<void> delete_items(domain::DbConnection& db, std::span<const std::int32_t> item_ids) const;
  domain::Result<NavigationOutcome> move_client(domain::DbConnection& db, const domain::Client& client,
                                                std::int32_t profile_id, std::int32_t board_id) const;

  DeckRepositories repos_;
};

}  // namespace korvel::persistence::transactions
