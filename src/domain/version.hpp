#pragma once
// Version texts of packages and of the program: major.minor.patch, optionally followed by a
// pre-release part after "-" and a build part after "+"; the build part never counts.

#include <compare>
#include <string_view>

namespace korvel::domain {

bool is_valid_version(std::string_view text);

// Orders two version texts. Every invalid text sorts before every valid version; two invalid texts
// compare as byte strings.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

}  // namespace korvel::domain
