#include "persistence/statement/catalogue/action_list.hpp"

#include "persistence/statement/catalogue/shared.hpp"
#include "persistence/statement/tables.hpp"

namespace korvel::persistence::statement {

namespace action_list {

using namespace catalogue_shared;  // NOLINT: the helpers every table's statements are written with

Sql insert() {
  static const FixedText sql(Insert{.into = &t::action_list}.build());
  return sql.with({});
}

Sql delete_many(Ids ids) { return delete_where(t::action_list, Filter::in(t::action_list, "id", ids)); }

}  // namespace action_list

}  // namespace korvel::persistence::statement
