/*
 * Builds the statements for a board and for its row in the page table, which refers to the board
 * by board_id. Full reads go through one shared join and so yield one row shape, while the insert
 * returns the bare board row. A board has to be inserted before its page, because insert_page
 * needs the board's id.
 */
#include "persistence/statement/catalogue/board.hpp"

#include <cstdint>
#include <string_view>

#include "persistence/statement/catalogue/shared.hpp"
#include "persistence/statement/tables.hpp"

namespace korvel::persistence::statement {

namespace board {

using namespace catalogue_shared;  // NOLINT: the helpers every table's statements are written with

Sql find(std::int32_t id) {
  static const FixedText sql(select_joined(board_join(), by_id(t::board, 0)));
  return sql.with({id});
}

Sql list_by_profile(std::int32_t profile_id) {
  return select_joined(board_join(), Filter::eq(t::board, "profile_id", profile_id), {{&t::board, "id"}});
}

Sql first_id_of_profile(std::int32_t profile_id) {
  static const FixedText sql(Select{.from = &t::board,
                                    .picked = {{&t::board, "id"}},
                                    .where = Filter::eq(t::board, "profile_id", 0),
                                    .order = {{&t::board, "id"}},
                                    .limit_one = true}
                                 .build());
  // The limit is the last parameter, so profile 4 binds 4 and then 1. Ordering by id before that
  // cut is what makes the result the lowest id and not an arbitrary one.
  return sql.with({profile_id, std::int64_t{1}});
}

Sql find_by_uuid(std::int32_t profile_id, std::string_view uuid) {
  // The uuid is matched within one profile, so the same uuid under another profile is not found.
  static const FixedText sql(
      select_joined(board_join(), Filter::eq(t::board, "profile_id", 0) && Filter::eq(t::board, "uuid", text(""))));
  return sql.with({profile_id, text(uuid)});
}

Sql insert(const domain::NewBoard& board) {
  Entries entries;
  entries.add("profile_id", board.profile_id)
      .add("uuid", board.uuid)
      .add("name", nullable(board.name))
      .add("icon", nullable(board.icon))
      .add("auto_return", board.auto_return);
  return insert_returning(t::board, entries);
}

Sql insert_page(std::int32_t board_id, std::int32_t position, bool returning) {
  Entries entries;
  entries.add("board_id", board_id).add("position", position);
  return Insert{.into = &t::page, .values = entries.list(), .returning = returning}.build();
}

Sql update(const domain::BoardChangeSet& changes) {
  // Both columns are written on each call: a change set without a name stores NULL and does not
  // keep the old name.
  return fixed_update(t::board, {{"name", nullable(changes.name)}, {"auto_return", changes.auto_return}},
                      by_id(t::board, changes.id), false);
}

Sql set_page_position(std::int32_t board_id, std::int32_t position) {
  // Filters by the board and not by the page's own id, so callers need not know the page's id.
  return fixed_update(t::page, {{"position", position}}, Filter::eq(t::page, "board_id", board_id), false);
}

Sql delete_board(std::int32_t id) { return delete_where(t::board, by_id(t::board, id)); }

Sql delete_page(std::int32_t board_id) { return delete_where(t::page, Filter::eq(t::page, "board_id", board_id)); }

}  // namespace board

}  // namespace korvel::persistence::statement
