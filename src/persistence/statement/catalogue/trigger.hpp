#pragma once
// The statements on the `trigger` table (conventions: persistence/statement/catalogue.hpp).

#include <cstdint>

#include "domain/enumerations.hpp"
#include "persistence/statement/catalogue.hpp"
#include "persistence/statement/sql.hpp"

namespace korvel::persistence::statement {

namespace trigger {  // rows: TriggerRow
Sql list_by_item(std::int32_t item_id);
// The triggers of the items of the board, ascending id.
Sql list_by_board(std::int32_t board_id);
// The triggers of the items of the profile's boards, ascending id.
Sql list_by_profile(std::int32_t profile_id);
// The triggers of these items, ascending id.
Sql list_by_items(Ids item_ids);
Sql find_by_action_list(std::int32_t action_list_id);
// No rows: the new id is the connection's last.
Sql insert(std::int32_t item_id, std::int32_t action_list_id, domain::TriggerType type);
Sql set_type(std::int32_t id, domain::TriggerType type);
Sql delete_many(Ids ids);
Sql delete_by_item(std::int32_t item_id);
}  // namespace trigger

}  // namespace korvel::persistence::statement
