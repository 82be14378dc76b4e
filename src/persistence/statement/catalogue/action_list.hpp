#pragma once
// The statements on the `action_list` table (conventions: persistence/statement/catalogue.hpp).

#include "persistence/statement/catalogue.hpp"
#include "persistence/statement/sql.hpp"

namespace korvel::persistence::statement {

namespace action_list {
// No rows: the new id is the connection's last.
Sql insert();
Sql delete_many(Ids ids);
}  // namespace action_list

}  // namespace korvel::persistence::statement
