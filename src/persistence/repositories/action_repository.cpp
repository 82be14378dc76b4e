/*
 * Carries repository calls for action lists, actions, their child lists and routine parameters to
 * SQLite: a builder makes the statement, a helper runs it on the caller's connection, and rows, a
 * count or an error come back. No method begins a transaction of its own, so calls that must stand
 * or fall together belong in one transaction of the caller, such as the body of DbWriter::write.
 * Routine parameters are first read as plain rows and then converted to domain values.
 */
#include "persistence/repositories/action_repository.hpp"

#include <utility>

#include "persistence/repositories/mapped.hpp"
#include "persistence/statement/assembly.hpp"
#include "persistence/statement/catalogue/action.hpp"
#include "persistence/statement/catalogue/action_child_list.hpp"
#include "persistence/statement/catalogue/action_list.hpp"
#include "persistence/statement/catalogue/routine_param.hpp"

namespace korvel::persistence {

namespace st = statement;
using domain::Result;
using ActionRow = st::RowFormat<domain::Action>;
using ChildListRow = st::RowFormat<domain::ActionChildList>;
using ParamRow = st::RowFormat<st::RoutineParamRow>;

Result<domain::ActionList> SqliteActionListRepository::insert(domain::DbConnection& db) const {
  const st::Sql sql = st::action_list::insert();
  auto id = st::insert_row(db, sql);
  if (!id) {
    return std::unexpected(std::move(id.error()));
  }
  // Only the id comes from the database; the other member is left empty, as a new list has no
  // content to report.
  return domain::ActionList{*id, {}};
}

// A count below `ids.size()` is passed on as it is, not turned into an error; the caller compares
// if it matters.
Result<std::uint64_t> SqliteActionListRepository::delete_many(domain::DbConnection& db,
                                                              std::span<const std::int32_t> ids) const {
  return st::execute(db, st::action_list::delete_many(ids));
}

// Actions of all the given lists come back in one flat vector; `action_list_id` tells them apart.
// ActionRow reads what the statement selects, so a column added to one has to be added to the
// other.
Result<std::vector<domain::Action>> SqliteActionRepository::list_by_lists(
    domain::DbConnection& db, std::span<const std::int32_t> action_list_ids) const {
  return st::fetch_all<ActionRow>(db, st::action::list_by_lists(action_list_ids));
}

Result<std::vector<domain::Action>> SqliteActionRepository::list_by_list(domain::DbConnection& db,
                                                                         std::int32_t action_list_id) const {
  return st::fetch_all<ActionRow>(db, st::action::list_by_list(action_list_id));
}

// Reads with a row format of its own, so a change to the columns of ActionRow does not carry over
// to this query.
Result<std::vector<domain::ActionPlace>> SqliteActionRepository::list_places_by_lists(
    domain::DbConnection& db, std::span<const std::int32_t> action_list_ids) const {
  return st::fetch_all<st::RowFormat<domain::ActionPlace>>(db, st::action::list_places_by_lists(action_list_ids));
}

// An unknown uuid is an empty optional, not an error; the error side is kept for a read that
// failed.
Result<std::optional<domain::Action>> SqliteActionRepository::find_by_uuid(domain::DbConnection& db,
                                                                           std::string_view uuid) const {
  return st::fetch_optional<ActionRow>(db, st::action::find_by_uuid(uuid));
}

// No list id is passed on, so the result is not narrowed to one list here.
Result<std::vector<domain::Action>> SqliteActionRepository::list_by_group(domain::DbConnection& db,
                                                                          std::string_view group) const {
  return st::fetch_all<ActionRow>(db, st::action::list_by_group(group));
}

// Every column is written, so the new row is the given values.
Result<domain::Action> SqliteActionRepository::insert(domain::DbConnection& db, domain::NewAction action) const {
  const st::Sql sql = st::action::insert(action);
  // Has to run before the strings are moved out of `action` below.
  auto id = st::insert_row(db, sql);
  if (!id) {
    return std::unexpected(std::move(id.error()));
  }
  // A new column must be added both to the statement and to this initialiser, or the returned
  // action would differ from the stored row.
  return domain::Action{.id = *id,
                        .uuid = std::move(action.uuid),
                        .action_list_id = action.action_list_id,
                        .kind = std::move(action.kind),
                        .group = std::move(action.group),
                        .position = action.position,
                        .settings = std::move(action.settings),
                        .enabled = action.enabled};
}

// The change set need not hold the whole action, so the result is read from the row that the
// statement returns rather than put together from the arguments, as insert and overwrite do.
Result<domain::Action> SqliteActionRepository::update(domain::DbConnection& db, std::int32_t id,
                                                      domain::ActionChangeSet changes) const {
  // Assembling this statement can fail, and then the error goes back before the database is
  // touched.
  auto sql = st::built(st::action::update(id, changes));
  if (!sql) {
    return std::unexpected(std::move(sql.error()));
  }
  return st::fetch_one<ActionRow>(db, *sql);
}

Result<domain::Action> SqliteActionRepository::overwrite(domain::DbConnection& db, std::int32_t id,
                                                         domain::NewAction values) const {
  auto changed = st::execute(db, st::action::overwrite(id, values));
  if (!changed) {
    return std::unexpected(std::move(changed.error()));
  }
  // An UPDATE that matches no row still succeeds in SQLite, with a count of 0; without this test
  // the caller would get an action that does not exist. SQLite counts matched rows, so overwriting
  // a row with equal values gives 1 and passes.
  if (*changed == 0) {
    return std::unexpected(infrastructure_error(sqlite::SqlError::not_found()));
  }
  // Built from the values just written, with no second read; they are moved only now that the
  // statement has run.
  domain::Action action;
  action.id = id;
  action.uuid = std::move(values.uuid);
  action.action_list_id = values.action_list_id;
  action.kind = std::move(values.kind);
  action.group = std::move(values.group);
  action.position = values.position;
  action.settings = std::move(values.settings);
  action.enabled = values.enabled;
  return action;
}

Result<std::uint64_t> SqliteActionRepository::delete_many(domain::DbConnection& db,
                                                          std::span<const std::int32_t> ids) const {
  return st::execute(db, st::action::delete_many(ids));
}

// Takes ids of lists where delete_many takes ids of actions. Both are spans of the same integer
// type, so the compiler does not catch a mix-up.
Result<std::uint64_t> SqliteActionRepository::delete_by_lists(domain::DbConnection& db,
                                                              std::span<const std::int32_t> action_list_ids) const {
  return st::execute(db, st::action::delete_by_lists(action_list_ids));
}

Result<std::vector<domain::ActionChildList>> SqliteActionChildListRepository::list_by_actions(
    domain::DbConnection& db, std::span<const std::int32_t> action_ids) const {
  return st::fetch_all<ChildListRow>(db, st::action_child_list::list_by_actions(action_ids));
}

// An action without a list in that role gives an empty optional.
Result<std::optional<domain::ActionChildList>> SqliteActionChildListRepository::find_by_role(
    domain::DbConnection& db, std::int32_t action_id, std::string_view role) const {
  return st::fetch_optional<ChildListRow>(db, st::action_child_list::find_by_role(action_id, role));
}

// The action's id comes before the list's id; swapping them still compiles. The result is the row
// that the statement returns, so the statement must yield one.
Result<domain::ActionChildList> SqliteActionChildListRepository::insert(domain::DbConnection& db,
                                                                        std::int32_t action_id,
                                                                        std::int32_t action_list_id,
                                                                        std::string_view role) const {
  return st::fetch_one<ChildListRow>(db, st::action_child_list::insert(action_id, action_list_id, role));
}

// Passes no role, so it does not tell the action's child lists apart; delete_roles narrows the
// deletion to the named ones.
Result<std::uint64_t> SqliteActionChildListRepository::delete_by_action(domain::DbConnection& db,
                                                                        std::int32_t action_id) const {
  return st::execute(db, st::action_child_list::delete_by_action(action_id));
}

Result<std::uint64_t> SqliteActionChildListRepository::delete_roles(domain::DbConnection& db, std::int32_t action_id,
                                                                    std::span<const std::string> roles) const {
  return st::execute(db, st::action_child_list::delete_roles(action_id, roles));
}

namespace {

// Shared by both listings: a failed read returns at once, and conversion starts only when all rows
// have been fetched.
Result<std::vector<domain::RoutineParam>> params(domain::DbConnection& db, const st::Sql& sql) {
  auto rows = st::fetch_all<ParamRow>(db, sql);
  if (!rows) {
    return std::unexpected(std::move(rows.error()));
  }
  return st::collect_converted_rows(std::move(*rows), st::routine_param_from_row);
}

// Serves insert and update, whose statements must therefore yield the written row in the columns
// that ParamRow reads.
Result<domain::RoutineParam> one_param(domain::DbConnection& db, const st::Sql& sql) {
  auto row = st::fetch_one<ParamRow>(db, sql);
  if (!row) {
    return std::unexpected(std::move(row.error()));
  }
  return st::routine_param_from_row(std::move(*row));
}

}  // namespace

Result<std::vector<domain::RoutineParam>> SqliteRoutineParamRepository::list_by_routine(domain::DbConnection& db,
                                                                                        std::int32_t routine_id) const {
  return params(db, st::routine_param::list_by_routine(routine_id));
}

// Covers every routine in one query, which spares a caller that needs them all one list_by_routine
// call per routine.
Result<std::vector<domain::RoutineParam>> SqliteRoutineParamRepository::list_all(domain::DbConnection& db) const {
  return params(db, st::routine_param::list_all());
}

Result<domain::RoutineParam> SqliteRoutineParamRepository::insert(domain::DbConnection& db,
                                                                  domain::NewRoutineParam param) const {
  return one_param(db, st::routine_param::insert(param.routine_id, param.key, param.name, param.kind, param.position));
}

// Only the name and the position are handed on; `changes.id` picks the row. The key, the kind and
// the owning routine are not passed, so they cannot be changed through this call.
Result<domain::RoutineParam> SqliteRoutineParamRepository::update(domain::DbConnection& db,
                                                                  domain::RoutineParamChanges changes) const {
  return one_param(db, st::routine_param::update(changes.id, changes.name, changes.position));
}

Result<std::uint64_t> SqliteRoutineParamRepository::delete_many(domain::DbConnection& db,
                                                                std::span<const std::int32_t> ids) const {
  return st::execute(db, st::routine_param::delete_many(ids));
}

}  // namespace korvel::persistence
