#pragma once
// The statements on the `item` table (conventions: persistence/statement/catalogue.hpp).

#include <cstdint>
#include <optional>
#include <string>

#include "persistence/statement/catalogue.hpp"
#include "persistence/statement/sql.hpp"

namespace korvel::persistence::statement {

namespace item {  // rows: ItemRow
Sql find(std::int32_t id);
// By row, then column.
Sql list_by_board(std::int32_t board_id);
// The items of the profile's boards, by board id, then row and column: each board's items in the
// order list_by_board reads them.
Sql list_by_profile(std::int32_t profile_id);
Sql find_at(std::int32_t board_id, std::int32_t row, std::int32_t col);
// `state` is the item state JSON, NULL when absent. No rows: the new id is the connection's last.
Sql insert(std::int32_t board_id, std::int32_t row, std::int32_t col, const std::optional<std::string>& state);
// Every column but the id, without rows.
Sql update(std::int32_t id, std::int32_t board_id, std::int32_t row, std::int32_t col,
           const std::optional<std::string>& state);
// The state column alone, without rows.
Sql write_state(std::int32_t id, std::optional<std::string> state);
Sql delete_at(std::int32_t board_id, std::int32_t row, std::int32_t col);
// rows: IdRow. Up to `limit` ids of the board's items, in no set order.
Sql ids_of_board(std::int32_t board_id, std::int64_t limit);
Sql delete_many(Ids ids);
}  // namespace item

}  // namespace korvel::persistence::statement
