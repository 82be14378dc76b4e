/*
 * Builds the SQL for `routine` rows. The two lookups write their text once, on the first call, and
 * afterwards only bind a value; the other statements are assembled on each call. Insert and update
 * treat absent settings differently: insert leaves the column out, update overwrites it.
 */
#include "persistence/statement/catalogue/routine.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "persistence/statement/catalogue/shared.hpp"
#include "persistence/statement/tables.hpp"

namespace korvel::persistence::statement {

namespace routine {

using namespace catalogue_shared;  // NOLINT: the helpers every table's statements are written with

Sql find(std::int32_t id) {
  static const FixedText sql(select(t::routine, by_id(t::routine, 0)));
  return sql.with({id});
}

Sql find_by_uuid(std::string_view uuid) {
  static const FixedText sql(select(t::routine, Filter::eq(t::routine, "uuid", text(""))));
  return sql.with({text(uuid)});
}

Sql list() { return select(t::routine, std::nullopt, {{&t::routine, "name"}}); }

Sql insert(std::string_view uuid, std::int32_t action_list_id, std::string_view name,
           const std::optional<std::string>& settings) {
  Entries entries;
  entries.add("uuid", text(uuid))
      .add("action_list_id", action_list_id)
      .add("name", text(name))
      .add_if("settings", settings);
  return insert_returning(t::routine, entries);
}

// Both columns are set on each call, so absent settings store NULL over the old value instead of
// keeping it. The row's uuid and action list stay as they were.
Sql update(std::int32_t id, std::string_view name, const std::optional<std::string>& settings) {
  return fixed_update(t::routine, {{"name", text(name)}, {"settings", nullable(settings)}}, by_id(t::routine, id),
                      true);
}

Sql delete_routine(std::int32_t id) { return delete_where(t::routine, by_id(t::routine, id)); }

}  // namespace routine

}  // namespace korvel::persistence::statement
