/*
 * Builds domain states and events from rows read through the statement layer. A state comes from
 * one joined row whose title, icon and colour parts may each be missing. Events take two reads,
 * the event rows first and then the sources for their ids, and the two lists are joined at the
 * end. A failed read stops the work and its error is passed on.
 */
#include "persistence/repositories/loaders.hpp"

#include <utility>

#include "persistence/repositories/mapped.hpp"
#include "persistence/row_conversions.hpp"
#include "persistence/statement/assembly.hpp"
#include "persistence/statement/catalogue/state.hpp"
#include "persistence/statement/run.hpp"

namespace korvel::persistence {

namespace st = statement;

// The row is taken by value so its strings can be moved out. The alignment goes as a view into
// `row`, which lives until the call returns.
domain::TitleState title_state(st::TitleRow row) {
  return title_from_row(std::move(row.font), std::move(row.title), row.align, std::move(row.color), row.size);
}

domain::IconState icon_state(st::IconRow row) {
  return icon_from_row(row.id, std::move(row.path), row.version, std::move(row.color), row.scale, row.mode);
}

domain::State state_from_join_row(st::StateJoinRow row) {
  domain::State state;
  state.id = row.state.id;
  state.uuid = std::move(row.state.uuid);
  state.item_id = row.state.item_id;
  state.name = std::move(row.state.title);
  // A part without a row is left as a default State has it.
  if (row.title) {
    state.title = title_state(std::move(*row.title));
  }
  if (row.icon) {
    state.icon = icon_state(std::move(*row.icon));
  }
  if (row.color) {
    state.color = domain::ColorState{std::move(row.color->color)};
  }
  return state;
}

domain::Result<std::vector<domain::State>> load_states(sqlite::Connection& db, std::int32_t item_id) {
  return fetch_all_as<st::RowFormat<st::StateJoinRow>>(db, st::state::list_by_item(item_id), state_from_join_row);
}

domain::Result<std::vector<domain::Event>> load_events(sqlite::Connection& db, const st::Sql& sql) {
  auto events = st::fetch_all<st::RowFormat<domain::Event>>(db, sql);
  if (!events) {
    return std::unexpected(std::move(events.error()));
  }
  std::vector<std::int32_t> ids;
  ids.reserve(events->size());
  for (const domain::Event& event : *events) {
    ids.push_back(event.id);
  }
  // The ids must be gathered before this read, since it selects sources by event id.
  auto sources = st::attach_event_sources(db, ids);
  if (!sources) {
    return std::unexpected(std::move(sources.error()));
  }
  return st::attach_sources_to_events(std::move(*events), std::move(*sources));
}

domain::Result<domain::Event> with_sources(sqlite::Connection& db, domain::Event event) {
  auto sources = st::attach_event_sources(db, {event.id});
  if (!sources) {
    return std::unexpected(std::move(sources.error()));
  }
  // Needs an entry for the one id asked for, as `front()` must not be called on an empty list.
  event.sources = std::move(sources->front());
  // Actions the caller's event carried are dropped.
  event.actions.clear();
  return event;
}

}  // namespace korvel::persistence
