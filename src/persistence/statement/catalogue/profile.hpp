#pragma once
// The statements on the `profile` table (conventions: persistence/statement/catalogue.hpp).

#include <cstdint>
#include <string_view>

#include "persistence/statement/catalogue.hpp"
#include "persistence/statement/sql.hpp"

namespace korvel::persistence::statement {

namespace profile {  // rows: ProfileJoin for the reads, RowFormat<domain::Profile> for insert and rename
Sql list_with_settings();
Sql find_with_settings(std::int32_t id);
Sql list_ids();  // rows: IdRow
Sql insert(std::string_view name);
Sql rename(std::int32_t id, std::string_view name);
Sql delete_profile(std::int32_t id);
}  // namespace profile

}  // namespace korvel::persistence::statement
