#include "application/services/board_service.hpp"

#include <utility>

#include "domain/ports/read_connections.hpp"
#include "support/try.hpp"

namespace korvel::application::services {

using boost::asio::awaitable;
using domain::Board;
using domain::DbConnection;
using domain::Item;
using domain::Result;

ItemStateDto ItemStateDto::from_item(const Item& item) {
  ItemStateDto dto{item.id, item.board_id, item.row, item.col, std::nullopt};
  if (item.state) dto.state = CurrentStateDto{item.state->id, item.state->title, item.state->icon, item.state->color};
  return dto;
}

BoardService::BoardService(std::shared_ptr<const domain::BoardRepository> boards,
                           std::shared_ptr<const domain::ItemRepository> items,
                           std::shared_ptr<domain::ReadConnections> reads)
    : boards_(std::move(boards)), items_(std::move(items)), reads_(std::move(reads)) {}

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

}  // namespace korvel::application::services
