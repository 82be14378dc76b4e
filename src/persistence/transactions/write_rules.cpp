/*
 * Works out default names, page positions and the current state purely from the rows passed in.
 * The two board functions each scan the whole list for a maximum, so the order of the boards does
 * not matter and gaps are not filled. For the state choice order does matter, because the first
 * entry is the fallback.
 */
#include "persistence/transactions/write_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string_view>

namespace korvel::persistence::transactions {

namespace {

constexpr std::string_view board_prefix = "Board ";

// "Board 7", "Board +7" and "Board 007" all give 7; "Board ", "Board +" and "Board 7a" give none.
std::optional<std::uint64_t> board_number(std::string_view name) {
  if (name.size() <= board_prefix.size() || !name.starts_with(board_prefix)) {
    return std::nullopt;
  }
  std::string_view rest = name.substr(board_prefix.size());
  if (rest.front() == '+') {
    rest.remove_prefix(1);
  }
  if (rest.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the value within 32 bits before the next multiplication, so
    // even a very long number cannot overflow the 64-bit total.
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      return std::nullopt;
    }
  }
  return value;
}

}  // namespace

std::string default_board_name(std::span<const domain::Board> boards) {
  std::uint64_t largest = 0;
  for (const auto& board : boards) {
    if (board.name) {
      largest = std::max(largest, board_number(*board.name).value_or(0));
    }
  }
  return fmt::format("{}{}", board_prefix, largest + 1);
}

domain::Result<std::int32_t> next_page_position(std::span<const domain::Board> boards) {
  std::size_t pages = 0;
  std::optional<std::int32_t> highest;
  for (const auto& board : boards) {
    if (board.page) {
      ++pages;
      // Seeding with the first page's own position instead of 0 keeps negative positions right: a
      // lone page at -3 leads to -2.
      highest = std::max(highest.value_or(board.page->position), board.page->position);
    }
  }
  if (pages >= domain::pager_capacity) {
    return std::unexpected(domain::DomainError::pager_full());
  }
  if (!highest) {
    return 0;
  }
  if (*highest == std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(
        domain::DomainError::infrastructure(fmt::format("page position {} has no next position", *highest)));
  }
  return *highest + 1;
}

// The result points into the caller's list and is valid only as long as that storage is.
const domain::State* pick_current_state(std::span<const domain::State> states, std::optional<std::int32_t> previous) {
  if (states.empty()) {
    return nullptr;
  }
  if (previous) {
    auto found = std::find_if(states.begin(), states.end(), [&](const domain::State& s) { return s.id == *previous; });
    if (found != states.end()) {
      return &*found;
    }
  }
  return &states.front();
}

}  // namespace korvel::persistence::transactions
