#pragma once
// The changes of an item's current state that action runs make. Each is one write transaction on
// the writer connection and runs to its commit before returning, on the calling thread: SQLite work
// is short and runs inline on the press path, and the `_blocking` in the names says so at the call.
// Any failure rolls it back. Each gives the item as stored after the write (its id, board,
// cell and new state), or none when it left the item as it was.

#include <cstdint>
#include <optional>

#include "domain/entities/deck.hpp"
#include "domain/result.hpp"

namespace korvel::domain {

class ItemStateTransitions {
 public:
  virtual ~ItemStateTransitions() = default;

  // The state after the current one in id order, wrapping round; none when the item is missing, has
  // no current state id, or that id is not among its states.
  virtual Result<std::optional<Item>> advance_state_blocking(std::int32_t item_id) = 0;
  // A state other than the current one, drawn uniformly (every state when the current one is gone);
  // none as for advance_state_blocking, and when no other state is left.
  virtual Result<std::optional<Item>> random_state_blocking(std::int32_t item_id) = 0;
  // The item's own state with that id; none when the item has no such state.
  virtual Result<std::optional<Item>> set_state_blocking(std::int32_t item_id, std::int32_t state_id) = 0;
};

}  // namespace korvel::domain
