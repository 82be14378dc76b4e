/*
 * Builds the SQL for the parameters of routines. The listing of one routine keeps its text between
 * calls, while the other statements are assembled per call. Update changes a parameter's name and
 * position only; its key, type and routine are written by insert alone.
 */
#include "persistence/statement/catalogue/routine_param.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

#include "persistence/statement/catalogue/shared.hpp"
#include "persistence/statement/tables.hpp"

namespace korvel::persistence::statement {

namespace routine_param {

using namespace catalogue_shared;  // NOLINT: the helpers every table's statements are written with

Sql list_by_routine(std::int32_t routine_id) {
  static const FixedText sql(
      select(t::routine_param, Filter::eq(t::routine_param, "routine_id", 0), {{&t::routine_param, "position"}}));
  return sql.with({routine_id});
}

// Ordering by routine first keeps each routine's parameters together, in position order, so the
// rows can be grouped in one pass.
Sql list_all() {
  return select(t::routine_param, std::nullopt, {{&t::routine_param, "routine_id"}, {&t::routine_param, "position"}});
}

Sql insert(std::int32_t routine_id, std::string_view key, std::string_view name, domain::VariableType type,
           std::int32_t position) {
  Entries entries;
  entries.add("routine_id", routine_id)
      .add("key", text(key))
      .add("name", text(name))
      .add("type", text(domain::as_str(type)))
      .add("position", position);
  return insert_returning(t::routine_param, entries);
}

Sql update(std::int32_t id, std::string_view name, std::int32_t position) {
  return fixed_update(t::routine_param, {{"name", text(name)}, {"position", position}}, by_id(t::routine_param, id),
                      true);
}

// The text has a placeholder for each id and so varies with the length of the list, which a
// FixedText cannot express.
Sql delete_many(Ids ids) { return delete_where(t::routine_param, Filter::in(t::routine_param, "id", ids)); }

}  // namespace routine_param

}  // namespace korvel::persistence::statement
