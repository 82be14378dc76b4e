#pragma once
// Every statement the repositories issue, one function per repository operation, grouped by the table
// they work on. Each returns the finished text with its values; the repositories run it (run.hpp) and
// read its rows with the row format named in the comment.
//
// Statements whose text never varies are kept in the connection's statement cache; those whose text
// varies (one per IN-list length, per set of columns an update or upsert writes) among its bounded
// recent statements; those with a literal ordering are prepared anew each time. The texts the item
// save writes on every call are composed once and only copied per call.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "domain/entities/deck.hpp"
#include "domain/entities/events.hpp"
#include "domain/entities/routines.hpp"
#include "domain/enumerations.hpp"
#include "domain/scalar_value.hpp"
#include "domain/state.hpp"
#include "persistence/sqlite/error.hpp"
#include "persistence/statement/sql.hpp"

namespace korvel::persistence::statement {

using Ids = std::span<const std::int32_t>;

namespace action {  // rows: domain::Action
Sql list_by_lists(Ids action_list_ids);
Sql list_by_list(std::int32_t action_list_id);
// The id and list of each action of the lists, unordered (rows: domain::ActionPlace).
Sql list_places_by_lists(Ids action_list_ids);
Sql find_by_uuid(std::string_view uuid);
Sql list_by_group(std::string_view group);
// Every column, NULL for absent settings; no rows: the new id is the connection's last.
Sql insert(const domain::NewAction& action);
// Only the present entries; an empty change set is `no_changes_error()`.
sqlite::SqlResult<Sql> update(std::int32_t id, const domain::ActionChangeSet& changes);
// Every column but the id, without rows: the caller knows the row it wrote.
Sql overwrite(std::int32_t id, const domain::NewAction& values);
Sql delete_many(Ids ids);
Sql delete_by_lists(Ids action_list_ids);
}  // namespace action

namespace action_list {
// No rows: the new id is the connection's last.
Sql insert();
Sql delete_many(Ids ids);
}  // namespace action_list

namespace action_child_list {  // rows: domain::ActionChildList
Sql list_by_actions(Ids action_ids);
Sql find_by_role(std::int32_t action_id, std::string_view role);
Sql insert(std::int32_t action_id, std::int32_t action_list_id, std::string_view role);
Sql delete_by_action(std::int32_t action_id);
Sql delete_roles(std::int32_t action_id, std::span<const std::string> roles);
}  // namespace action_child_list

namespace board {  // rows: BoardJoin for the reads, RowFormat<domain::Board> for the insert
Sql find(std::int32_t id);
Sql list_by_profile(std::int32_t profile_id);
Sql find_by_uuid(std::int32_t profile_id, std::string_view uuid);
Sql insert(const domain::NewBoard& board);
// The page of a board just inserted, returned (rows: domain::Page), or pinned later (no rows).
Sql insert_page(std::int32_t board_id, std::int32_t position, bool returning);
Sql update(const domain::BoardChangeSet& changes);
Sql set_page_position(std::int32_t board_id, std::int32_t position);
Sql delete_board(std::int32_t id);
Sql delete_page(std::int32_t board_id);
}  // namespace board

namespace client {  // rows: domain::Client
Sql find(std::int32_t id);
Sql find_by_uuid(std::string_view uuid);
Sql list();
Sql insert(std::string_view uuid, std::string_view name, std::int32_t profile_id, std::int32_t board_id);
sqlite::SqlResult<Sql> update(std::int32_t id, const domain::ClientChangeSet& changes);
Sql delete_client(std::int32_t id);
}  // namespace client

namespace color {  // no rows: the row holds exactly the given values
Sql upsert(std::int32_t state_id, const std::optional<std::string>& color);
Sql delete_by_state(std::int32_t state_id);
}

namespace event {  // rows: domain::Event (sources attached by the caller)
Sql find(std::int32_t id);
Sql list_by_item(std::int32_t item_id);
// The events bound to items of the profile's boards, ascending id.
Sql list_by_profile(std::int32_t profile_id);
Sql list_by_group(std::int32_t event_group_id);
Sql list_global();
Sql list_by_ids(Ids ids);
Sql count_by_queue();  // rows: QueueCountRow
Sql insert(const domain::NewEvent& event);
Sql set_group(std::int32_t id, std::optional<std::int32_t> event_group_id);
Sql rename(std::int32_t id, std::string_view name);
Sql set_enabled(std::int32_t id, bool enabled);
Sql set_item(std::int32_t id, std::optional<std::int32_t> item_id);
Sql set_queue(std::int32_t id, std::optional<std::int32_t> queue_id);
Sql update(std::int32_t id, std::string_view name, const std::optional<std::string>& settings);
Sql delete_many(Ids ids);
}  // namespace event

namespace event_group {  // rows: domain::EventGroup
Sql find(std::int32_t id);
Sql list();
Sql insert(std::string_view name);
Sql rename(std::int32_t id, std::string_view name);
Sql set_enabled(std::int32_t id, bool enabled);
Sql delete_group(std::int32_t id);
}  // namespace event_group

namespace event_source {  // rows: domain::EventSource
Sql list_by_events(Ids event_ids);
// The sources of the events bound to items of the profile's boards, ascending id.
Sql list_by_profile(std::int32_t profile_id);
Sql list_by_event(std::int32_t event_id);
// The event ids of the matching sources, one per source row (rows: IdRow).
Sql event_ids_by_source(std::string_view group, std::string_view type);
Sql insert(std::int32_t event_id, std::string_view group, std::string_view type,
           const std::optional<std::string>& settings);
Sql update(std::int32_t id, std::string_view group, std::string_view type, const std::optional<std::string>& settings);
Sql delete_source(std::int32_t id);
Sql delete_by_event(std::int32_t event_id);
}  // namespace event_source

namespace icon {
// Always at position 0: a state has one icon row, which a second upsert overwrites and keeps its id.
// No rows.
Sql upsert(std::int32_t state_id, const domain::IconState& icon);
// The id of the state's icon row (rows: IdRow).
Sql find_id(std::int32_t state_id);
// The state's icon row at position 0; rows at other positions are not ours and stay.
Sql delete_by_state(std::int32_t state_id);
}  // namespace icon

namespace item {  // rows: ItemRow
Sql find(std::int32_t id);
// By row, then column.
Sql list_by_board(std::int32_t board_id);
// The items of the profile's boards, by board id, then row and column: each board's items in the
// order list_by_board reads them.
Sql list_by_profile(std::int32_t profile_id);
Sql find_at(std::int32_t board_id, std::int32_t row, std::int32_t col);
// `state` is the item state JSON, NULL when absent. No rows: the new id is the connection's last.
Sql insert(std::int32_t board_id, std::int32_t row, std::int32_t col, const std::optional<std::string>& state);
// Every column but the id, without rows.
Sql update(std::int32_t id, std::int32_t board_id, std::int32_t row, std::int32_t col,
           const std::optional<std::string>& state);
// The state column alone, without rows.
Sql write_state(std::int32_t id, std::optional<std::string> state);
Sql delete_at(std::int32_t board_id, std::int32_t row, std::int32_t col);
}  // namespace item

namespace layout {  // no rows
Sql upsert(const domain::Layout& layout);
}

namespace plugin {  // rows: domain::PluginSettings
Sql list();
Sql find(std::int32_t id);
Sql find_by_name(std::string_view name);
Sql upsert(std::string_view name, const std::optional<std::string>& settings);
Sql set_settings(std::int32_t id, const std::optional<std::string>& settings);
}  // namespace plugin

namespace profile {  // rows: ProfileJoin for the reads, RowFormat<domain::Profile> for insert and rename
Sql list_with_settings();
Sql find_with_settings(std::int32_t id);
Sql list_ids();  // rows: IdRow
Sql insert(std::string_view name);
Sql rename(std::int32_t id, std::string_view name);
Sql delete_profile(std::int32_t id);
}  // namespace profile

namespace queue {  // rows: domain::Queue
Sql find(std::int32_t id);
Sql list();
Sql insert(std::string_view name);
Sql rename(std::int32_t id, std::string_view name);
Sql delete_queue(std::int32_t id);
}  // namespace queue

namespace routine {  // rows: domain::Routine
Sql find(std::int32_t id);
Sql find_by_uuid(std::string_view uuid);
Sql list();
Sql insert(std::string_view uuid, std::int32_t action_list_id, std::string_view name,
           const std::optional<std::string>& settings);
Sql update(std::int32_t id, std::string_view name, const std::optional<std::string>& settings);
Sql delete_routine(std::int32_t id);
}  // namespace routine

namespace routine_param {  // rows: RoutineParamRow
Sql list_by_routine(std::int32_t routine_id);
Sql list_all();
Sql insert(std::int32_t routine_id, std::string_view key, std::string_view name, domain::VariableType type,
           std::int32_t position);
Sql update(std::int32_t id, std::string_view name, std::int32_t position);
Sql delete_many(Ids ids);
}  // namespace routine_param

namespace state {  // rows: StateJoinRow for the listing; the insert has none
Sql list_by_item(std::int32_t item_id);
// The states of the items of the profile's boards, ascending id.
Sql list_by_profile(std::int32_t profile_id);
// Ascending (rows: IdRow).
Sql list_ids_by_item(std::int32_t item_id);
// The item's state of that id (rows: StateJoinRow, one per icon row).
Sql find_in_item(std::int32_t item_id, std::int32_t state_id);
// As find_in_item, with only what a state snapshot holds, one row per icon row: the state's id and
// uuid; the title's state_id, title, align, font, color and size; the icon's id, path, version,
// color, scale and mode; the colour's state_id and color.
Sql find_snapshot_in_item(std::int32_t item_id, std::int32_t state_id);
// As find_snapshot_in_item, for the item's state that follows `current` in id order, the first after
// the last; no rows when the item has no state `current`.
Sql find_next_snapshot_in_item(std::int32_t item_id, std::int32_t current);
// `name` is stored in the `title` column. No rows: the new id is the connection's last.
Sql insert(std::int32_t item_id, std::string_view uuid, const std::optional<std::string>& name);
// Every column but the id, without rows.
Sql update(std::int32_t id, std::int32_t item_id, std::string_view uuid, const std::optional<std::string>& name);
Sql delete_many(Ids ids);
}  // namespace state

namespace style {  // no rows
Sql upsert(const domain::Style& style);
}

namespace title {  // no rows: the row holds exactly the given values
Sql upsert(std::int32_t state_id, const domain::TitleState& title);
Sql delete_by_state(std::int32_t state_id);
}

namespace trigger {  // rows: TriggerRow
Sql list_by_item(std::int32_t item_id);
// The triggers of the items of the profile's boards, ascending id.
Sql list_by_profile(std::int32_t profile_id);
Sql find_by_action_list(std::int32_t action_list_id);
// No rows: the new id is the connection's last.
Sql insert(std::int32_t item_id, std::int32_t action_list_id, domain::TriggerType type);
Sql set_type(std::int32_t id, domain::TriggerType type);
Sql delete_many(Ids ids);
Sql delete_by_item(std::int32_t item_id);
}  // namespace trigger

namespace variable {  // rows: VariableRow
Sql find_by_uuid(std::string_view uuid);
Sql list();
// `value` is the value's stored JSON text.
Sql insert(std::string_view uuid, std::string_view name, domain::VariableType type, bool persistent,
           std::string_view value);
Sql update(std::int32_t id, std::string_view name, bool persistent, std::string_view value);
Sql delete_by_uuid(std::string_view uuid);
}  // namespace variable

}  // namespace korvel::persistence::statement
