#pragma once
// What importing a profile archive produced.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel::domain {

// An imported item, told apart as the user sees it: its board's name, its cell, its first title.
struct ImportedItemPlace {
  std::int32_t item_id = 0;
  std::optional<std::string> board_name{};
  std::int32_t row = 0;
  std::int32_t col = 0;
  std::optional<std::string> title{};

  friend bool operator==(const ImportedItemPlace&, const ImportedItemPlace&) = default;
};

struct ImportedProfile {
  // Routines that imported call-routine actions name but that do not exist here.
  std::vector<std::string> missing_routine_uuids{};
  // The imported profile's page with the lowest position; none when it has no page.
  std::optional<std::int32_t> home_board_id{};
  std::int32_t profile_id = 0;
  // Variables that imported actions set or read but that do not exist here, and the items whose
  // actions use them, in archive order.
  std::vector<std::string> missing_variable_uuids{};
  std::vector<ImportedItemPlace> items_missing_variables{};

  friend bool operator==(const ImportedProfile&, const ImportedProfile&) = default;
};

}  // namespace korvel::domain
