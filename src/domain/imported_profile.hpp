#pragma once
// What importing a profile archive produced.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel::domain {

struct ImportedProfile {
  // Routines that imported call-routine actions name but that do not exist here.
  std::vector<std::string> missing_routine_uuids{};
  // The imported profile's page with the lowest position; none when it has no page.
  std::optional<std::int32_t> home_board_id{};
  std::int32_t profile_id = 0;

  friend bool operator==(const ImportedProfile&, const ImportedProfile&) = default;
};

}  // namespace korvel::domain
