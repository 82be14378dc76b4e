/*
 * Declares the SQLite implementations of the domain's item and trigger repositories. Neither class
 * has data members: each call works on the connection it is given, so the caller controls which
 * calls share a transaction. Items can be read in a light form with their own columns only, or in
 * a detailed form that also carries states, triggers, events and action trees. Triggers can also
 * be reduced to the ids of the action lists they point to.
 */
#pragma once
// The SQLite side of the item and trigger repositories.

#include "domain/ports/repositories/item_repository.hpp"

namespace korvel::persistence {

// The detail reads issue several statements for one result, so run them inside a read transaction
// when other connections may write in the meantime.
class SqliteItemRepository final : public domain::ItemRepository {
 public:
  domain::Result<std::optional<domain::Item>> find(domain::DbConnection& db, std::int32_t id) const override;
  // Addresses an item by its cell. Board, row and column are all plain integers, so a swapped
  // order compiles and simply looks at another cell.
  domain::Result<std::optional<domain::Item>> find_at(domain::DbConnection& db, std::int32_t board_id, std::int32_t row,
                                                      std::int32_t col) const override;
  domain::Result<std::optional<domain::Item>> find_details(domain::DbConnection& db, std::int32_t id) const override;
  domain::Result<std::optional<domain::Item>> find_details_at(domain::DbConnection& db, std::int32_t board_id,
                                                              std::int32_t row, std::int32_t col) const override;
  // Takes the item by value and returns the completed copy; move the argument in if the original
  // is no longer needed.
  domain::Result<domain::Item> load_details(domain::DbConnection& db, domain::Item item) const override;
  domain::Result<domain::Item> insert(domain::DbConnection& db, domain::NewItem item) const override;
  // Writes every column, so a caller that wants to keep the present state must pass it in again.
  // An unknown id gives item_not_found.
  domain::Result<domain::Item> update(domain::DbConnection& db, std::int32_t id, std::int32_t board_id,
                                      std::int32_t row, std::int32_t col,
                                      std::optional<domain::StateSnapshot> state) const override;
  // Leaves board and position untouched and returns them from the stored row; an unknown id gives
  // item_not_found.
  domain::Result<domain::Item> set_state(domain::DbConnection& db, std::int32_t id,
                                         std::optional<domain::StateSnapshot> state) const override;
  domain::Result<bool> delete_at(domain::DbConnection& db, std::int32_t board_id, std::int32_t row,
                                 std::int32_t col) const override;
  domain::Result<std::vector<domain::Item>> list_by_board(domain::DbConnection& db,
                                                          std::int32_t board_id) const override;
  // Meant for loading many items at once, as it avoids a round of detail queries for each item.
  domain::Result<std::vector<domain::Item>> list_details_by_profile(domain::DbConnection& db,
                                                                    std::int32_t profile_id) const override;
  domain::Result<std::vector<std::int32_t>> list_ids_by_board(domain::DbConnection& db, std::int32_t board_id,
                                                              std::int64_t limit) const override;
  domain::Result<std::uint64_t> delete_many(domain::DbConnection& db, std::span<const std::int32_t> ids) const override;
};

// Triggers returned from here have no action tree attached; an empty actions list says nothing
// about what the action list contains.
class SqliteTriggerRepository final : public domain::TriggerRepository {
 public:
  domain::Result<std::vector<domain::Trigger>> list_by_item(domain::DbConnection& db,
                                                            std::int32_t item_id) const override;
  domain::Result<domain::Trigger> insert(domain::DbConnection& db, std::int32_t item_id, std::int32_t action_list_id,
                                         domain::TriggerType kind) const override;
  domain::Result<domain::Trigger> set_type(domain::DbConnection& db, std::int32_t id,
                                           domain::TriggerType kind) const override;
  domain::Result<std::uint64_t> delete_many(domain::DbConnection& db, std::span<const std::int32_t> ids) const override;
  domain::Result<std::uint64_t> delete_by_item(domain::DbConnection& db, std::int32_t item_id) const override;
  // An empty optional means that no row was found or that its kind is not known.
  domain::Result<std::optional<domain::Trigger>> find_by_action_list(domain::DbConnection& db,
                                                                     std::int32_t action_list_id) const override;
  domain::Result<std::vector<std::int32_t>> list_action_lists_by_board(domain::DbConnection& db,
                                                                       std::int32_t board_id) const override;
  // The span only borrows the ids, so they must outlive the call. The result does not say which
  // item a list came from.
  domain::Result<std::vector<std::int32_t>> list_action_lists_by_items(
      domain::DbConnection& db, std::span<const std::int32_t> item_ids) const override;
  domain::Result<std::vector<std::int32_t>> list_action_lists_by_item(domain::DbConnection& db,
                                                                      std::int32_t item_id) const override;
};

}  // namespace korvel::persistence
