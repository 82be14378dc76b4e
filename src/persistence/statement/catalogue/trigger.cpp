/*
 * Builds the SQL for `trigger` rows, which tie an item to an action list. The listings by item,
 * board, profile or set of items are all ordered by id and differ only in how they choose the
 * items. Statements with a constant text keep it in a FixedText after the first call; those over a
 * list of ids, and the simple changes by id or item, are assembled each time.
 */
#include "persistence/statement/catalogue/trigger.hpp"

#include <cstdint>

#include "persistence/statement/catalogue/shared.hpp"
#include "persistence/statement/tables.hpp"

namespace korvel::persistence::statement {

namespace trigger {

using namespace catalogue_shared;  // NOLINT: the helpers every table's statements are written with

Sql list_by_item(std::int32_t item_id) {
  static const FixedText sql(select(t::trigger, Filter::eq(t::trigger, "item_id", 0), {{&t::trigger, "id"}}));
  return sql.with({item_id});
}

// Triggers hold no board id, so the filter goes through the nested query for the board's items,
// whose board id is the only value bound.
Sql list_by_board(std::int32_t board_id) {
  static const FixedText sql(
      select(t::trigger, Filter::in_query(t::trigger, "item_id", item_ids_of_board(0)), {{&t::trigger, "id"}}));
  return sql.with({board_id});
}

Sql list_by_profile(std::int32_t profile_id) {
  static const FixedText sql(
      select(t::trigger, Filter::in_query(t::trigger, "item_id", item_ids_of_profile(0)), {{&t::trigger, "id"}}));
  return sql.with({profile_id});
}

Sql list_by_items(Ids item_ids) {
  return select(t::trigger, Filter::in(t::trigger, "item_id", item_ids), {{&t::trigger, "id"}});
}

Sql find_by_action_list(std::int32_t action_list_id) {
  static const FixedText sql(select(t::trigger, Filter::eq(t::trigger, "action_list_id", 0), {}, true));
  // The row limit is a placeholder too, so its 1 must be passed after the action list id; leaving
  // it out would fail the count check in `with`.
  return sql.with({action_list_id, std::int64_t{1}});
}

Sql insert(std::int32_t item_id, std::int32_t action_list_id, domain::TriggerType type) {
  static const FixedText sql(
      Insert{.into = &t::trigger, .values = {{"item_id", 0}, {"action_list_id", 0}, {"type", text("")}}}.build());
  return sql.with({item_id, action_list_id, text(domain::as_str(type))});
}

// Asks for the changed row back, unlike the insert above, which does not set `returning`.
Sql set_type(std::int32_t id, domain::TriggerType type) {
  return fixed_update(t::trigger, {{"type", text(domain::as_str(type))}}, by_id(t::trigger, id), true);
}

Sql delete_many(Ids ids) { return delete_where(t::trigger, Filter::in(t::trigger, "id", ids)); }

Sql delete_by_item(std::int32_t item_id) {
  return delete_where(t::trigger, Filter::eq(t::trigger, "item_id", item_id));
}

}  // namespace trigger

}  // namespace korvel::persistence::statement
