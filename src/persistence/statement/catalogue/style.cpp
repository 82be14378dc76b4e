#include "persistence/statement/catalogue/style.hpp"

#include <array>

#include "persistence/statement/catalogue/shared.hpp"
#include "persistence/statement/tables.hpp"

namespace korvel::persistence::statement {

namespace style {

using namespace catalogue_shared;  // NOLINT: the helpers every table's statements are written with

// As the layout: an absent value keeps the stored one; an empty text is a value.
Sql upsert(const domain::Style& style) {
  const std::array fields{
      field("profile_id", style.profile_id), field("spacing", style.spacing), field("item_border", style.item_border),
      field("item_border_color", style.item_border_color), field("item_border_radius", style.item_border_radius),
      field("item_background_color", style.item_background_color),
      field("item_background_image", style.item_background_image), field("background_image", style.background_image),
      field("background_color", style.background_color)};
  return upsert_fields(t::style, fields, {"profile_id"}, given_columns(fields), false);
}

}  // namespace style

}  // namespace korvel::persistence::statement
