/*
 * Stores the color of a state through an upsert keyed on state_id, and removes it by the same key.
 */
#include "persistence/statement/catalogue/color.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "persistence/statement/catalogue/shared.hpp"
#include "persistence/statement/tables.hpp"

namespace korvel::persistence::statement {

namespace color {

using namespace catalogue_shared;  // NOLINT: the helpers every table's statements are written with

Sql upsert(std::int32_t state_id, const std::optional<std::string>& color) {
  // The flags line up with the columns, and only color, which may be absent, is marked true. A
  // second upsert for state 5 conflicts on state_id and rewrites color alone.
  static const UpsertText<2> sql(t::color, {"state_id", "color"}, {false, true}, {"state_id"}, {"color"}, false);
  return sql.with({field("state_id", state_id), field("color", color)});
}

Sql delete_by_state(std::int32_t state_id) {
  return delete_where(t::color, Filter::eq(t::color, "state_id", state_id));
}

}  // namespace color

}  // namespace korvel::persistence::statement
