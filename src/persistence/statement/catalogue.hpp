#pragma once
// Every statement the repositories issue, one function per repository operation, one header per table
// (persistence/statement/catalogue/<table>.hpp) in a namespace named after it. Each returns the
// finished text with its values; the repositories run it (run.hpp) and read its rows with the row
// format named in the comment.
//
// Statements whose text never varies are kept in the connection's statement cache; those whose text
// varies (one per IN-list length, per set of columns an update or upsert writes) among its bounded
// recent statements; those with a literal ordering are prepared anew each time. The texts the item
// save writes on every call are composed once and only copied per call.

#include <cstdint>
#include <span>

#include "persistence/statement/sql.hpp"

namespace korvel::persistence::statement {

using Ids = std::span<const std::int32_t>;

}  // namespace korvel::persistence::statement
