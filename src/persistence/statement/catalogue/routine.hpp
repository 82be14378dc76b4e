#pragma once
// The statements on the `routine` table (conventions: persistence/statement/catalogue.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "persistence/statement/catalogue.hpp"
#include "persistence/statement/sql.hpp"

namespace korvel::persistence::statement {

namespace routine {  // rows: domain::Routine
Sql find(std::int32_t id);
Sql find_by_uuid(std::string_view uuid);
Sql list();
Sql insert(std::string_view uuid, std::int32_t action_list_id, std::string_view name,
           const std::optional<std::string>& settings);
Sql update(std::int32_t id, std::string_view name, const std::optional<std::string>& settings);
Sql delete_routine(std::int32_t id);
}  // namespace routine

}  // namespace korvel::persistence::statement
