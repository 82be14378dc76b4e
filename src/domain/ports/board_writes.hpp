#pragma once
// The board, page and profile-settings writes of the deck editor. Each call is one transaction on the
// writer connection, run to its commit before returning; every failure rolls the whole transaction
// back. The pager's rules (at most 9 pages, at least one, auto-return only off the pager) are kept
// inside the transactions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/entities/deck.hpp"
#include "domain/navigation.hpp"
#include "domain/result.hpp"

namespace korvel::domain {

// What deleting a board did: its profile when it existed, whether a row went, and the devices moved
// off it in the order they were found.
struct BoardDeletion {
  std::optional<std::int32_t> profile_id{};
  bool deleted = false;
  std::vector<NavigationOutcome> relocated{};
};

// Whether a page changed place, and the board's profile.
struct PageMove {
  bool moved = false;
  std::int32_t profile_id = 0;
};

class BoardWrites {
 public:
  virtual ~BoardWrites() = default;

  // `name` is stored as given; none gives a plain board the next default name and a page no name.
  virtual Result<Board> create_board(std::int32_t profile_id, std::optional<std::string> name, bool pinned,
                                     bool auto_return) = 0;
  // These give the board's profile id.
  virtual Result<std::int32_t> update_board(std::int32_t board_id, std::optional<std::string> name,
                                            bool auto_return) = 0;
  virtual Result<std::int32_t> pin_board(std::int32_t board_id) = 0;
  virtual Result<std::int32_t> unpin_board(std::int32_t board_id) = 0;
  virtual Result<PageMove> move_page(std::int32_t board_id, std::uint32_t index) = 0;
  // A missing board is no error; the devices' histories change only once the deletion committed.
  virtual Result<BoardDeletion> delete_board(std::int32_t board_id) = 0;
};

class ProfileSettingsWrites {
 public:
  virtual ~ProfileSettingsWrites() = default;

  // An absent value keeps the stored one (NULL in a new row). A missing profile is ProfileNotFound,
  // any other failure passes on as it is.
  virtual Result<void> set_layout(Layout layout) = 0;
  virtual Result<void> set_style(Style style) = 0;
};

}  // namespace korvel::domain
