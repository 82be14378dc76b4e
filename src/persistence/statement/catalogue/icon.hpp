#pragma once
// The statements on the `icon` table (conventions: persistence/statement/catalogue.hpp).

#include <cstdint>

#include "domain/state.hpp"
#include "persistence/statement/catalogue.hpp"
#include "persistence/statement/sql.hpp"

namespace korvel::persistence::statement {

namespace icon {
// Always at position 0: a state has one icon row, which a second upsert overwrites and keeps its id.
// No rows.
Sql upsert(std::int32_t state_id, const domain::IconState& icon);
// The id of the state's icon row (rows: IdRow).
Sql find_id(std::int32_t state_id);
// The state's icon row at position 0; rows at other positions are not ours and stay.
Sql delete_by_state(std::int32_t state_id);
}  // namespace icon

}  // namespace korvel::persistence::statement
