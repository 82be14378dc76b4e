#pragma once
// The statements on the `queue` table (conventions: persistence/statement/catalogue.hpp).

#include <cstdint>
#include <string_view>

#include "persistence/statement/catalogue.hpp"
#include "persistence/statement/sql.hpp"

namespace korvel::persistence::statement {

namespace queue {  // rows: domain::Queue
Sql find(std::int32_t id);
Sql list();
Sql insert(std::string_view name);
Sql rename(std::int32_t id, std::string_view name);
Sql delete_queue(std::int32_t id);
}  // namespace queue

}  // namespace korvel::persistence::statement
