/*
 * Keeps a bounded stack of board ids for each client: a move pushes the board left behind, going
 * back takes the newest off. Results are returned as copies, so nothing refers into the map once
 * the mutex is released.
 */
#include "application/client_navigation/history.hpp"

#include <algorithm>

namespace korvel::application::client_navigation {

void NavigationHistory::record(std::string_view client_uuid, std::uint32_t from, std::uint32_t to,
                               bool select_board, bool target_is_page) {
  if (from == to) return;
  const std::lock_guard lock(mutex_);
  auto it = lists_.find(client_uuid);
  if (it == lists_.end()) it = lists_.emplace(std::string(client_uuid), std::vector<std::uint32_t>{}).first;
  auto& boards = it->second;
  if (select_board && target_is_page) {
    boards.clear();
    return;
  }
  // With the list [1, 2], a move from 3 to 2 leaves [1]; pushing 3 instead would make going back
  // bounce between the two boards.
  if (!boards.empty() && boards.back() == to) {
    boards.pop_back();
    return;
  }
  // Dropping the oldest entry first keeps a full list at its limit after the push.
  if (boards.size() >= max_entries) boards.erase(boards.begin());
  boards.push_back(from);
}

std::optional<std::uint32_t> NavigationHistory::pop(std::string_view client_uuid) {
  const std::lock_guard lock(mutex_);
  const auto it = lists_.find(client_uuid);
  if (it == lists_.end() || it->second.empty()) return std::nullopt;
  const std::uint32_t board = it->second.back();
  it->second.pop_back();
  return board;
}

std::optional<std::uint32_t> NavigationHistory::peek(std::string_view client_uuid) const {
  const std::lock_guard lock(mutex_);
  const auto it = lists_.find(client_uuid);
  if (it == lists_.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

void NavigationHistory::forget_client(std::string_view client_uuid) {
  const std::lock_guard lock(mutex_);
  if (const auto it = lists_.find(client_uuid); it != lists_.end()) lists_.erase(it);
}

void NavigationHistory::forget_board(std::uint32_t board_id) {
  const std::lock_guard lock(mutex_);
  for (auto& [client, boards] : lists_) {
    std::erase(boards, board_id);
    // Removing 2 from [1, 2, 1] gives [1, 1], which becomes [1]; otherwise one step back would
    // seem to do nothing.
    boards.erase(std::unique(boards.begin(), boards.end()), boards.end());
  }
}

std::optional<std::vector<std::uint32_t>> NavigationHistory::boards_of(std::string_view client_uuid) const {
  const std::lock_guard lock(mutex_);
  const auto it = lists_.find(client_uuid);
  // A client whose list was emptied still gets an empty vector, not none.
  if (it == lists_.end()) return std::nullopt;
  return it->second;
}

}  // namespace korvel::application::client_navigation
