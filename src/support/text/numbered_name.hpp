#pragma once
// Names made distinct the way file managers make them: "Deck", then "Deck (2)", "Deck (3)", ...; a
// name that already ends in " (N)" is counted on from its stem rather than given a second count.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::support::text {

// `stem` without a trailing " (N)" (N one or more decimal digits); `stem` itself otherwise.
std::string_view without_count(std::string_view stem);

// The first name, of `stem` + `suffix` and then the counted ones (the count going between stem and
// suffix: "bell (2).wav"), that `take` accepts; `take` may claim the name as it answers (create the
// file, say). None when none of the first `attempts` names is accepted.
std::optional<std::string> first_free_name(std::string_view stem, std::string_view suffix,
                                           const std::function<bool(const std::string&)>& take,
                                           unsigned attempts = 10000);

}  // namespace korvel::support::text
