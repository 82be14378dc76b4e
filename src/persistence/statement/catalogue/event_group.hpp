#pragma once
// The statements on the `event_group` table (conventions: persistence/statement/catalogue.hpp).

#include <cstdint>
#include <string_view>

#include "persistence/statement/catalogue.hpp"
#include "persistence/statement/sql.hpp"

namespace korvel::persistence::statement {

namespace event_group {  // rows: domain::EventGroup
Sql find(std::int32_t id);
Sql list();
Sql insert(std::string_view name);
Sql rename(std::int32_t id, std::string_view name);
Sql set_enabled(std::int32_t id, bool enabled);
Sql delete_group(std::int32_t id);
}  // namespace event_group

}  // namespace korvel::persistence::statement
