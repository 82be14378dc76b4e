#pragma once
// The rows that the steps changing an item's current state read and write, with only the columns
// those steps need: the item's cell and the id in its state document, the item's state ids, the
// snapshot of one of its states, and the item's state column.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/result.hpp"
#include "domain/state.hpp"
#include "persistence/sqlite/connection.hpp"

namespace korvel::persistence {

struct ItemCell {
  std::int32_t id = 0;
  std::int32_t board_id = 0;
  std::int32_t row = 0;
  std::int32_t col = 0;
  // The id in the item's state document, as decoding the document would give it.
  std::optional<std::int32_t> state_id{};

  friend bool operator==(const ItemCell&, const ItemCell&) = default;
};

domain::Result<std::optional<ItemCell>> find_item_cell(sqlite::Connection& db, std::int32_t item_id);

// Ascending.
domain::Result<std::vector<std::int32_t>> list_item_state_ids(sqlite::Connection& db, std::int32_t item_id);

// The snapshot of the item's state of that id, as the state repository's `find_in_item` reads the
// state; none when the item has no such state.
domain::Result<std::optional<domain::StateSnapshot>> find_state_snapshot(sqlite::Connection& db,
                                                                         std::int32_t item_id,
                                                                         std::int32_t state_id);

// The snapshot of the item's state that follows `current` in id order, the first after the last;
// none when the item has no state `current`.
domain::Result<std::optional<domain::StateSnapshot>> find_next_state_snapshot(sqlite::Connection& db,
                                                                              std::int32_t item_id,
                                                                              std::int32_t current);

// Writes the document (NULL when none) into the item's state column; ItemNotFound without the item.
domain::Result<void> write_item_state(sqlite::Connection& db, std::int32_t item_id,
                                      std::optional<std::string> document);

}  // namespace korvel::persistence
