// The board and page commands. Each takes the board service under its mutex, runs the operation
// with its announcements, lets the mutex go and answers the envelope.

#include <cstdint>
#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "desktop/frontend/commands/arguments.hpp"
#include "desktop/frontend/commands/dispatch.hpp"
#include "desktop/frontend/commands/envelope.hpp"
#include "desktop/frontend/commands/result_records.hpp"
#include "desktop/frontend/commands/system.hpp"

namespace korvel::desktop::frontend::commands {

namespace board_handlers {

using app_services::AppServices;
using boost::asio::awaitable;
namespace svc = application::services;

// The whole record sits under the single key "board". Without it the call is rejected with
// "invalid args `board` for command `create_board`: command create_board missing required key
// board".
struct CreateBoardArguments {
  CreateBoardDto board;
  static constexpr auto arguments() { return std::make_tuple(argument("board", &CreateBoardArguments::board)); }
};

struct UpdateBoardArguments {
  UpdateBoardDto board;
  static constexpr auto arguments() { return std::make_tuple(argument("board", &UpdateBoardArguments::board)); }
};

// The index is unsigned, so a negative position is refused while the arguments are read; whether
// it lies within the board's pages is left to the service.
struct MovePageArguments {
  std::int32_t board_id = 0;
  std::uint32_t index = 0;
  static constexpr auto arguments() {
    return std::make_tuple(argument("boardId", &MovePageArguments::board_id),
                           argument("index", &MovePageArguments::index));
  }
};

// Not a coroutine itself: it returns the awaitable of under_lock. The lambda captures args by
// value because the parameters are gone by the time it runs; a reference would dangle. The
// handlers below that use under_lock follow the same pattern.
awaitable<Answer> get_boards(CallPtr call, ProfileIdArgument args) {
  return under_lock(call, &AppServices::board_service,
                    [args](svc::BoardService& s) { return s.get_boards(as_id(args.profile_id)); });
}

awaitable<Answer> get_board_state(CallPtr call, BoardIdArgument args) {
  return under_lock(call, &AppServices::board_service,
                    [args](svc::BoardService& s) { return s.get_board_state(as_id(args.board_id)); });
}

// The command answers the new board's id alone.
awaitable<Answer> create_board(CallPtr call, CreateBoardArguments args) {
  // Filled by position, so the order must match the service's record. The name is moved, as args
  // is not needed afterwards.
  svc::CreateBoardDto board{args.board.profile_id, std::move(args.board.name), args.board.pinned,
                            args.board.auto_return};
  // Takes the lock by hand instead of through under_lock, since the result is turned into an id
  // before it is answered. Declared before the guard, services is destroyed after it, so the mutex
  // is still reachable when the guard lets go.
  auto services = services_of(*call);
  auto boards = co_await services->board_service.lock();
  auto created = co_await boards->create_board(std::move(board));
  co_return respond(mapped(std::move(created), [](domain::Board b) { return b.id; }));
}

// The arguments are moved into the lambda, which is not mutable, so the name is copied from there
// into the service's record.
awaitable<Answer> update_board(CallPtr call, UpdateBoardArguments args) {
  return under_lock(call, &AppServices::board_service, [args = std::move(args)](svc::BoardService& s) {
    return s.update_board(svc::UpdateBoardDto{args.board.board_id, args.board.name, args.board.auto_return});
  });
}

awaitable<Answer> pin_board(CallPtr call, BoardIdArgument args) {
  return under_lock(call, &AppServices::board_service,
                    [args](svc::BoardService& s) { return s.pin_board(args.board_id); });
}

awaitable<Answer> unpin_board(CallPtr call, BoardIdArgument args) {
  return under_lock(call, &AppServices::board_service,
                    [args](svc::BoardService& s) { return s.unpin_board(args.board_id); });
}

awaitable<Answer> move_page(CallPtr call, MovePageArguments args) {
  return under_lock(call, &AppServices::board_service,
                    [args](svc::BoardService& s) { return s.move_page(args.board_id, args.index); });
}

// What the window's question before a deletion says: how many items elsewhere would open nothing.
awaitable<Answer> count_board_openers(CallPtr call, BoardIdArgument args) {
  return under_lock(call, &AppServices::board_service,
                    [args](svc::BoardService& s) { return s.count_items_opening(args.board_id); });
}

// Does not itself ask how many items open the board. The count is a separate call with its own
// lock, so the number may have changed by the time the deletion runs.
awaitable<Answer> delete_board(CallPtr call, BoardIdArgument args) {
  return under_lock(call, &AppServices::board_service,
                    [args](svc::BoardService& s) { return s.delete_board(args.board_id); });
}

}  // namespace board_handlers

// A handler without a row here cannot be called by the page. The names are the page's side of the
// contract and must match what it sends.
std::vector<CommandRow> board_commands() {
  using namespace board_handlers;
  return {
      CommandRow("get_boards", handler<get_boards>),
      CommandRow("get_board_state", handler<get_board_state>),
      CommandRow("create_board", handler<create_board>),
      CommandRow("update_board", handler<update_board>),
      CommandRow("pin_board", handler<pin_board>),
      CommandRow("unpin_board", handler<unpin_board>),
      CommandRow("move_page", handler<move_page>),
      CommandRow("count_board_openers", handler<count_board_openers>),
      CommandRow("delete_board", handler<delete_board>),
  };
}

}  // namespace korvel::desktop::frontend::commands
