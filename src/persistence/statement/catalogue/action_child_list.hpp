#pragma once
// The statements on the `action_child_list` table (conventions: persistence/statement/catalogue.hpp).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "persistence/statement/catalogue.hpp"
#include "persistence/statement/sql.hpp"

namespace korvel::persistence::statement {

namespace action_child_list {  // rows: domain::ActionChildList
Sql list_by_actions(Ids action_ids);
Sql find_by_role(std::int32_t action_id, std::string_view role);
Sql insert(std::int32_t action_id, std::int32_t action_list_id, std::string_view role);
Sql delete_by_action(std::int32_t action_id);
Sql delete_roles(std::int32_t action_id, std::span<const std::string> roles);
}  // namespace action_child_list

}  // namespace korvel::persistence::statement
