#pragma once
// The statements on the `state` table (conventions: persistence/statement/catalogue.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "persistence/statement/catalogue.hpp"
#include "persistence/statement/sql.hpp"

namespace korvel::persistence::statement {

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

}  // namespace korvel::persistence::statement
