#pragma once
// Per client device, the boards it came from, so that going back can return it to the board it
// showed before. Kept in memory only: it starts empty with the program and is lost at exit.
//
// Clients are keyed by uuid (compared byte for byte). Each list is oldest first, newest last, and
// holds at most `max_entries` board ids. Every operation holds the lock for one map operation only
// and waits on nothing while holding it, so it may be called under any other lock.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvel::application::client_navigation {

class NavigationHistory {
 public:
  static constexpr std::size_t max_entries = 20;

  NavigationHistory() = default;
  NavigationHistory(const NavigationHistory&) = delete;
  NavigationHistory& operator=(const NavigationHistory&) = delete;

  // A client moved from board `from` to board `to`. Choosing a page in the desktop window starts
  // the history afresh; opening the board one just came from counts as going back.
  void record(std::string_view client_uuid, std::uint32_t from, std::uint32_t to, bool select_board,
              bool target_is_page);
  // Removes and returns the board that going back returns to.
  std::optional<std::uint32_t> pop(std::string_view client_uuid);
  // The board that going back would return to, left in place.
  std::optional<std::uint32_t> peek(std::string_view client_uuid) const;
  void forget_client(std::string_view client_uuid);
  // Removes a deleted board from every list, then collapses repeats that its removal brought
  // together.
  void forget_board(std::uint32_t board_id);

  // A copy of the client's list, oldest first; none when the client has no entry.
  std::optional<std::vector<std::uint32_t>> boards_of(std::string_view client_uuid) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::vector<std::uint32_t>, Hash, std::equal_to<>> lists_;
};

}  // namespace korvel::application::client_navigation
