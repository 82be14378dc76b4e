/*
 * Builds the statements for event sources, rows that give an event a group, a type and optional
 * settings. Most reads start from the events and return their sources by ascending id, while
 * event_ids_by_source goes the other way, from a group and type back to event ids. The reads for
 * several events or a whole profile keep their text in a static and bind values per call.
 */
#include "persistence/statement/catalogue/event_source.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "persistence/statement/catalogue/shared.hpp"
#include "persistence/statement/tables.hpp"

namespace korvel::persistence::statement {

namespace event_source {

using namespace catalogue_shared;  // NOLINT: the helpers every table's statements are written with

Sql list_by_events(Ids event_ids) {
  // The static outlives the call that creates it, so the select is handed over as a function of
  // the ids and captures nothing; the first call's ids must not stick in it.
  static const InListText sql([](Ids ids) {
    return select(t::event_source, Filter::in(t::event_source, "event_id", ids), {{&t::event_source, "id"}});
  });
  return sql.with(event_ids);
}

Sql list_by_profile(std::int32_t profile_id) {
  // Sources of events without an item are not in this list, as the nested query yields item-bound
  // events only.
  static const FixedText sql(select(t::event_source,
                                    Filter::in_query(t::event_source, "event_id", item_event_ids_of_profile(0)),
                                    {{&t::event_source, "id"}}));
  return sql.with({profile_id});
}

Sql list_by_event(std::int32_t event_id) {
  return select(t::event_source, Filter::eq(t::event_source, "event_id", event_id), {{&t::event_source, "id"}});
}

Sql event_ids_by_source(std::string_view group, std::string_view type) {
  // Repeats are kept: an event with two sources of the same group and type appears twice, so a
  // caller that acts once per event has to drop duplicates. No order is set.
  return Select{
      .from = &t::event_source,
      .picked = {{&t::event_source, "event_id"}},
      .where = Filter::eq(t::event_source, "group", text(group)) && Filter::eq(t::event_source, "type", text(type))}
      .build();
}

Sql insert(std::int32_t event_id, std::string_view group, std::string_view type,
           const std::optional<std::string>& settings) {
  Entries entries;
  entries.add("event_id", event_id)
      .add("group", text(group))
      .add("type", text(type))
      .add("settings", nullable(settings));
  return insert_returning(t::event_source, entries);
}

Sql update(std::int32_t id, std::string_view group, std::string_view type, const std::optional<std::string>& settings) {
  // Rewrites all three columns, so absent settings become NULL. The event_id is not among them: a
  // source stays with its event.
  return fixed_update(t::event_source, {{"group", text(group)}, {"type", text(type)}, {"settings", nullable(settings)}},
                      by_id(t::event_source, id), true);
}

Sql delete_source(std::int32_t id) { return delete_where(t::event_source, by_id(t::event_source, id)); }

Sql delete_by_event(std::int32_t event_id) {
  return delete_where(t::event_source, Filter::eq(t::event_source, "event_id", event_id));
}

}  // namespace event_source

}  // namespace korvel::persistence::statement
