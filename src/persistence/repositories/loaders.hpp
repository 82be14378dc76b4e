#pragma once
// Reads shared by several repositories: the states of an item with their display parts, and events
// with their sources attached.

#include <cstdint>
#include <vector>

#include "domain/entities/events.hpp"
#include "domain/result.hpp"
#include "domain/state.hpp"
#include "persistence/sqlite/connection.hpp"
#include "persistence/statement/rows.hpp"
#include "persistence/statement/sql.hpp"

namespace korvel::persistence {

// One State per joined row, in row order (a state with n icon rows gives n records).
domain::Result<std::vector<domain::State>> load_states(sqlite::Connection& db, std::int32_t item_id);

domain::State state_from_join_row(statement::StateJoinRow row);
domain::TitleState title_state(statement::TitleRow row);
domain::IconState icon_state(statement::IconRow row);

// The events the statement reads, with all their sources, from one source query for the whole list.
domain::Result<std::vector<domain::Event>> load_events(sqlite::Connection& db, const statement::Sql& sql);

// One event with its sources.
domain::Result<domain::Event> with_sources(sqlite::Connection& db, domain::Event event);

}  // namespace korvel::persistence
