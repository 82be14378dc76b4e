/*
 * Offers candidate names to a callback until one is accepted, dropping a count the stem already
 * has so that counts do not pile up.
 */
#include "support/text/numbered_name.hpp"

#include <fmt/format.h>

namespace korvel::support::text {

std::string_view without_count(std::string_view stem) {
  if (!stem.ends_with(')')) return stem;
  const auto open = stem.rfind(" (");
  if (open == std::string_view::npos) return stem;
  // In "Deck (12)" `open` is 4 and the size 9, so 9 - 4 - 3 = 2 characters are taken from index 6.
  const std::string_view digits = stem.substr(open + 2, stem.size() - open - 3);
  if (digits.empty()) return stem;
  for (const char c : digits) {
    if (c < '0' || c > '9') return stem;
  }
  return stem.substr(0, open);
}

std::optional<std::string> first_free_name(std::string_view stem, std::string_view suffix,
                                           const std::function<bool(const std::string&)>& take, unsigned attempts) {
  if (attempts == 0) return std::nullopt;
  std::string name = fmt::format("{}{}", stem, suffix);
  if (take(name)) return name;
  const std::string_view base = without_count(stem);
  // Counting starts at 2 whatever the stem held: "Deck (5)" is tried as it stands, then "Deck
  // (2)".
  for (unsigned count = 2; count <= attempts; ++count) {
    name = fmt::format("{} ({}){}", base, count, suffix);
    if (take(name)) return name;
  }
  return std::nullopt;
}

}  // namespace korvel::support::text
