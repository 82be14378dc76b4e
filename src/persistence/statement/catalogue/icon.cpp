#include "persistence/statement/catalogue/icon.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "persistence/statement/catalogue/shared.hpp"
#include "persistence/statement/tables.hpp"

namespace korvel::persistence::statement {

namespace icon {

using namespace catalogue_shared;  // NOLINT: the helpers every table's statements are written with

Sql upsert(std::int32_t state_id, const domain::IconState& icon) {
  const std::optional<std::string> mode =
      icon.mode ? std::optional<std::string>(domain::as_str(*icon.mode)) : std::nullopt;
  // The conflict target's columns already hold their values when the update runs, so the update list
  // leaves them out (rewriting them would rewrite the unique index for nothing). Nothing is returned:
  // a returned row costs SQLite a temporary table, and every column but the id holds what was given.
  static const UpsertText<8> sql(t::icon, {"id", "state_id", "position", "path", "version", "color", "scale", "mode"},
                                 {true, false, false, false, false, true, true, true}, {"state_id", "position"},
                                 {"path", "version", "color", "scale", "mode"}, false);
  return sql.with({field("id", icon.id), field("state_id", state_id), field("position", std::int32_t{0}),
                   field("path", icon.path), field("version", icon.version), field("color", icon.color),
                   field("scale", icon.scale), field("mode", mode)});
}

Sql find_id(std::int32_t state_id) {
  static const FixedText sql(Select{.from = &t::icon,
                                    .picked = {{&t::icon, "id"}},
                                    .where = Filter::eq(t::icon, "state_id", 0) && Filter::eq(t::icon, "position", 0)}
                                 .build());
  return sql.with({state_id, std::int32_t{0}});
}

Sql delete_by_state(std::int32_t state_id) {
  return delete_where(t::icon, Filter::eq(t::icon, "state_id", state_id) && Filter::eq(t::icon, "position", 0));
}

}  // namespace icon

}  // namespace korvel::persistence::statement
