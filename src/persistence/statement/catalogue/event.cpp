/*
 * Builds the statements for events, where item_id decides how an event is found: one with an item
 * is reached through that item, its board or its profile, one without is listed globally or by
 * group and counted per queue. The list reads share one ordering by id. The updates return the
 * changed row, so a caller needs no read after them.
 */
#include "persistence/statement/catalogue/event.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "persistence/statement/catalogue/shared.hpp"
#include "persistence/statement/tables.hpp"

namespace korvel::persistence::statement {

namespace event {

using namespace catalogue_shared;  // NOLINT: the helpers every table's statements are written with

namespace {
// Built during static initialization, so the list statements must not be called from another
// file's static initializers, which may run earlier.
const std::vector<OrderTerm> by_event_id{{&t::event, "id"}};
}

Sql find(std::int32_t id) { return select(t::event, by_id(t::event, id)); }

Sql list_by_item(std::int32_t item_id) {
  static const FixedText sql(select(t::event, Filter::eq(t::event, "item_id", 0), by_event_id));
  return sql.with({item_id});
}

Sql list_by_board(std::int32_t board_id) {
  // The nested query holds the only parameter, so board_id binds there. Events without an item
  // stay out, since NULL matches no IN list.
  static const FixedText sql(select(t::event, Filter::in_query(t::event, "item_id", item_ids_of_board(0)), by_event_id));
  return sql.with({board_id});
}

Sql list_by_profile(std::int32_t profile_id) {
  static const FixedText sql(select(t::event, Filter::in_query(t::event, "item_id", item_ids_of_profile(0)), by_event_id));
  return sql.with({profile_id});
}

Sql list_by_group(std::int32_t event_group_id) {
  // An event that has both this group and an item is left out, so giving a group's event an item
  // removes it from this list although its event_group_id stays.
  return select(t::event,
                Filter::eq(t::event, "event_group_id", event_group_id) && Filter::is_null(t::event, "item_id"),
                by_event_id);
}

Sql list_by_items(Ids item_ids) { return select(t::event, Filter::in(t::event, "item_id", item_ids), by_event_id); }

Sql list_global() { return select(t::event, Filter::is_null(t::event, "item_id"), by_event_id); }

Sql list_by_ids(Ids ids) { return select(t::event, Filter::in(t::event, "id", ids), by_event_id); }

Sql count_by_queue() {
  // Without the queue_id condition, events that have no queue would form a group of their own
  // under NULL. Three global events with queues 2, 2 and NULL give one row: queue 2, count 2. A
  // queue with no such event has no row, so callers must read a missing one as zero.
  return Select{.from = &t::event,
                .count_by = "queue_id",
                .where = Filter::is_null(t::event, "item_id") && Filter::is_not_null(t::event, "queue_id")}
      .build();
}

Sql insert(const domain::NewEvent& event) {
  Entries entries;
  entries.add("action_list_id", event.action_list_id)
      .add("item_id", nullable(event.item_id))
      .add("event_group_id", nullable(event.event_group_id))
      .add("queue_id", nullable(event.queue_id))
      .add("name", event.name)
      .add("enabled", event.enabled)
      .add("settings", nullable(event.settings));
  return insert_returning(t::event, entries);
}

Sql set_group(std::int32_t id, std::optional<std::int32_t> event_group_id) {
  // An absent group writes NULL, which takes the event out of its group.
  return fixed_update(t::event, {{"event_group_id", nullable(event_group_id)}}, by_id(t::event, id), true);
}

Sql rename(std::int32_t id, std::string_view name) {
  return fixed_update(t::event, {{"name", text(name)}}, by_id(t::event, id), true);
}

Sql set_enabled(std::int32_t id, bool enabled) {
  return fixed_update(t::event, {{"enabled", enabled}}, by_id(t::event, id), true);
}

Sql set_item(std::int32_t id, std::optional<std::int32_t> item_id) {
  // Moves the event between the item lists and the global ones. Its queue_id is kept, but
  // count_by_queue leaves the event out as long as it has an item.
  return fixed_update(t::event, {{"item_id", nullable(item_id)}}, by_id(t::event, id), true);
}

Sql set_queue(std::int32_t id, std::optional<std::int32_t> queue_id) {
  return fixed_update(t::event, {{"queue_id", nullable(queue_id)}}, by_id(t::event, id), true);
}

Sql update(std::int32_t id, std::string_view name, const std::optional<std::string>& settings) {
  // Absent settings overwrite the stored ones with NULL; to change the name alone, use rename.
  return fixed_update(t::event, {{"name", text(name)}, {"settings", nullable(settings)}}, by_id(t::event, id), true);
}

Sql delete_many(Ids ids) { return delete_where(t::event, Filter::in(t::event, "id", ids)); }

}  // namespace event

}  // namespace korvel::persistence::statement
