#pragma once
// The statements on the `event` table (conventions: persistence/statement/catalogue.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/entities/events.hpp"
#include "persistence/statement/catalogue.hpp"
#include "persistence/statement/sql.hpp"

namespace korvel::persistence::statement {

namespace event {  // rows: domain::Event (sources attached by the caller)
Sql find(std::int32_t id);
Sql list_by_item(std::int32_t item_id);
// The events bound to items of the board, ascending id.
Sql list_by_board(std::int32_t board_id);
// The events bound to items of the profile's boards, ascending id.
Sql list_by_profile(std::int32_t profile_id);
// The events bound to these items, ascending id.
Sql list_by_items(Ids item_ids);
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

}  // namespace korvel::persistence::statement
