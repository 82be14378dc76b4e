#pragma once
// The boards and pages of a profile: the reads (a profile's boards, and one board with the state each
// of its items shows now; each takes one pooled connection, a missing board is an absent result, not
// an error) and the edits, each one transaction followed by its announcements. Callers hold the
// service's asynchronous mutex for a whole operation; an announcement never fails it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "application/notifier.hpp"
#include "application/records/deck_records.hpp"
#include "application/services/client_state_port.hpp"
#include "domain/entities/deck.hpp"
#include "domain/ports/board_writes.hpp"
#include "domain/ports/usage_port.hpp"
#include "domain/ports/read_connections.hpp"
#include "domain/ports/repositories/deck_repository.hpp"
#include "domain/ports/repositories/item_repository.hpp"
#include "domain/result.hpp"
#include "domain/state.hpp"

namespace korvel::application::services {

// The board records the devices are sent too.
using records::BoardStateDto;
using records::CurrentStateDto;
using records::ItemStateDto;

struct BoardDto {
  std::int32_t id = 0;
  std::string uuid{};
  std::optional<std::string> name{};
  std::optional<std::string> icon{};
  std::optional<domain::Page> page{};
  bool auto_return = false;

  friend bool operator==(const BoardDto&, const BoardDto&) = default;
};

struct CreateBoardDto {
  std::int32_t profile_id = 0;
  std::optional<std::string> name{};
  bool pinned = false;
  bool auto_return = false;
};

struct UpdateBoardDto {
  std::int32_t board_id = 0;
  std::optional<std::string> name{};
  bool auto_return = false;
};

// What the edits need besides the reads.
struct BoardEditing {
  std::shared_ptr<domain::BoardWrites> writes;
  // The desktop window's selection, repaired after a board is deleted.
  std::shared_ptr<ClientStatePort> client_state;
  std::shared_ptr<domain::UsagePort> usage;
  Notifier notifier;
};

class BoardService {
 public:
  BoardService(std::shared_ptr<const domain::BoardRepository> boards,
               std::shared_ptr<const domain::ItemRepository> items,
               std::shared_ptr<const domain::ProfileRepository> profiles,
               std::shared_ptr<domain::ReadConnections> reads,
               std::optional<BoardEditing> editing = std::nullopt);
  BoardService(const BoardService&) = delete;
  BoardService& operator=(const BoardService&) = delete;

  // In ascending board id; empty for a profile without boards.
  boost::asio::awaitable<domain::Result<std::vector<BoardDto>>> get_boards(std::uint32_t profile_id);
  // The items in the repository's order; none when no board has the id.
  boost::asio::awaitable<domain::Result<std::optional<BoardStateDto>>> get_board_state(std::uint32_t board_id);

  // How many items of the other boards, in every profile, have an open-board action that opens this
  // one (enabled or not, at any depth of their triggers' and events' lists): the items its deletion
  // leaves opening nothing. None for a board that does not exist.
  boost::asio::awaitable<domain::Result<std::uint32_t>> count_items_opening(std::int32_t board_id);

  // The name is stored as sent. Records "board_created", then announces the profile change.
  boost::asio::awaitable<domain::Result<domain::Board>> create_board(CreateBoardDto board);
  // The name is trimmed of white space; empty after trimming clears it.
  boost::asio::awaitable<domain::Result<void>> update_board(UpdateBoardDto board);
  // Announce the profile change also when nothing changed.
  boost::asio::awaitable<domain::Result<void>> pin_board(std::int32_t board_id);
  boost::asio::awaitable<domain::Result<void>> unpin_board(std::int32_t board_id);
  // Writes and announces only when the page changes place.
  boost::asio::awaitable<domain::Result<void>> move_page(std::int32_t board_id, std::uint32_t index);
  // Whether a board row was deleted. After the commit: the desktop selection is repaired, each moved
  // device is told its new board in order, the client list change is started, and the profile change
  // is announced when the board existed. A failed repair is logged and the rest still follows: the
  // deletion is committed, so the devices must learn of it.
  boost::asio::awaitable<domain::Result<bool>> delete_board(std::int32_t board_id);

 private:
  const BoardEditing& editing() const;

  std::shared_ptr<const domain::BoardRepository> boards_;
  std::shared_ptr<const domain::ItemRepository> items_;
  std::shared_ptr<const domain::ProfileRepository> profiles_;
  std::shared_ptr<domain::ReadConnections> reads_;
  std::optional<BoardEditing> editing_;
};

}  // namespace korvel::application::services
