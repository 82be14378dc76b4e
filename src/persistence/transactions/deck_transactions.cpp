/*
 * Changes boards, pages, profiles and clients through the repositories on a connection the caller
 * passes in. A board counts as a page while it has a page row, and neither unpin_board_tx nor
 * delete_board_tx takes a profile's last page. Before a board or profile goes, relocate_clients
 * moves the clients on it elsewhere, and the action lists of its items are deleted with the items'
 * owners. Profile deletion starts with begin_profile_deletion_tx, followed by
 * delete_profile_piece_tx until that returns true. Changes to the clients' back history go into
 * the caller's StagedHistory next to the row changes.
 */
#include "persistence/transactions/deck_transactions.hpp"

#include <algorithm>
#include <limits>

#include "domain/pages.hpp"
#include "persistence/transactions/item_transactions.hpp"
#include "persistence/transactions/write_rules.hpp"
#include "support/try.hpp"
#include "support/uuid.hpp"

namespace korvel::persistence::transactions {

using domain::Board;
using domain::DbConnection;
using domain::DomainError;
using domain::Result;
using domain::home_page;

namespace {

// Callers compare this with 2 while the board in question is still in the list: with three boards
// of which one is pinned it gives 1, so that page is the last and must stay.
std::size_t page_count(const std::vector<Board>& boards) {
  return static_cast<std::size_t>(std::count_if(boards.begin(), boards.end(), [](const Board& b) { return b.page; }));
}

// The history keeps board ids unsigned, the database signed. GoBack casts each board's id the same
// way before comparing it with a popped entry, so both sides must go through here.
std::uint32_t history_id(std::int32_t board_id) { return static_cast<std::uint32_t>(board_id); }

}  // namespace

// ---- boards and pages ----

Result<Board> DeckTransactions::create_board_tx(DbConnection& db, std::int32_t profile_id,
                                                std::optional<std::string> name, bool pinned, bool auto_return) const {
  // Read before the insert, so the next page position and the default name are worked out from the
  // boards that already exist.
  KORVEL_TRY(boards, repos_.boards.list_by_profile(db, profile_id));
  domain::NewBoard board;
  board.profile_id = profile_id;
  board.uuid = support::new_uuid_v4();
  if (pinned) {
    KORVEL_TRY(position, next_page_position(*boards));
    board.page_position = *position;
  }
  // A given name is kept for pages and plain boards alike. Without one, a plain board gets a
  // default name and a page stays unnamed.
  if (name) {
    board.name = std::move(name);
  } else if (!pinned) {
    board.name = default_board_name(*boards);
  }
  // A page never has auto_return: pinned and auto_return both true stores false. update_board_tx
  // and pin_board_tx hold to the same rule.
  board.auto_return = !pinned && auto_return;
  return repos_.boards.insert(db, std::move(board));
}

Result<std::int32_t> DeckTransactions::update_board_tx(DbConnection& db, std::int32_t board_id,
                                                       std::optional<std::string> name, bool auto_return) const {
  KORVEL_TRY(board, repos_.boards.find(db, board_id));
  if (!*board) {
    return std::unexpected(DomainError::board_not_found(board_id));
  }
  // For a page the requested auto_return is masked, not rejected: true is written as false and the
  // rest of the change still goes through.
  const bool is_page = (*board)->page.has_value();
  KORVEL_CHECK(repos_.boards.update(db, domain::BoardChangeSet{board_id, std::move(name), !is_page && auto_return}));
  return (*board)->profile_id;
}

Result<std::int32_t> DeckTransactions::pin_board_tx(DbConnection& db, std::int32_t board_id) const {
  KORVEL_TRY(board, repos_.boards.find(db, board_id));
  if (!*board) {
    return std::unexpected(DomainError::board_not_found(board_id));
  }
  // Pinning a page again keeps its position and adds no second page row.
  if (!(*board)->page) {
    KORVEL_TRY(boards, repos_.boards.list_by_profile(db, (*board)->profile_id));
    KORVEL_TRY(position, next_page_position(*boards));
    KORVEL_CHECK(repos_.boards.insert_page(db, board_id, *position));
  }
  // Outside the branch above, so a board that was a page already also loses a leftover
  // auto_return. The change set carries a name beside the flag, so the current one is handed back
  // with it.
  if ((*board)->auto_return) {
    KORVEL_CHECK(repos_.boards.update(db, domain::BoardChangeSet{board_id, (*board)->name, false}));
  }
  return (*board)->profile_id;
}

Result<std::int32_t> DeckTransactions::unpin_board_tx(DbConnection& db, std::int32_t board_id) const {
  KORVEL_TRY(board, repos_.boards.find(db, board_id));
  if (!*board) {
    return std::unexpected(DomainError::board_not_found(board_id));
  }
  // The last-page rule concerns pages alone; a board that is not pinned skips it and goes straight
  // to delete_page.
  if ((*board)->page) {
    KORVEL_TRY(boards, repos_.boards.list_by_profile(db, (*board)->profile_id));
    if (page_count(*boards) < 2) {
      return std::unexpected(DomainError::last_page());
    }
  }
  KORVEL_CHECK(repos_.boards.delete_page(db, board_id));
  return (*board)->profile_id;
}

// Returns whether the order changed, with the profile id. `index` is the place the page has in the
// finished order, counted from 0.
Result<std::pair<bool, std::int32_t>> DeckTransactions::move_page_tx(DbConnection& db, std::int32_t board_id,
                                                                     std::uint32_t index) const {
  KORVEL_TRY(board, repos_.boards.find(db, board_id));
  if (!*board) {
    return std::unexpected(DomainError::board_not_found(board_id));
  }
  const auto profile_id = (*board)->profile_id;
  KORVEL_TRY(boards, repos_.boards.list_by_profile(db, profile_id));
  std::vector<domain::Page> pages;
  for (const auto& b : *boards) {
    if (b.page) pages.push_back(*b.page);
  }
  // Sorts by stored position instead of relying on the order of the read; pages with equal
  // positions keep the order they were read in.
  std::stable_sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.position < b.position; });
  auto found = std::find_if(pages.begin(), pages.end(), [&](const domain::Page& p) { return p.board_id == board_id; });
  if (found == pages.end()) {
    return std::unexpected(DomainError::not_a_page(board_id));
  }
  const auto current = static_cast<std::size_t>(found - pages.begin());
  // An index past the end means the last place: with 3 pages, 9 becomes 2. The page was found
  // above, so the list is not empty and size() - 1 cannot wrap.
  const auto target = std::min<std::size_t>(index, pages.size() - 1);
  if (target == current) {
    return std::pair{false, profile_id};
  }
  // Copied first, because erase invalidates `found`. Moving A to 2 in A B C D leaves B C D after
  // the erase and B C A D after the insert. The target is at most the shortened size, so the
  // insert position is valid even at the end.
  const domain::Page moved = *found;
  pages.erase(found);
  pages.insert(pages.begin() + static_cast<std::ptrdiff_t>(target), moved);
  // Renumbers the whole row from 0, which also closes gaps left by unpinned or deleted pages.
  for (std::size_t i = 0; i < pages.size(); ++i) {
    KORVEL_CHECK(repos_.boards.set_page_position(db, pages[i].board_id, static_cast<std::int32_t>(i)));
  }
  return std::pair{true, profile_id};
}

// A missing board is no error in itself: the page check and the tree deletion are skipped, and
// `deleted` reports what the repository says. It fails with board_not_found if a client still
// points to that id, since relocate_clients then needs the board.
Result<DeletedBoard> DeckTransactions::delete_board_tx(DbConnection& db, StagedHistory& history,
                                                       std::int32_t board_id) const {
  KORVEL_TRY(board, repos_.boards.find(db, board_id));
  DeletedBoard result;
  if (*board) {
    result.profile_id = (*board)->profile_id;
    if ((*board)->page) {
      KORVEL_TRY(boards, repos_.boards.list_by_profile(db, (*board)->profile_id));
      if (page_count(*boards) < 2) {
        return std::unexpected(DomainError::last_page());
      }
    }
  }
  // Must come before the board is deleted: relocate_clients looks the board up to learn which
  // profile to search for another page.
  KORVEL_TRY(relocated, relocate_clients(db, history, RelocateMode::Board, board_id));
  result.relocated = std::move(*relocated);
  if (*board) {
    // The action lists are found through the board's triggers and events, so they are collected
    // and deleted while the board is still there.
    KORVEL_CHECK(delete_item_trees(db, std::span<const Board>(&**board, 1)));
  }
  KORVEL_TRY(deleted, repos_.boards.delete_board(db, board_id));
  result.deleted = *deleted;
  return result;
}

Result<void> DeckTransactions::delete_item_trees(DbConnection& db, std::span<const Board> boards) const {
  std::vector<std::int32_t> lists;
  for (const auto& board : boards) {
    // A look-up for the whole board, not two for each of its items.
    KORVEL_TRY(triggered, repos_.triggers.list_action_lists_by_board(db, board.id));
    KORVEL_TRY(bound, repos_.events.list_action_lists_by_board(db, board.id));
    lists.insert(lists.end(), triggered->begin(), triggered->end());
    lists.insert(lists.end(), bound->begin(), bound->end());
  }
  // One call for the lists of all the boards, so the nested lists are walked together.
  return delete_action_lists(repos_.actions, db, lists);
}

// ---- profiles ----

Result<std::int32_t> DeckTransactions::create_profile_tx(DbConnection& db, std::string name) const {
  KORVEL_TRY(profile, repos_.profiles.insert(db, name));
  domain::Style style;
  style.profile_id = profile->id;
  style.spacing = 0;
  style.item_border = 1;
  style.item_border_color = "rgba(0,0,0,1)";
  style.item_border_radius = 0;
  KORVEL_CHECK(repos_.profiles.upsert_style(db, profile->id, std::move(style)));
  KORVEL_CHECK(repos_.profiles.upsert_layout(db, profile->id, domain::Layout{profile->id, 3, 5}));
  // The profile starts with one unnamed page at position 0; the last-page checks for unpinning and
  // deleting boards keep it from dropping to none.
  domain::NewBoard board;
  board.profile_id = profile->id;
  board.uuid = support::new_uuid_v4();
  board.page_position = 0;
  KORVEL_CHECK(repos_.boards.insert(db, std::move(board)));
  return profile->id;
}

Result<domain::Profile> DeckTransactions::update_profile_tx(DbConnection& db, std::int32_t profile_id,
                                                            std::string name) const {
  return repos_.profiles.rename(db, profile_id, name);
}

// Deletes the profile in a single call: the largest step size takes a board's items at once, and
// the callback never ends the piece early. False therefore means that the profile was not found.
Result<bool> DeckTransactions::delete_profile_tx(DbConnection& db, StagedHistory& history,
                                                 std::int32_t profile_id) const {
  KORVEL_TRY(begun, begin_profile_deletion_tx(db, history, profile_id));
  if (!*begun) return false;
  return delete_profile_piece_tx(db, history, profile_id, std::numeric_limits<std::int64_t>::max(),
                                 [] { return false; });
}

Result<bool> DeckTransactions::begin_profile_deletion_tx(DbConnection& db, StagedHistory& history,
                                                         std::int32_t profile_id) const {
  // Clients are moved while the profile is still unmarked. If one is on it and there is no other
  // profile, this fails before anything is marked.
  KORVEL_CHECK(relocate_clients(db, history, RelocateMode::Profile, profile_id));
  KORVEL_TRY(found, repos_.profiles.find_with_settings(db, profile_id));
  if (!*found) return false;
  KORVEL_CHECK(repos_.profiles.mark_deleting(db, profile_id));
  return true;
}

// No read finds the profile any more, so a piece need not end on a whole board: it takes the items
// of its first board a few at a time, each step a handful of statements over all of them, and can
// end after any step. A board goes as soon as it is empty, so that the next step finds the next
// board's items at once, and the profile goes with its last board.
Result<bool> DeckTransactions::delete_profile_piece_tx(DbConnection& db, StagedHistory& history,
                                                       std::int32_t profile_id, std::int64_t step_items,
                                                       const std::function<bool()>& piece_over) const {
  // A device that registered meanwhile may have been put on one of its boards.
  KORVEL_CHECK(relocate_clients(db, history, RelocateMode::Profile, profile_id));
  // Each pass removes some items or one empty board, so the loop ends. With step_items 50, a board
  // of 120 items takes passes of 50, 50 and 20, and a fourth finds none and deletes the board.
  // step_items must be above 0, because an empty read is taken to mean an empty board.
  for (;;) {
    KORVEL_TRY(board, repos_.boards.first_id_of_profile(db, profile_id));
    if (!*board) break;
    KORVEL_TRY(items, repos_.items.list_ids_by_board(db, **board, step_items));
    if (items->empty()) {
      KORVEL_CHECK(repos_.boards.delete_board(db, **board));
      continue;
    }
    KORVEL_CHECK(delete_items(db, *items));
    // Asked after the deletion, so a call that finds items always gets at least one step done.
    // False means the profile is still there and another call is needed, even if the last item has
    // just gone.
    if (piece_over()) return false;
  }
  KORVEL_CHECK(repos_.profiles.delete_profile(db, profile_id));
  return true;
}

// The by-item counterpart of delete_item_trees. The lists are looked up through the items'
// triggers and events, so both reads and the list deletion come before the items go.
Result<void> DeckTransactions::delete_items(DbConnection& db, std::span<const std::int32_t> item_ids) const {
  KORVEL_TRY(triggered, repos_.triggers.list_action_lists_by_items(db, item_ids));
  KORVEL_TRY(bound, repos_.events.list_action_lists_by_items(db, item_ids));
  std::vector<std::int32_t> lists = std::move(*triggered);
  lists.insert(lists.end(), bound->begin(), bound->end());
  KORVEL_CHECK(delete_action_lists(repos_.actions, db, lists));
  KORVEL_CHECK(repos_.items.delete_many(db, item_ids));
  return {};
}

// The repository tells a missing profile (ProfileNotFound) from every other failure: both pass unchanged.
Result<void> DeckTransactions::set_layout_tx(DbConnection& db, domain::Layout layout) const {
  // Copied out beforehand, since the order in which call arguments are evaluated is not fixed and
  // the same call moves `layout`.
  const auto id = layout.profile_id;
  return repos_.profiles.upsert_layout(db, id, std::move(layout));
}

Result<void> DeckTransactions::set_style_tx(DbConnection& db, domain::Style style) const {
  const auto id = style.profile_id;
  return repos_.profiles.upsert_style(db, id, std::move(style));
}

// ---- clients ----

Result<std::vector<RelocatedClient>> DeckTransactions::relocate_clients(DbConnection& db, StagedHistory& history,
                                                                        RelocateMode mode, std::int32_t id) const {
  // Done before the early return below, so it happens even when no client is on the board at the
  // moment.
  if (mode == RelocateMode::Board) {
    history.forget_board(history_id(id));
  }
  KORVEL_TRY(clients, repos_.clients.list(db));
  std::vector<domain::Client> affected;
  for (auto& client : *clients) {
    if ((mode == RelocateMode::Board ? client.board_id : client.profile_id) == id) {
      affected.push_back(std::move(client));
    }
  }
  // No fallback is looked for when nobody has to move, so even the only profile can be deleted
  // while no client is on it.
  if (affected.empty()) {
    return std::vector<RelocatedClient>{};
  }
  std::int32_t profile_id = 0;
  std::vector<Board> candidates;
  if (mode == RelocateMode::Board) {
    KORVEL_TRY(board, repos_.boards.find(db, id));
    if (!*board) {
      return std::unexpected(DomainError::board_not_found(id));
    }
    profile_id = (*board)->profile_id;
    KORVEL_TRY(boards, repos_.boards.list_by_profile(db, profile_id));
    // The board about to go is taken out of the candidates, or home_page could pick it again.
    std::erase_if(*boards, [&](const Board& b) { return b.id == id; });
    candidates = std::move(*boards);
  } else {
    KORVEL_TRY(profiles, repos_.profiles.list_with_settings(db));
    // Takes the first other profile in the list. If that one has no home page the call fails with
    // no_fallback_board; further profiles are not tried.
    auto other = std::find_if(profiles->begin(), profiles->end(), [&](const auto& p) { return p.id != id; });
    if (other == profiles->end()) {
      return std::unexpected(DomainError::no_fallback_profile());
    }
    profile_id = other->id;
    KORVEL_TRY(boards, repos_.boards.list_by_profile(db, profile_id));
    candidates = std::move(*boards);
  }
  const Board* target = home_page(candidates);
  if (target == nullptr) {
    return std::unexpected(DomainError::no_fallback_board());
  }
  std::vector<RelocatedClient> relocated;
  for (const auto& client : affected) {
    history.forget_client(client.uuid);
    KORVEL_TRY(moved, move_client(db, client, profile_id, target->id));
    relocated.push_back(RelocatedClient{moved->uuid, moved->profile_id, moved->board_id});
  }
  return relocated;
}

// Sets profile and board together without checking that they match; callers pass a board that
// belongs to the profile.
Result<NavigationOutcome> DeckTransactions::move_client(DbConnection& db, const domain::Client& client,
                                                        std::int32_t profile_id, std::int32_t board_id) const {
  domain::ClientChangeSet changes;
  changes.profile_id = profile_id;
  changes.board_id = board_id;
  KORVEL_CHECK(repos_.clients.update(db, client.id, std::move(changes)));
  return NavigationOutcome{client.uuid, profile_id, board_id};
}

// An empty result means that the client did not move: it is unknown, the board is missing or
// outside the profile for OpenBoardInProfile, or no home page was found. Failed repository calls
// come back as errors instead.
Result<std::optional<NavigationOutcome>> DeckTransactions::navigate_tx(DbConnection& db, StagedHistory& history,
                                                                       ClientRef ref,
                                                                       ClientNavigation navigation) const {
  // A uuid wins over the id when the reference carries one.
  auto found = ref.uuid ? repos_.clients.find_by_uuid(db, *ref.uuid) : repos_.clients.find(db, ref.id);
  if (!found) {
    return std::unexpected(std::move(found.error()));
  }
  if (!*found) {
    return std::nullopt;
  }
  const domain::Client client = std::move(**found);
  std::optional<NavigationOutcome> none;

  switch (navigation.kind) {
    case NavigationKind::OpenBoard:
    case NavigationKind::OpenBoardInProfile: {
      KORVEL_TRY(board, repos_.boards.find(db, navigation.value));
      if (!*board) {
        return none;
      }
      // Within the profile, the board being left is recorded for GoBack, with `clear` set when
      // OpenBoardInProfile lands on a page. Crossing into another profile forgets the history
      // instead, because GoBack searches the boards of the client's current profile.
      if ((*board)->profile_id == client.profile_id) {
        const bool clear = navigation.kind == NavigationKind::OpenBoardInProfile && (*board)->page.has_value();
        history.record(client.uuid, history_id(client.board_id), history_id((*board)->id), clear);
      } else if (navigation.kind == NavigationKind::OpenBoardInProfile) {
        return none;
      } else {
        history.forget_client(client.uuid);
      }
      KORVEL_TRY(moved, move_client(db, client, (*board)->profile_id, (*board)->id));
      return std::optional(std::move(*moved));
    }
    case NavigationKind::GoBack: {
      KORVEL_TRY(boards, repos_.boards.list_by_profile(db, client.profile_id));
      // Takes one entry. If its board is gone or belongs to another profile, the home page is
      // used; older entries are not tried.
      const auto popped = history.pop(client.uuid);
      const Board* target = nullptr;
      if (popped) {
        auto back =
            std::find_if(boards->begin(), boards->end(), [&](const Board& b) { return history_id(b.id) == *popped; });
        if (back != boards->end()) {
          target = &*back;
        }
      }
      if (target == nullptr) {
        target = home_page(*boards);
      }
      if (target == nullptr) {
        return none;
      }
      KORVEL_TRY(moved, move_client(db, client, client.profile_id, target->id));
      return std::optional(std::move(*moved));
    }
    // Here navigation.value is a profile id, not a board id. The history is forgotten after a home
    // page has been found, so a switch that leads nowhere leaves it as it was.
    case NavigationKind::SwitchProfile: {
      KORVEL_TRY(boards, repos_.boards.list_by_profile(db, navigation.value));
      const Board* target = home_page(*boards);
      if (target == nullptr) {
        return none;
      }
      history.forget_client(client.uuid);
      KORVEL_TRY(moved, move_client(db, client, navigation.value, target->id));
      return std::optional(std::move(*moved));
    }
  }
  return none;
}

Result<domain::Client> DeckTransactions::register_client_tx(DbConnection& db, std::string uuid, std::string name,
                                                            std::int32_t profile_id, std::int32_t board_id) const {
  // An empty uuid gets a fresh one, which the caller learns from the returned client; a given one
  // is kept.
  if (uuid.empty()) uuid = support::new_uuid_v4();
  return repos_.clients.insert(db, domain::NewClient{std::move(uuid), std::move(name), profile_id, board_id});
}

Result<domain::Client> DeckTransactions::update_client_tx(DbConnection& db, std::int32_t client_id,
                                                          std::optional<std::string> name) const {
  return repos_.clients.update(db, client_id, domain::ClientChangeSet::name_only(std::move(name)));
}

// The uuid is read before the deletion, as the row cannot supply it afterwards. For an unknown
// client it stays at its default and `deleted` carries the repository's answer.
Result<DeletedClient> DeckTransactions::delete_client_tx(DbConnection& db, std::int32_t client_id) const {
  KORVEL_TRY(client, repos_.clients.find(db, client_id));
  DeletedClient result;
  if (*client) {
    result.uuid = (*client)->uuid;
  }
  KORVEL_TRY(deleted, repos_.clients.delete_client(db, client_id));
  result.deleted = *deleted;
  return result;
}

}  // namespace korvel::persistence::transactions
