/*
 * Builds the statements that read, write and delete action rows; nothing is executed here, each
 * function hands back text plus values for the caller to run. Where the shape is fixed or varies
 * only with the length of an id list, a function-local static holds the composed text and each
 * call supplies its values through `with`. The partial update, the deletes and the lookups by uuid
 * or group are built on each call instead.
 */
#include "persistence/statement/catalogue/action.hpp"

#include <cstdint>
#include <string_view>

#include "persistence/statement/catalogue/shared.hpp"
#include "persistence/statement/tables.hpp"

namespace korvel::persistence::statement {

namespace action {

using namespace catalogue_shared;  // NOLINT: the helpers every table's statements are written with

Sql list_by_lists(Ids action_list_ids) {
  static const InListText sql([](Ids ids) {
    return select(t::action, Filter::in(t::action, "action_list_id", ids), {{&t::action, "position"}});
  });
  return sql.with(action_list_ids);
}

Sql list_places_by_lists(Ids action_list_ids) {
  // The lambda captures nothing, because the static outlives the call that first creates it; the
  // ids must arrive through its parameter.
  static const InListText sql([](Ids ids) {
    return Select{
        .from = &t::action,
        .picked = {{&t::action, "id"}, {&t::action, "action_list_id"}},
        .where = Filter::in(t::action, "action_list_id", ids)}
        .build();
  });
  return sql.with(action_list_ids);
}

Sql list_by_list(std::int32_t action_list_id) {
  // The 0 only shapes the text when it is first composed; `with` supplies the real list id on
  // every call.
  static const FixedText sql(select(t::action, Filter::eq(t::action, "action_list_id", 0), {{&t::action, "position"}}));
  return sql.with({action_list_id});
}

Sql find_by_uuid(std::string_view uuid) {
  return select(t::action, Filter::eq(t::action, "uuid", text(uuid)), {}, true);
}

Sql list_by_group(std::string_view group) {
  return select(t::action, Filter::eq(t::action, "group", text(group)), {{&t::action, "position"}});
}

Sql insert(const domain::NewAction& action) {
  static const FixedText sql(Insert{.into = &t::action,
                                    .values = {{"enabled", true},
                                               {"action_list_id", 0},
                                               {"uuid", text("")},
                                               {"type", text("")},
                                               {"group", text("")},
                                               {"position", 0},
                                               {"settings", Null{}}}}
                                 .build());
  // Values are matched by position, so this order must follow the column list above: `enabled`
  // comes first here but last before the id in `overwrite`.
  return sql.with({action.enabled, action.action_list_id, action.uuid, action.kind, action.group, action.position,
                   nullable(action.settings)});
}

sqlite::SqlResult<Sql> update(std::int32_t id, const domain::ActionChangeSet& changes) {
  Entries set;
  set.add_if("uuid", changes.uuid)
      .add_if("action_list_id", changes.action_list_id)
      .add_if("type", changes.kind)
      .add_if("group", changes.group)
      .add_if("position", changes.position);
  // Settings have two levels of absence: an unset outer optional leaves the column alone, while a
  // set one holding no settings writes NULL.
  if (changes.settings) {
    set.add("settings", nullable(*changes.settings));
  }
  set.add_if("enabled", changes.enabled);
  return Update{.table = &t::action, .set = set.list(), .where = by_id(t::action, id), .returning = true}.build();
}

Sql overwrite(std::int32_t id, const domain::NewAction& values) {
  static const FixedText sql(fixed_update(t::action,
                                          {{"uuid", text("")},
                                           {"action_list_id", 0},
                                           {"type", text("")},
                                           {"group", text("")},
                                           {"position", 0},
                                           {"settings", Null{}},
                                           {"enabled", true}},
                                          by_id(t::action, 0), false));
  // The id goes last because the WHERE clause follows SET: seven column values, then the id as the
  // eighth.
  return sql.with({values.uuid, values.action_list_id, values.kind, values.group, values.position,
                   nullable(values.settings), values.enabled, id});
}

Sql delete_many(Ids ids) { return delete_where(t::action, Filter::in(t::action, "id", ids)); }

// Removes the actions by their owning lists, so callers need not collect action ids first.
Sql delete_by_lists(Ids action_list_ids) {
  return delete_where(t::action, Filter::in(t::action, "action_list_id", action_list_ids));
}

}  // namespace action

}  // namespace korvel::persistence::statement
