#pragma once
// Decisions the write transactions take from rows they have just read, before they write. None of
// them touches the database.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "domain/entities/deck.hpp"
#include "domain/result.hpp"
#include "domain/state.hpp"

namespace korvel::persistence::transactions {

// "Board " and one more than the largest N among the names "Board N" (N an unsigned 32-bit decimal,
// optional leading "+"), or "Board 1". After 4294967295 comes 4294967296: the count never wraps.
std::string default_board_name(std::span<const domain::Board> boards);

// One more than the highest page position among the boards, 0 when none is a page; PagerFull once the
// profile has 9 pages. A highest position that has no successor in 32 bits fails as Infrastructure
// instead of wrapping to a negative position.
domain::Result<std::int32_t> next_page_position(std::span<const domain::Board> boards);

// The state whose id is `previous`, else the first; none for an empty list.
const domain::State* pick_current_state(std::span<const domain::State> states, std::optional<std::int32_t> previous);

}  // namespace korvel::persistence::transactions
