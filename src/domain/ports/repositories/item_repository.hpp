#pragma once
// Items and their triggers. `find_details` and `find_details_at` read a whole item: its states, its
// triggers and item-bound events, each with its action tree.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "domain/entities/deck.hpp"
#include "domain/ports/repositories/connection.hpp"
#include "domain/result.hpp"
#include "domain/state.hpp"

namespace korvel::domain {

struct NewItem {
  std::int32_t board_id = 0;
  std::int32_t row = 0;
  std::int32_t col = 0;
  std::optional<StateSnapshot> state{};
};

class ItemRepository {
 public:
  virtual ~ItemRepository() = default;

  virtual Result<std::optional<Item>> find(DbConnection& db, std::int32_t id) const = 0;
  virtual Result<std::optional<Item>> find_at(DbConnection& db, std::int32_t board_id, std::int32_t row,
                                              std::int32_t col) const = 0;
  virtual Result<std::optional<Item>> find_details(DbConnection& db, std::int32_t id) const = 0;
  virtual Result<std::optional<Item>> find_details_at(DbConnection& db, std::int32_t board_id, std::int32_t row,
                                                      std::int32_t col) const = 0;
  // `item` as `find` or `list_by_board` read it, with its states, triggers and item-bound events
  // added: a listed board's items are then read and decoded once.
  virtual Result<Item> load_details(DbConnection& db, Item item) const = 0;
  // A taken cell fails as Infrastructure (the cell is unique).
  virtual Result<Item> insert(DbConnection& db, NewItem item) const = 0;
  // ItemNotFound when no item has the id.
  virtual Result<Item> update(DbConnection& db, std::int32_t id, std::int32_t board_id, std::int32_t row,
                              std::int32_t col, std::optional<StateSnapshot> state) const = 0;
  virtual Result<Item> set_state(DbConnection& db, std::int32_t id, std::optional<StateSnapshot> state) const = 0;
  // Whether an item was there; its states, triggers and item-bound events go with it.
  virtual Result<bool> delete_at(DbConnection& db, std::int32_t board_id, std::int32_t row, std::int32_t col) const = 0;
  virtual Result<std::vector<Item>> list_by_board(DbConnection& db, std::int32_t board_id) const = 0;
  // Every item of the profile's boards with its details, as `load_details` completes them: boards
  // by ascending id, each board's items in `list_by_board` order. A few statements for the whole
  // profile, so a large deck is not read item by item.
  virtual Result<std::vector<Item>> list_details_by_profile(DbConnection& db, std::int32_t profile_id) const = 0;
  // Up to `limit` ids of the board's items, in no set order.
  virtual Result<std::vector<std::int32_t>> list_ids_by_board(DbConnection& db, std::int32_t board_id,
                                                              std::int64_t limit) const = 0;
  // Their states, triggers and item-bound events go with them; their action lists stay.
  virtual Result<std::uint64_t> delete_many(DbConnection& db, std::span<const std::int32_t> ids) const = 0;
};

// Triggers come back with empty `actions`. A stored kind that names no trigger kind is left out of
// every read (and logged), so a damaged row never fires as something it is not.
class TriggerRepository {
 public:
  virtual ~TriggerRepository() = default;

  // Ascending id.
  virtual Result<std::vector<Trigger>> list_by_item(DbConnection& db, std::int32_t item_id) const = 0;
  virtual Result<Trigger> insert(DbConnection& db, std::int32_t item_id, std::int32_t action_list_id,
                                 TriggerType kind) const = 0;
  // A missing id fails as Infrastructure ("Record not found").
  virtual Result<Trigger> set_type(DbConnection& db, std::int32_t id, TriggerType kind) const = 0;
  virtual Result<std::uint64_t> delete_many(DbConnection& db, std::span<const std::int32_t> ids) const = 0;
  virtual Result<std::uint64_t> delete_by_item(DbConnection& db, std::int32_t item_id) const = 0;
  virtual Result<std::optional<Trigger>> find_by_action_list(DbConnection& db, std::int32_t action_list_id) const = 0;
  // The action lists of every trigger row of the item in ascending trigger id, a row of unknown kind
  // included: deleting the item must take them all.
  virtual Result<std::vector<std::int32_t>> list_action_lists_by_item(DbConnection& db,
                                                                      std::int32_t item_id) const = 0;
  // The same for every item of the board, in one look-up.
  virtual Result<std::vector<std::int32_t>> list_action_lists_by_board(DbConnection& db,
                                                                       std::int32_t board_id) const = 0;
  // The same for every item named, in one look-up.
  virtual Result<std::vector<std::int32_t>> list_action_lists_by_items(DbConnection& db,
                                                                       std::span<const std::int32_t> item_ids) const = 0;
};

}  // namespace korvel::domain
