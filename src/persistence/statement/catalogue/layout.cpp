#include "persistence/statement/catalogue/layout.hpp"

#include <array>

#include "persistence/statement/catalogue/shared.hpp"
#include "persistence/statement/tables.hpp"

namespace korvel::persistence::statement {

namespace layout {

using namespace catalogue_shared;  // NOLINT: the helpers every table's statements are written with

// A value left out keeps the stored one when the row exists; a new row takes NULL for it.
Sql upsert(const domain::Layout& layout) {
  const std::array fields{field("profile_id", layout.profile_id), field("rows", layout.rows),
                          field("cols", layout.cols)};
  return upsert_fields(t::layout, fields, {"profile_id"}, given_columns(fields), false);
}

}  // namespace layout

}  // namespace korvel::persistence::statement
