#pragma once
// Picking a profile's Home page from its boards.

#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <ranges>
#include <vector>

#include "domain/entities/deck.hpp"

namespace korvel::domain {

// Of a list of boards, the one pinned to the pager with the lowest position; the earliest in the list
// when several share it; the end of the range when no board is pinned. `page_position` gives a
// board's optional position.
template <std::ranges::forward_range R, class Proj>
  requires std::ranges::common_range<R>
std::ranges::borrowed_iterator_t<R> first_page(R&& boards, Proj page_position) {
  auto best = std::ranges::end(boards);
  std::optional<std::int32_t> best_position;
  for (auto it = std::ranges::begin(boards); it != std::ranges::end(boards); ++it) {
    const std::optional<std::int32_t> position = std::invoke(page_position, *it);
    if (position && (!best_position || *position < *best_position)) {
      best = it;
      best_position = position;
    }
  }
  return best;
}

// The profile's Home page among its boards: first_page over the boards' pages; null when none of
// them is a page.
inline const Board* home_page(const std::vector<Board>& boards) {
  auto page = first_page(boards, [](const Board& board) {
    return board.page ? std::optional<std::int32_t>(board.page->position) : std::nullopt;
  });
  return page == boards.end() ? nullptr : &*page;
}

}  // namespace korvel::domain
