/*
 * Holds the table descriptions that the statement builder works from, as compile-time constants.
 * Each column array is viewed by the Table of the same name, and the builder expands that view
 * into select and RETURNING lists, so the order of names in an array is the order of values in a
 * fetched row. Changing an array therefore changes the statements and must go together with the
 * code that reads the rows.
 */
#pragma once
// The tables the statements read and write, each with its columns in declaration order: the order of
// every select list and RETURNING list, and of the row readers.

#include <array>
#include <string_view>

#include "persistence/statement/sql.hpp"

namespace korvel::persistence::statement::tables {

namespace columns {
// "group" is an SQL keyword and works as a column name only because Writer::ident quotes it. The
// search in stored_mentions.cpp spells out "action"."settings" in its own text, so a rename here
// does not reach it.
inline constexpr std::array<std::string_view, 8> action{"id",    "uuid",     "action_list_id", "type",
                                                        "group", "position", "settings",       "enabled"};
// A row ties an action to a further list under a role. The action tree code follows these rows
// from an action down to its children.
inline constexpr std::array<std::string_view, 4> action_child_list{"id", "action_id", "action_list_id", "role"};
// With a single column the column group is just `action_list`.`id`, without a separator.
inline constexpr std::array<std::string_view, 1> action_list{"id"};
// The "icon" column is also named directly in the stored_mentions.cpp query.
inline constexpr std::array<std::string_view, 6> board{"id", "profile_id", "uuid", "name", "icon", "auto_return"};
inline constexpr std::array<std::string_view, 5> client{"id", "uuid", "name", "profile_id", "board_id"};
// The column has the same name as its table; qualified, it reads `color`.`color`. The first column
// is the state's id, and there is no "id" column here.
inline constexpr std::array<std::string_view, 2> color{"state_id", "color"};
inline constexpr std::array<std::string_view, 8> event{"id",       "action_list_id", "item_id", "event_group_id",
                                                       "queue_id", "name",           "enabled", "settings"};
inline constexpr std::array<std::string_view, 3> event_group{"id", "name", "enabled"};
inline constexpr std::array<std::string_view, 5> event_source{"id", "event_id", "group", "type", "settings"};
// The array size is written out: one name too many does not compile, but one too few leaves an
// empty name at the end, which would be written as an empty quoted identifier. Change the number
// together with the names.
inline constexpr std::array<std::string_view, 8> icon{"id",      "state_id", "position", "path",
                                                      "version", "color",    "scale",    "mode"};
inline constexpr std::array<std::string_view, 5> item{"id", "board_id", "row", "col", "state"};
inline constexpr std::array<std::string_view, 3> layout{"profile_id", "rows", "cols"};
inline constexpr std::array<std::string_view, 2> page{"board_id", "position"};
inline constexpr std::array<std::string_view, 3> plugin{"id", "name", "settings"};
inline constexpr std::array<std::string_view, 2> profile{"id", "name"};
inline constexpr std::array<std::string_view, 1> profile_deletion{"profile_id"};
inline constexpr std::array<std::string_view, 2> queue{"id", "name"};
inline constexpr std::array<std::string_view, 5> routine{"id", "uuid", "action_list_id", "name", "settings"};
inline constexpr std::array<std::string_view, 6> routine_param{"id", "routine_id", "key", "name", "type", "position"};
inline constexpr std::array<std::string_view, 4> state{"id", "uuid", "item_id", "title"};
// Keyed by "profile_id" rather than an "id" of its own. The two image columns are also searched by
// name in stored_mentions.cpp.
inline constexpr std::array<std::string_view, 9> style{"profile_id",
                                                       "spacing",
                                                       "item_border",
                                                       "item_border_color",
                                                       "item_border_radius",
                                                       "item_background_color",
                                                       "item_background_image",
                                                       "background_image",
                                                       "background_color"};
// As with color, one column repeats the table's name, giving `title`.`title`.
inline constexpr std::array<std::string_view, 6> title{"state_id", "font", "title", "align", "color", "size"};
inline constexpr std::array<std::string_view, 4> trigger{"id", "action_list_id", "item_id", "type"};
inline constexpr std::array<std::string_view, 6> variable{"id", "uuid", "name", "type", "persistent", "value"};
}  // namespace columns

// A Table only views its name and columns; the arrays above have static storage, so the view stays
// valid for the whole run. Filters, selects and joins keep a pointer to the Table itself, which is
// why these are named constants and not values made on the spot.
inline constexpr Table action{"action", columns::action};
inline constexpr Table action_child_list{"action_child_list", columns::action_child_list};
inline constexpr Table action_list{"action_list", columns::action_list};
inline constexpr Table board{"board", columns::board};
inline constexpr Table client{"client", columns::client};
inline constexpr Table color{"color", columns::color};
inline constexpr Table event{"event", columns::event};
inline constexpr Table event_group{"event_group", columns::event_group};
inline constexpr Table event_source{"event_source", columns::event_source};
inline constexpr Table icon{"icon", columns::icon};
inline constexpr Table item{"item", columns::item};
inline constexpr Table layout{"layout", columns::layout};
inline constexpr Table page{"page", columns::page};
inline constexpr Table plugin{"plugin", columns::plugin};
inline constexpr Table profile{"profile", columns::profile};
inline constexpr Table profile_deletion{"profile_deletion", columns::profile_deletion};
inline constexpr Table queue{"queue", columns::queue};
inline constexpr Table routine{"routine", columns::routine};
inline constexpr Table routine_param{"routine_param", columns::routine_param};
inline constexpr Table state{"state", columns::state};
inline constexpr Table style{"style", columns::style};
inline constexpr Table title{"title", columns::title};
inline constexpr Table trigger{"trigger", columns::trigger};
inline constexpr Table variable{"variable", columns::variable};

// Every table of the schema.
inline constexpr std::array<const Table*, 23> all{&action,       &action_child_list,
                                                  &action_list,  &board,
                                                  &client,       &color,
                                                  &event,        &event_group,
                                                  &event_source, &icon,
                                                  &item,         &layout,
                                                  &page,         &plugin,
                                                  &profile,      &queue,
                                                  &routine,      &routine_param,
                                                  &state,        &style,
                                                  &title,        &trigger,
                                                  &variable};

}  // namespace korvel::persistence::statement::tables
