#pragma once
// The statements on the `routine_param` table (conventions: persistence/statement/catalogue.hpp).

#include <cstdint>
#include <string_view>

#include "domain/scalar_value.hpp"
#include "persistence/statement/catalogue.hpp"
#include "persistence/statement/sql.hpp"

namespace korvel::persistence::statement {

namespace routine_param {  // rows: RoutineParamRow
Sql list_by_routine(std::int32_t routine_id);
Sql list_all();
Sql insert(std::int32_t routine_id, std::string_view key, std::string_view name, domain::VariableType type,
           std::int32_t position);
Sql update(std::int32_t id, std::string_view name, std::int32_t position);
Sql delete_many(Ids ids);
}  // namespace routine_param

}  // namespace korvel::persistence::statement
