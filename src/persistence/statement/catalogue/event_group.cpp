/*
 * Builds the statements that store named event groups and their enabled flag; the insert and both
 * updates return the row as written.
 */
#include "persistence/statement/catalogue/event_group.hpp"

#include <cstdint>
#include <string_view>

#include "persistence/statement/catalogue/shared.hpp"
#include "persistence/statement/tables.hpp"

namespace korvel::persistence::statement {

namespace event_group {

using namespace catalogue_shared;  // NOLINT: the helpers every table's statements are written with

Sql find(std::int32_t id) { return select(t::event_group, by_id(t::event_group, id)); }

// NOCASE folds ASCII letters only: "alpha" comes before "Beta", where a plain comparison would put
// the capital first. Names that differ only in case, such as "Main" and "main", fall back to the
// id, which keeps their order the same from read to read.
Sql list() { return Select{.from = &t::event_group, .raw_order = "name COLLATE NOCASE, id"}.build(); }

Sql insert(std::string_view name) {
  Entries entries;
  // A new group starts enabled; set_enabled turns it off.
  entries.add("name", text(name)).add("enabled", true);
  return insert_returning(t::event_group, entries);
}

Sql rename(std::int32_t id, std::string_view name) {
  return fixed_update(t::event_group, {{"name", text(name)}}, by_id(t::event_group, id), true);
}

Sql set_enabled(std::int32_t id, bool enabled) {
  return fixed_update(t::event_group, {{"enabled", enabled}}, by_id(t::event_group, id), true);
}

Sql delete_group(std::int32_t id) { return delete_where(t::event_group, by_id(t::event_group, id)); }

}  // namespace event_group

}  // namespace korvel::persistence::statement
