/*
 * Builds the SQL for profile rows and for the marks kept in `profile_deletion`. The three reads of
 * profiles share the not_deleting filter, which excludes each id that mark_deleting has inserted;
 * list_deleting returns those same ids through the very query the filter nests. Rename and delete
 * address the row by id alone, so they also reach a profile already marked.
 */
#include "persistence/statement/catalogue/profile.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

#include "persistence/statement/catalogue/shared.hpp"
#include "persistence/statement/tables.hpp"

namespace korvel::persistence::statement {

namespace profile {

using namespace catalogue_shared;  // NOLINT: the helpers every table's statements are written with

namespace {

Sql deleting_ids() {
  return Select{.from = &t::profile_deletion, .picked = {{&t::profile_deletion, "profile_id"}}}.build();
}

Filter not_deleting() { return Filter::not_in_query(t::profile, "id", deleting_ids()); }

}  // namespace

Sql list_with_settings() { return select_joined(profile_join(), not_deleting()); }

Sql find_with_settings(std::int32_t id) {
  // The 0 only shapes the text, written on the first call. The nested query binds nothing, so the
  // id is the sole placeholder and `with` takes one value.
  static const FixedText sql(select_joined(profile_join(), by_id(t::profile, 0) && not_deleting()));
  return sql.with({id});
}

Sql list_ids() { return Select{.from = &t::profile, .picked = {{&t::profile, "id"}}, .where = not_deleting()}.build(); }

Sql mark_deleting(std::int32_t id) {
  Entries entries;
  entries.add("profile_id", id);
  return Insert{.into = &t::profile_deletion, .values = entries.list()}.build();
}

Sql list_deleting() { return deleting_ids(); }

Sql insert(std::string_view name) {
  Entries entries;
  entries.add("name", text(name));
  return insert_returning(t::profile, entries);
}

Sql rename(std::int32_t id, std::string_view name) {
  return fixed_update(t::profile, {{"name", text(name)}}, by_id(t::profile, id), true);
}

Sql delete_profile(std::int32_t id) { return delete_where(t::profile, by_id(t::profile, id)); }

}  // namespace profile

}  // namespace korvel::persistence::statement
