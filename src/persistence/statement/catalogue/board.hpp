#pragma once
// The statements on the `board` table (conventions: persistence/statement/catalogue.hpp).

#include <cstdint>
#include <string_view>

#include "domain/entities/deck.hpp"
#include "persistence/statement/catalogue.hpp"
#include "persistence/statement/sql.hpp"

namespace korvel::persistence::statement {

namespace board {  // rows: BoardJoin for the reads, RowFormat<domain::Board> for the insert
Sql find(std::int32_t id);
Sql list_by_profile(std::int32_t profile_id);
// rows: IdRow. The profile's board of the lowest id, if it has one.
Sql first_id_of_profile(std::int32_t profile_id);
Sql find_by_uuid(std::int32_t profile_id, std::string_view uuid);
Sql insert(const domain::NewBoard& board);
// The page of a board just inserted, returned (rows: domain::Page), or pinned later (no rows).
Sql insert_page(std::int32_t board_id, std::int32_t position, bool returning);
Sql update(const domain::BoardChangeSet& changes);
Sql set_page_position(std::int32_t board_id, std::int32_t position);
Sql delete_board(std::int32_t id);
Sql delete_page(std::int32_t board_id);
}  // namespace board

}  // namespace korvel::persistence::statement
