/*
 * Serves board reads and board edits over separate paths. A read packs its queries into one
 * function that read_with runs on a connection, with the repositories captured as shared pointers
 * so that the function does not depend on this object. An edit fetches the optional editing ports,
 * performs its write, and only after that succeeds goes on to the announcements. A failed write
 * therefore returns its error with nothing announced.
 */
#include "application/services/board_service.hpp"

#include <algorithm>
#include <utility>

#include "application/action_service/compiler/settings.hpp"
#include "domain/ports/read_connections.hpp"
#include "support/log/log.hpp"
#include "support/text/unicode.hpp"
#include "support/try.hpp"

namespace korvel::application::services {

using boost::asio::awaitable;
using domain::Board;
using domain::DbConnection;
using domain::Item;
using domain::Result;

BoardService::BoardService(std::shared_ptr<const domain::BoardRepository> boards,
                           std::shared_ptr<const domain::ItemRepository> items,
                           std::shared_ptr<const domain::ProfileRepository> profiles,
                           std::shared_ptr<domain::ReadConnections> reads, std::optional<BoardEditing> editing)
    : boards_(std::move(boards)),
      items_(std::move(items)),
      profiles_(std::move(profiles)),
      reads_(std::move(reads)),
      editing_(std::move(editing)) {}

// A service built without editing ports can still serve reads, but an edit on it ends in a fatal
// log call. That call must not return, because the next line dereferences the optional. The
// reference points into this object, so the service must outlive the edit coroutines that hold it.
const BoardEditing& BoardService::editing() const {
  if (!editing_) support::log::fatal("application::board_service", "board edits need their writes and ports");
  return *editing_;
}

awaitable<Result<std::vector<BoardDto>>> BoardService::get_boards(std::uint32_t profile_id) {
  auto list = [boards = boards_, id = static_cast<std::int32_t>(profile_id)](DbConnection& db) {
    return boards->list_by_profile(db, id);
  };
  KORVEL_CO_TRY(listed, co_await domain::read_with<std::vector<Board>>(*reads_, std::move(list)));
  std::vector<BoardDto> dtos;
  dtos.reserve(listed->size());
  for (auto& board : *listed) {
    dtos.push_back(BoardDto{board.id, std::move(board.uuid), std::move(board.name), std::move(board.icon), board.page,
                            board.auto_return});
  }
  co_return dtos;
}

awaitable<Result<std::optional<BoardStateDto>>> BoardService::get_board_state(std::uint32_t board_id) {
  auto read = [boards = boards_, items = items_,
               id = static_cast<std::int32_t>(board_id)](DbConnection& db) -> Result<std::optional<BoardStateDto>> {
    // Two layers are unwrapped here: the outer one is a failed query, passed on as an error, and
    // the inner one is a missing board, returned as a successful empty optional. The items are not
    // queried for a missing board.
    auto board = boards->find(db, id);
    if (!board) return std::unexpected(std::move(board.error()));
    if (!*board) return std::optional<BoardStateDto>();
    auto listed = items->list_by_board(db, id);
    if (!listed) return std::unexpected(std::move(listed.error()));
    Board& found = **board;
    BoardStateDto state{
        found.id, std::move(found.uuid), std::move(found.name), std::move(found.icon), found.page, found.auto_return,
        {}};
    state.items.reserve(listed->size());
    for (const Item& item : *listed) state.items.push_back(ItemStateDto::from_item(item));
    return std::optional(std::move(state));
  };
  co_return co_await domain::read_with<std::optional<BoardStateDto>>(*reads_, std::move(read));
}

namespace {

// Whether one of the actions, or of their children at any depth, opens `target`, which an open-board
// names by its uuid within its "profileId", or within the profile of the item's own board
// (`own_profile`) when it gives none, as the compiler finds it.
bool opens_board(const std::vector<domain::Action>& actions, const Board& target, std::int32_t own_profile) {
  for (const domain::Action& action : actions) {
    if (action.group == "system" && action.kind == "open-board") {
      const auto settings = action_service::compiler::OpenBoardSettings::deserialize(action.settings);
      // With own_profile 3 and no "profileId", a target in profile 3 matches. An explicit
      // "profileId" of 5 does not match that target, even with the same uuid.
      if (settings && settings->board_uuid == target.uuid &&
          settings->profile_id.value_or(own_profile) == target.profile_id) {
        return true;
      }
    }
    // Reached for every action that did not match, whatever its kind, because an open-board can be
    // nested under any other action.
    for (const auto& [role, children] : action.children) {
      if (opens_board(children, target, own_profile)) return true;
    }
  }
  return false;
}

}  // namespace

awaitable<Result<std::uint32_t>> BoardService::count_items_opening(std::int32_t board_id) {
  auto count = [boards = boards_, items = items_, profiles = profiles_,
                board_id](DbConnection& db) -> Result<std::uint32_t> {
    KORVEL_TRY(board, boards->find(db, board_id));
    if (!*board) return 0U;
    // Every profile is searched, not just the board's own, because an open-board can name another
    // profile explicitly.
    KORVEL_TRY(profile_ids, profiles->list_ids(db));
    std::uint32_t openers = 0;
    for (const std::int32_t profile_id : *profile_ids) {
      KORVEL_TRY(listed, items->list_details_by_profile(db, profile_id));
      for (const Item& item : *listed) {
        // The board's own items disappear with it, so they are not counted as left without a
        // target.
        if (item.board_id == board_id) continue;
        // The two any_of searches yield one flag per item, so an item with three matching actions
        // adds 1, not 3. The profile being listed serves as the item's own profile when an action
        // names none.
        const bool opens = std::ranges::any_of(item.triggers, [&](const domain::Trigger& t) {
                             return opens_board(t.actions, **board, profile_id);
                           }) ||
                           std::ranges::any_of(item.events, [&](const domain::Event& e) {
                             return opens_board(e.actions, **board, profile_id);
                           });
        if (opens) ++openers;
      }
    }
    return openers;
  };
  co_return co_await domain::read_with<std::uint32_t>(*reads_, std::move(count));
}

namespace {

constexpr const char* log_target = "application::board_service";

// Stored ids are signed while the notifier takes unsigned ones. The cast keeps the value of any id
// from zero up; a negative one would wrap to a large number.
std::uint32_t announced_id(std::int32_t id) { return static_cast<std::uint32_t>(id); }

}  // namespace

awaitable<Result<Board>> BoardService::create_board(CreateBoardDto board) {
  const BoardEditing& with = editing();
  KORVEL_CO_TRY(created, with.writes->create_board(board.profile_id, std::move(board.name), board.pinned,
                                                   board.auto_return));
  // Usage is recorded only once the board exists, so a failed creation is not counted.
  with.usage->record(domain::UsageEvent{domain::UsageEventKind::BoardCreated});
  co_await with.notifier.profile_changed(announced_id(board.profile_id));
  co_return std::move(*created);
}

awaitable<Result<void>> BoardService::update_board(UpdateBoardDto board) {
  const BoardEditing& with = editing();
  std::optional<std::string> name;
  if (board.name) {
    // The trimmed view points into board.name, so it is copied into its own string before being
    // handed on. " Main " becomes "Main", while "  " leaves the name absent, which is the same
    // argument as when no name was sent.
    const std::string_view trimmed = support::text::trim(*board.name);
    if (!trimmed.empty()) name = std::string(trimmed);
  }
  KORVEL_CO_TRY(profile_id, with.writes->update_board(board.board_id, std::move(name), board.auto_return));
  co_await with.notifier.profile_changed(announced_id(*profile_id));
  co_return Result<void>{};
}

awaitable<Result<void>> BoardService::pin_board(std::int32_t board_id) {
  const BoardEditing& with = editing();
  KORVEL_CO_TRY(profile_id, with.writes->pin_board(board_id));
  co_await with.notifier.profile_changed(announced_id(*profile_id));
  co_return Result<void>{};
}

awaitable<Result<void>> BoardService::unpin_board(std::int32_t board_id) {
  const BoardEditing& with = editing();
  KORVEL_CO_TRY(profile_id, with.writes->unpin_board(board_id));
  co_await with.notifier.profile_changed(announced_id(*profile_id));
  co_return Result<void>{};
}

awaitable<Result<void>> BoardService::move_page(std::int32_t board_id, std::uint32_t index) {
  const BoardEditing& with = editing();
  KORVEL_CO_TRY(move, with.writes->move_page(board_id, index));
  // The profile id comes from the write's result, since the caller supplies only the board.
  // Pinning, unpinning and updating get theirs the same way.
  if (move->moved) co_await with.notifier.profile_changed(announced_id(move->profile_id));
  co_return Result<void>{};
}

awaitable<Result<bool>> BoardService::delete_board(std::int32_t board_id) {
  const BoardEditing& with = editing();
  KORVEL_CO_TRY(deletion, with.writes->delete_board(board_id));
  // Runs after the deletion is committed, so the selection is checked against the boards that
  // remain. The result is kept and inspected by hand, because an early return here would skip the
  // announcements below.
  auto repaired = co_await with.client_state->ensure_current_state();
  if (!repaired) {
    KLOG(error, log_target, "Failed to repair the desktop selection after deleting a board",
         {{"board_id", board_id}, {"error", repaired.error().to_string()}});
  }
  for (const auto& moved : deletion->relocated) {
    // Each await finishes before the next begins, which keeps the devices in the order of the
    // relocated list.
    co_await with.notifier.current_state_changed(moved.client_uuid);
  }
  // Started but not awaited, so it may reach the devices before or after the profile change
  // announced next.
  with.notifier.spawn_clients_changed();
  if (deletion->profile_id) co_await with.notifier.profile_changed(announced_id(*deletion->profile_id));
  // The flag is returned separately from the optional profile id, which only decides whether the
  // profile change is announced.
  co_return deletion->deleted;
}

}  // namespace korvel::application::services
