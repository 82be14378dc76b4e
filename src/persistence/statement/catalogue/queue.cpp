/*
 * Builds the SQL that reads, adds, renames and deletes rows of `queue`. The statements are
 * assembled anew on each call from the shared builders, and the list is ordered by name.
 */
#include "persistence/statement/catalogue/queue.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

#include "persistence/statement/catalogue/shared.hpp"
#include "persistence/statement/tables.hpp"

namespace korvel::persistence::statement {

namespace queue {

using namespace catalogue_shared;  // NOLINT: the helpers every table's statements are written with

Sql find(std::int32_t id) { return select(t::queue, by_id(t::queue, id)); }

Sql list() { return select(t::queue, std::nullopt, {{&t::queue, "name"}}); }

Sql insert(std::string_view name) {
  Entries entries;
  entries.add("name", text(name));
  return insert_returning(t::queue, entries);
}

// fixed_update dereferences what build() returns, so its SET list must never be empty; the one
// name entry meets that.
Sql rename(std::int32_t id, std::string_view name) {
  return fixed_update(t::queue, {{"name", text(name)}}, by_id(t::queue, id), true);
}

Sql delete_queue(std::int32_t id) { return delete_where(t::queue, by_id(t::queue, id)); }

}  // namespace queue

}  // namespace korvel::persistence::statement
