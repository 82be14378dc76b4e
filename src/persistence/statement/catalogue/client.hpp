#pragma once
// The statements on the `client` table (conventions: persistence/statement/catalogue.hpp).

#include <cstdint>
#include <string_view>

#include "domain/entities/deck.hpp"
#include "persistence/sqlite/error.hpp"
#include "persistence/statement/catalogue.hpp"
#include "persistence/statement/sql.hpp"

namespace korvel::persistence::statement {

namespace client {  // rows: domain::Client
Sql find(std::int32_t id);
Sql find_by_uuid(std::string_view uuid);
Sql list();
Sql insert(std::string_view uuid, std::string_view name, std::int32_t profile_id, std::int32_t board_id);
sqlite::SqlResult<Sql> update(std::int32_t id, const domain::ClientChangeSet& changes);
Sql delete_client(std::int32_t id);
}  // namespace client

}  // namespace korvel::persistence::statement
