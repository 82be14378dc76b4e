/*
 * Builds the statements for clients, whose rows tie a uuid and a name to a profile and a board.
 * Text and values are made together on each call. Only the update has a column list that varies,
 * and building it can fail, so its result has to be checked before the statement is used.
 */
#include "persistence/statement/catalogue/client.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

#include "persistence/statement/catalogue/shared.hpp"
#include "persistence/statement/tables.hpp"

namespace korvel::persistence::statement {

namespace client {

using namespace catalogue_shared;  // NOLINT: the helpers every table's statements are written with

Sql find(std::int32_t id) { return select(t::client, by_id(t::client, id)); }

Sql find_by_uuid(std::string_view uuid) { return select(t::client, Filter::eq(t::client, "uuid", text(uuid))); }

Sql list() { return select(t::client, std::nullopt, {{&t::client, "id"}}); }

Sql insert(std::string_view uuid, std::string_view name, std::int32_t profile_id, std::int32_t board_id) {
  Entries entries;
  entries.add("uuid", text(uuid)).add("name", text(name)).add("profile_id", profile_id).add("board_id", board_id);
  return insert_returning(t::client, entries);
}

sqlite::SqlResult<Sql> update(std::int32_t id, const domain::ClientChangeSet& changes) {
  Entries set;
  // Only the fields the change set carries become assignments: one with just a name leaves uuid,
  // profile_id and board_id as stored. With no field at all the list is empty, and SQL has no
  // UPDATE without an assignment.
  set.add_if("uuid", changes.uuid)
      .add_if("name", changes.name)
      .add_if("profile_id", changes.profile_id)
      .add_if("board_id", changes.board_id);
  return Update{.table = &t::client, .set = set.list(), .where = by_id(t::client, id), .returning = true}.build();
}

Sql delete_client(std::int32_t id) { return delete_where(t::client, by_id(t::client, id)); }

}  // namespace client

}  // namespace korvel::persistence::statement
