#pragma once
// The statements on the `title` table (conventions: persistence/statement/catalogue.hpp).

#include <cstdint>

#include "domain/state.hpp"
#include "persistence/statement/catalogue.hpp"
#include "persistence/statement/sql.hpp"

namespace korvel::persistence::statement {

namespace title {  // no rows: the row holds exactly the given values
Sql upsert(std::int32_t state_id, const domain::TitleState& title);
Sql delete_by_state(std::int32_t state_id);
}

}  // namespace korvel::persistence::statement
