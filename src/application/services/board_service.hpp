#pragma once
// The board reads: a profile's boards, and one board with the state each of its items shows now.
// Each read takes one pooled connection; a missing board is an absent result, not an error. Callers
// hold the service's asynchronous mutex for a whole operation.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domain/entities/deck.hpp"
#include "domain/ports/read_connections.hpp"
#include "domain/ports/repositories/deck_repository.hpp"
#include "domain/ports/repositories/item_repository.hpp"
#include "domain/result.hpp"
#include "domain/state.hpp"

namespace korvel::application::services {

// What an item shows: its current state without the state's uuid.
struct CurrentStateDto {
  std::optional<std::int32_t> id{};
  std::optional<domain::TitleState> title{};
  std::optional<domain::IconState> icon{};
  std::optional<domain::ColorState> color{};

  friend bool operator==(const CurrentStateDto&, const CurrentStateDto&) = default;
};

// An item at its place with the state it shows; no state for an item that has none.
struct ItemStateDto {
  std::int32_t id = 0;
  std::int32_t board_id = 0;
  std::int32_t row = 0;
  std::int32_t col = 0;
  std::optional<CurrentStateDto> state{};

  static ItemStateDto from_item(const domain::Item& item);

  friend bool operator==(const ItemStateDto&, const ItemStateDto&) = default;
};

struct BoardDto {
  std::int32_t id = 0;
  std::string uuid{};
  std::optional<std::string> name{};
  std::optional<std::string> icon{};
  std::optional<domain::Page> page{};
  bool auto_return = false;

  friend bool operator==(const BoardDto&, const BoardDto&) = default;
};

struct BoardStateDto {
  std::int32_t board_id = 0;
  std::string uuid{};
  std::optional<std::string> name{};
  std::optional<std::string> icon{};
  std::optional<domain::Page> page{};
  bool auto_return = false;
  std::vector<ItemStateDto> items{};

  friend bool operator==(const BoardStateDto&, const BoardStateDto&) = default;
};

class BoardService {
 public:
  BoardService(std::shared_ptr<const domain::BoardRepository> boards,
               std::shared_ptr<const domain::ItemRepository> items, std::shared_ptr<domain::ReadConnections> reads);
  BoardService(const BoardService&) = delete;
  BoardService& operator=(const BoardService&) = delete;

  // In ascending board id; empty for a profile without boards.
  boost::asio::awaitable<domain::Result<std::vector<BoardDto>>> get_boards(std::uint32_t profile_id);
  // The items in the repository's order; none when no board has the id.
  boost::asio::awaitable<domain::Result<std::optional<BoardStateDto>>> get_board_state(std::uint32_t board_id);

 private:
  std::shared_ptr<const domain::BoardRepository> boards_;
  std::shared_ptr<const domain::ItemRepository> items_;
  std::shared_ptr<domain::ReadConnections> reads_;
};

}  // namespace korvel::application::services
