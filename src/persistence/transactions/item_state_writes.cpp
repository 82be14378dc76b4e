/*
 * Runs each item state change as a write transaction of its own and returns the changed item in
 * domain form. The three public methods differ only in the step they hand to `run_step`.
 */
#include "persistence/transactions/item_state_writes.hpp"

#include <utility>

namespace korvel::persistence::transactions {

using domain::Item;
using domain::Result;

namespace {

// Only id, board, position and state are filled in; the other fields keep their defaults, so the
// result is not a full item row.
std::optional<Item> stored_item(std::optional<ItemStateDto> change) {
  if (!change) return std::nullopt;
  Item item;
  item.id = change->id;
  item.board_id = change->board_id;
  item.row = change->row;
  item.col = change->col;
  item.state = std::move(change->state);
  return item;
}

// Runs one step as a write transaction and gives the item it changed.
template <class Step>
Result<std::optional<Item>> run_step(const DbWriter& writer, Step step) {
  // Three outcomes reach the caller: an error from the write, an empty optional when the step
  // reports no change, or the changed item.
  auto changed = writer.write(std::move(step));
  if (!changed) return std::unexpected(std::move(changed.error()));
  return stored_item(std::move(*changed));
}

}  // namespace

WriterItemStates::WriterItemStates(DbWriter writer, PickIndex pick)
    : writer_(std::move(writer)), steps_(std::move(pick)) {}

Result<std::optional<Item>> WriterItemStates::advance_state(std::int32_t item_id) {
  return run_step(writer_, [&](domain::DbConnection& db) { return steps_.advance_state_tx(db, item_id); });
}

Result<std::optional<Item>> WriterItemStates::random_state(std::int32_t item_id) {
  return run_step(writer_, [&](domain::DbConnection& db) { return steps_.random_state_tx(db, item_id); });
}

Result<std::optional<Item>> WriterItemStates::set_state(std::int32_t item_id, std::int32_t state_id) {
  return run_step(writer_, [&](domain::DbConnection& db) { return steps_.set_state_tx(db, item_id, state_id); });
}

}  // namespace korvel::persistence::transactions
