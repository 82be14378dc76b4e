#pragma once
// The statements on the `profile` table (conventions: persistence/statement/catalogue.hpp).

#include <cstdint>
#include <string_view>

#include "persistence/statement/catalogue.hpp"
#include "persistence/statement/sql.hpp"

namespace korvel::persistence::statement {

// A profile whose deletion has begun is in `profile_deletion` until its last row is gone: the reads
// of profiles leave it out, as if it were gone already.
namespace profile {  // rows: ProfileJoin for the reads, RowFormat<domain::Profile> for insert and rename
Sql list_with_settings();
Sql find_with_settings(std::int32_t id);
Sql list_ids();  // rows: IdRow
Sql mark_deleting(std::int32_t id);
Sql list_deleting();  // rows: IdRow
Sql insert(std::string_view name);
Sql rename(std::int32_t id, std::string_view name);
Sql delete_profile(std::int32_t id);
}  // namespace profile

}  // namespace korvel::persistence::statement
