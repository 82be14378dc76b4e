#pragma once
// The statements on the `color` table (conventions: persistence/statement/catalogue.hpp).

#include <cstdint>
#include <optional>
#include <string>

#include "persistence/statement/catalogue.hpp"
#include "persistence/statement/sql.hpp"

namespace korvel::persistence::statement {

namespace color {  // no rows: the row holds exactly the given values
Sql upsert(std::int32_t state_id, const std::optional<std::string>& color);
Sql delete_by_state(std::int32_t state_id);
}

}  // namespace korvel::persistence::statement
