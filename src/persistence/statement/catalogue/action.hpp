#pragma once
// The statements on the `action` table (conventions: persistence/statement/catalogue.hpp).

#include <cstdint>
#include <string_view>

#include "domain/entities/deck.hpp"
#include "persistence/sqlite/error.hpp"
#include "persistence/statement/catalogue.hpp"
#include "persistence/statement/sql.hpp"

namespace korvel::persistence::statement {

namespace action {  // rows: domain::Action
Sql list_by_lists(Ids action_list_ids);
Sql list_by_list(std::int32_t action_list_id);
// The id and list of each action of the lists, unordered (rows: domain::ActionPlace).
Sql list_places_by_lists(Ids action_list_ids);
Sql find_by_uuid(std::string_view uuid);
Sql list_by_group(std::string_view group);
// Every column, NULL for absent settings; no rows: the new id is the connection's last.
Sql insert(const domain::NewAction& action);
// Only the present entries; an empty change set is `no_changes_error()`.
sqlite::SqlResult<Sql> update(std::int32_t id, const domain::ActionChangeSet& changes);
// Every column but the id, without rows: the caller knows the row it wrote.
Sql overwrite(std::int32_t id, const domain::NewAction& values);
Sql delete_many(Ids ids);
Sql delete_by_lists(Ids action_list_ids);
}  // namespace action

}  // namespace korvel::persistence::statement
