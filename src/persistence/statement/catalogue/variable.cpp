/*
 * Builds the SQL for stored variables from the shared catalogue helpers. Nothing runs here; each
 * function only returns an Sql for its caller to run.
 */
#include "persistence/statement/catalogue/variable.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

#include "persistence/statement/catalogue/shared.hpp"
#include "persistence/statement/tables.hpp"

namespace korvel::persistence::statement {

namespace variable {

using namespace catalogue_shared;  // NOLINT: the helpers every table's statements are written with

Sql find_by_uuid(std::string_view uuid) { return select(t::variable, Filter::eq(t::variable, "uuid", text(uuid))); }

// With no filter, every variable is selected.
Sql list() { return select(t::variable, std::nullopt, {{&t::variable, "name"}}); }

Sql insert(std::string_view uuid, std::string_view name, domain::VariableType type, bool persistent,
           std::string_view value) {
  Entries entries;
  entries.add("uuid", text(uuid))
      .add("name", text(name))
      .add("type", text(domain::as_str(type)))
      .add("persistent", persistent)
      .add("value", text(value));
  // The entries leave out the id, so a caller learns it from the returned row.
  return insert_returning(t::variable, entries);
}

// Writes three columns of the row with this id; uuid and type are not among them, so both stay as
// inserted.
Sql update(std::int32_t id, std::string_view name, bool persistent, std::string_view value) {
  return fixed_update(t::variable, {{"name", text(name)}, {"persistent", persistent}, {"value", text(value)}},
                      by_id(t::variable, id), true);
}

Sql delete_by_uuid(std::string_view uuid) {
  return delete_where(t::variable, Filter::eq(t::variable, "uuid", text(uuid)));
}

}  // namespace variable

}  // namespace korvel::persistence::statement
