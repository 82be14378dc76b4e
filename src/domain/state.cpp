/*
 * Builds a snapshot by moving the texts out of a by-value State, leaving a caller's lvalue intact.
 */
#include "domain/state.hpp"

#include <utility>

namespace korvel::domain {

StateSnapshot StateSnapshot::from_state(State state) {
  return StateSnapshot{
      .id = state.id,
      .uuid = std::move(state.uuid),
      .title = std::move(state.title),
      .icon = std::move(state.icon),
      .color = std::move(state.color),
  };
}

}  // namespace korvel::domain
