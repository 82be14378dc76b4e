#pragma once
// How deep a JSON text nests, told from its brackets alone.

#include <cstddef>
#include <string_view>

namespace korvel::support::json {

// Whether arrays and objects in `text` nest more than `limit` levels deep (the outermost counting as
// level 1), brackets inside strings not counted. Looks at nothing else, and never recurses: a check
// for text that another reader then takes, so that nothing walks a deeper tree recursively.
bool nests_deeper_than(std::string_view text, std::size_t limit);

}  // namespace korvel::support::json
