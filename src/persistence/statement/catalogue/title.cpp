/*
 * Writes and removes the one title row of a state, keyed by `state_id`. The upsert picks a
 * prepared text by which fields are present, and an absent field ends up NULL even if the stored
 * row had a value.
 */
#include "persistence/statement/catalogue/title.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "persistence/statement/catalogue/shared.hpp"
#include "persistence/statement/tables.hpp"

namespace korvel::persistence::statement {

namespace title {

using namespace catalogue_shared;  // NOLINT: the helpers every table's statements are written with

Sql upsert(std::int32_t state_id, const domain::TitleState& title) {
  const std::optional<std::string> align =
      title.align ? std::optional<std::string>(domain::as_str(*title.align)) : std::nullopt;
  // Only `state_id` is required, so 32 of the 64 presence masks get a text. With just font and
  // title given, the mask is 7 and eight values are bound: the three present fields, then font,
  // title and three NULLs for the update list. The fields below must keep this column order.
  static const UpsertText<6> sql(t::title, {"state_id", "font", "title", "align", "color", "size"},
                                 {false, true, true, true, true, true}, {"state_id"},
                                 {"font", "title", "align", "color", "size"}, false);
  return sql.with({field("state_id", state_id), field("font", title.font), field("title", title.value),
                   field("align", align), field("color", title.color), field("size", title.size)});
}

Sql delete_by_state(std::int32_t state_id) {
  return delete_where(t::title, Filter::eq(t::title, "state_id", state_id));
}

}  // namespace title

}  // namespace korvel::persistence::statement
