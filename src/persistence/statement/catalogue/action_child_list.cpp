/*
 * Builds the SQL that ties an action to its child action lists, one row per link, each with a
 * role. The two reads keep their text in a function-local static, built on the first call, and
 * later calls only supply values. The insert and the deletes make text and values together each
 * time.
 */
#include "persistence/statement/catalogue/action_child_list.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "persistence/statement/catalogue/shared.hpp"
#include "persistence/statement/tables.hpp"

namespace korvel::persistence::statement {

namespace action_child_list {

using namespace catalogue_shared;  // NOLINT: the helpers every table's statements are written with

Sql list_by_actions(Ids action_ids) {
  static const InListText sql(
      [](Ids ids) { return select(t::action_child_list, Filter::in(t::action_child_list, "action_id", ids)); });
  return sql.with(action_ids);
}

Sql find_by_role(std::int32_t action_id, std::string_view role) {
  static const FixedText sql(select(
      t::action_child_list,
      Filter::eq(t::action_child_list, "action_id", 0) && Filter::eq(t::action_child_list, "role", text("")), {},
      true));
  // The values must follow the order of the conditions in the text, and the row limit is a
  // parameter too: a lookup of role "x" under action 7 binds 7, "x", 1.
  return sql.with({action_id, text(role), std::int64_t{1}});
}

Sql insert(std::int32_t action_id, std::int32_t action_list_id, std::string_view role) {
  Entries entries;
  entries.add("action_id", action_id).add("action_list_id", action_list_id).add("role", text(role));
  return insert_returning(t::action_child_list, entries);
}

Sql delete_by_action(std::int32_t action_id) {
  return delete_where(t::action_child_list, Filter::eq(t::action_child_list, "action_id", action_id));
}

Sql delete_roles(std::int32_t action_id, std::span<const std::string> roles) {
  // Both conditions must hold, so the same role under another action keeps its row.
  return delete_where(t::action_child_list, Filter::eq(t::action_child_list, "action_id", action_id) &&
                                                Filter::in(t::action_child_list, "role", texts(roles)));
}

}  // namespace action_child_list

}  // namespace korvel::persistence::statement
