#pragma once
// The item writes of the deck editor. Each call is one transaction on the writer connection, run to
// its commit before returning; every failure rolls the whole transaction back, files imported for its
// icons aside.

#include <cstdint>
#include <optional>

#include "domain/entities/deck.hpp"
#include "domain/item_input.hpp"
#include "domain/ports/save_check.hpp"
#include "domain/result.hpp"

namespace korvel::domain {

struct Cell {
  std::int32_t row = 0;
  std::int32_t col = 0;
};

// What stands in each cell after a swap.
struct SwappedItems {
  std::optional<Item> in_second{};
  std::optional<Item> in_first{};
};

class ItemWrites {
 public:
  virtual ~ItemWrites() = default;

  // Writes the whole item over what is stored, then runs `check`; the item with its current state,
  // none when it ends without states.
  virtual Result<std::optional<Item>> set_item(ItemInput item, const SaveCheck& check) = 0;
  // Clears the target cell, then saves the copy (which carries no ids) there.
  virtual Result<std::optional<Item>> copy_item(ItemInput copy) = 0;
  virtual Result<SwappedItems> swap_items(std::int32_t board_id, Cell first, Cell second) = 0;
  // Whether an item stood in the cell.
  virtual Result<bool> delete_item_by_position(std::int32_t board_id, std::int32_t row, std::int32_t col) = 0;
};

}  // namespace korvel::domain
