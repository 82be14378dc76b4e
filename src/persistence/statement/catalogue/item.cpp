/*
 * Builds the statements for items, each placed on a board by row and column. Apart from the two
 * deletes, the text is built once from dummy values in a function-local static, and each call
 * binds its own values in the order in which the text names them. The writes return no rows.
 */
#include "persistence/statement/catalogue/item.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "persistence/statement/catalogue/shared.hpp"
#include "persistence/statement/tables.hpp"

namespace korvel::persistence::statement {

namespace item {

using namespace catalogue_shared;  // NOLINT: the helpers every table's statements are written with

namespace {
// The order of these conditions is also the binding order that find_at relies on, so a change here
// has to be made there too.
Filter cell(std::int32_t board_id, std::int32_t row, std::int32_t col) {
  return Filter::eq(t::item, "board_id", board_id) && Filter::eq(t::item, "row", row) &&
         Filter::eq(t::item, "col", col);
}
}  // namespace

Sql find(std::int32_t id) {
  static const FixedText sql(select(t::item, by_id(t::item, 0)));
  return sql.with({id});
}

// In grid order, so that a board's items reach the window and the devices the same way every time;
// the unique cell index serves the order.
Sql list_by_board(std::int32_t board_id) {
  static const FixedText sql(
      select(t::item, Filter::eq(t::item, "board_id", 0), {{&t::item, "row"}, {&t::item, "col"}}));
  return sql.with({board_id});
}

Sql list_by_profile(std::int32_t profile_id) {
  // Row and column repeat from board to board, so without board_id in front the items of different
  // boards would be interleaved.
  static const FixedText sql(select(t::item, Filter::in_query(t::item, "board_id", board_ids_of_profile(0)),
                                    {{&t::item, "board_id"}, {&t::item, "row"}, {&t::item, "col"}}));
  return sql.with({profile_id});
}

Sql find_at(std::int32_t board_id, std::int32_t row, std::int32_t col) {
  static const FixedText sql(select(t::item, cell(0, 0, 0)));
  return sql.with({board_id, row, col});
}

Sql insert(std::int32_t board_id, std::int32_t row, std::int32_t col, const std::optional<std::string>& state) {
  // Null only marks the place of the state: the same text serves an absent state and a given one,
  // as the value is bound per call.
  static const FixedText sql(
      Insert{.into = &t::item, .values = {{"board_id", 0}, {"row", 0}, {"col", 0}, {"state", Null{}}}}.build());
  return sql.with({board_id, row, col, nullable(state)});
}

Sql update(std::int32_t id, std::int32_t board_id, std::int32_t row, std::int32_t col,
           const std::optional<std::string>& state) {
  static const FixedText sql(
      fixed_update(t::item, {{"board_id", 0}, {"row", 0}, {"col", 0}, {"state", Null{}}}, by_id(t::item, 0), false));
  // The id comes last although it is the first argument, because the assignments precede the WHERE
  // in the text. Moving item 9 to board 2, row 0, column 1 binds 2, 0, 1, the state, 9.
  return sql.with({board_id, row, col, nullable(state), id});
}

Sql write_state(std::int32_t id, std::optional<std::string> state) {
  static const FixedText sql(fixed_update(t::item, {{"state", Param(Null{})}}, by_id(t::item, 0), false));
  // Built in place: a braced list would copy the document.
  std::vector<Param> params;
  // Room for both parameters up front, so adding the id does not reallocate and shift the state
  // already placed.
  params.reserve(2);
  if (state) {
    // The string is this function's own, taken by value, so moving out of it leaves nothing of the
    // caller's changed.
    params.emplace_back(std::move(*state));
  } else {
    params.emplace_back(Null{});
  }
  // Must follow the state, since the WHERE comes after the assignment.
  params.emplace_back(id);
  return sql.with(std::move(params));
}

Sql delete_at(std::int32_t board_id, std::int32_t row, std::int32_t col) {
  return delete_where(t::item, cell(board_id, row, col));
}

Sql ids_of_board(std::int32_t board_id, std::int64_t limit) {
  // The limit of 1 only gives the text a limit to bind: a call for board 3 with limit 50 binds 3
  // and 50. As there is no order or offset, a caller working through a board in batches has to
  // delete each batch before asking for the next, or it may get the same ids again.
  static const FixedText sql(Select{.from = &t::item,
                                    .picked = {{&t::item, "id"}},
                                    .where = Filter::eq(t::item, "board_id", 0),
                                    .limit = 1}
                                 .build());
  return sql.with({board_id, limit});
}

Sql delete_many(Ids ids) { return delete_where(t::item, Filter::in(t::item, "id", ids)); }

}  // namespace item

}  // namespace korvel::persistence::statement
