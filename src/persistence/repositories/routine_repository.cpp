/*
 * Runs the catalogue's statements for routines, variables and plugins and hands back domain
 * records. Routine and plugin rows are read straight into their domain types. Variable rows hold
 * the type and value as text, so they pass through a conversion that can fail, and writes turn the
 * value into text first. Lookups give an empty optional when there is no row, while deletes and
 * plugin writes report only whether the statement ran.
 */
#include "persistence/repositories/routine_repository.hpp"

#include <utility>

#include "persistence/repositories/mapped.hpp"
#include "persistence/row_conversions.hpp"
#include "persistence/statement/assembly.hpp"
#include "persistence/statement/catalogue/plugin.hpp"
#include "persistence/statement/catalogue/routine.hpp"
#include "persistence/statement/catalogue/variable.hpp"
#include "support/text/unicode.hpp"

namespace korvel::persistence {

namespace st = statement;
using domain::Result;
using RoutineRow = st::RowFormat<domain::Routine>;
using VariableRow = st::RowFormat<st::VariableRow>;
using PluginRow = st::RowFormat<domain::PluginSettings>;

// ---- routines ----

Result<std::vector<domain::Routine>> SqliteRoutineRepository::list(domain::DbConnection& db) const {
  return st::fetch_all<RoutineRow>(db, st::routine::list());
}

// A missing id is an empty optional, so a caller must check both the Result and the optional
// inside it.
Result<std::optional<domain::Routine>> SqliteRoutineRepository::find(domain::DbConnection& db, std::int32_t id) const {
  return st::fetch_optional<RoutineRow>(db, st::routine::find(id));
}

Result<std::optional<domain::Routine>> SqliteRoutineRepository::find_by_uuid(domain::DbConnection& db,
                                                                             std::string_view uuid) const {
  return st::fetch_optional<RoutineRow>(db, st::routine::find_by_uuid(uuid));
}

// The insert is run as a fetch, so the statement has to give back the new row. The caller gets the
// record from that row, including its id, not a copy of the arguments.
Result<domain::Routine> SqliteRoutineRepository::insert(domain::DbConnection& db, domain::NewRoutine routine) const {
  return st::fetch_one<RoutineRow>(
      db, st::routine::insert(routine.uuid, routine.action_list_id, routine.name, routine.settings));
}

Result<domain::Routine> SqliteRoutineRepository::update(domain::DbConnection& db,
                                                        domain::RoutineChanges changes) const {
  return st::fetch_one<RoutineRow>(db, st::routine::update(changes.id, changes.name, changes.settings));
}

// Succeeds even when no routine has the id, because the changed count is not looked at.
Result<void> SqliteRoutineRepository::delete_routine(domain::DbConnection& db, std::int32_t id) const {
  return execute_only(db, st::routine::delete_routine(id));
}

// ---- variables ----

namespace {

// Fails when the type name or the value text cannot be parsed. The type and value are read as
// views into `row`, which this function owns for the length of the call.
Result<domain::Variable> variable_from(st::VariableRow row) {
  return variable_from_row(row.id, std::move(row.uuid), std::move(row.name), row.type, row.persistent, row.value);
}

// Shared by insert and update, whose statements give back the written row. The result is decoded
// from that row, so it goes through the same parsing as a variable read later.
Result<domain::Variable> one_variable(sqlite::Connection& db, const st::Sql& sql) {
  auto row = st::fetch_one<VariableRow>(db, sql);
  if (!row) {
    return std::unexpected(std::move(row.error()));
  }
  return variable_from(std::move(*row));
}

}  // namespace

Result<std::vector<domain::Variable>> SqliteVariableRepository::list(domain::DbConnection& db) const {
  auto rows = st::fetch_all<VariableRow>(db, st::variable::list());
  if (!rows) {
    return std::unexpected(std::move(rows.error()));
  }
  // `variable_from` returns a Result for each row, which `fetch_all_as` would leave inside the
  // list, so the rows are fetched raw and converted in this second step.
  return st::collect_converted_rows(std::move(*rows), variable_from);
}

// There are three outcomes: an error from the read or the conversion, an empty optional when no
// row has the uuid, or the converted variable.
Result<std::optional<domain::Variable>> SqliteVariableRepository::find_by_uuid(domain::DbConnection& db,
                                                                               std::string_view uuid) const {
  auto row = st::fetch_optional<VariableRow>(db, st::variable::find_by_uuid(uuid));
  if (!row) {
    return std::unexpected(std::move(row.error()));
  }
  // This test has to come before the conversion, which dereferences the optional row.
  if (!*row) {
    return std::optional<domain::Variable>();
  }
  auto variable = variable_from(std::move(**row));
  if (!variable) {
    return std::unexpected(std::move(variable.error()));
  }
  return std::optional<domain::Variable>(std::move(*variable));
}

// The match is made in memory against a lower-cased name, so each call reads the whole variable
// list. A search for "Volume" looks for "volume".
Result<std::optional<domain::Variable>> SqliteVariableRepository::find_by_name(domain::DbConnection& db,
                                                                               std::string_view name) const {
  const std::string wanted = support::text::to_lower(name);
  // An error from `list` fails the lookup and is not taken as "no such name".
  auto variables = list(db);
  if (!variables) {
    return std::unexpected(std::move(variables.error()));
  }
  // `wanted` has to be in lower case already, which is why it is prepared above.
  return st::find_by_lowercase_name(*variables, wanted);
}

Result<domain::Variable> SqliteVariableRepository::insert(domain::DbConnection& db,
                                                          domain::NewVariable variable) const {
  // Checked before anything is written, so a value that does not fit the declared type leaves the
  // table untouched.
  auto checked = variable.value.expect_type(variable.type);
  if (!checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto value = variable.value.to_text();
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  return one_variable(db,
                      st::variable::insert(variable.uuid, variable.name, variable.type, variable.persistent, *value));
}

// The type is not among the values written. The new text is parsed with the type named in the
// returned row, and a text that does not parse comes back as an error.
Result<domain::Variable> SqliteVariableRepository::update(domain::DbConnection& db,
                                                          domain::VariableChangeSet changes) const {
  auto value = changes.value.to_text();
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  return one_variable(db, st::variable::update(changes.id, changes.name, changes.persistent, *value));
}

// An unknown uuid is not reported.
Result<void> SqliteVariableRepository::delete_by_uuid(domain::DbConnection& db, std::string_view uuid) const {
  return execute_only(db, st::variable::delete_by_uuid(uuid));
}

// ---- plugins ----

Result<std::vector<domain::PluginSettings>> SqlitePluginRepository::list(domain::DbConnection& db) const {
  return st::fetch_all<PluginRow>(db, st::plugin::list());
}

// Plugin rows need no conversion step, so the read's own Result and optional are returned as they
// are.
Result<std::optional<domain::PluginSettings>> SqlitePluginRepository::find(domain::DbConnection& db,
                                                                           std::int32_t id) const {
  return st::fetch_optional<PluginRow>(db, st::plugin::find(id));
}

// The name goes to the statement as given, without the lower-casing that the variable lookup does,
// and at most one row is read.
Result<std::optional<domain::PluginSettings>> SqlitePluginRepository::find_by_name(domain::DbConnection& db,
                                                                                   std::string_view name) const {
  return st::fetch_optional<PluginRow>(db, st::plugin::find_by_name(name));
}

// Addresses an existing plugin by id. When no plugin has that id the call still succeeds, so a
// caller who needs to know must look it up with `find` first.
Result<void> SqlitePluginRepository::set_settings(domain::DbConnection& db, std::int32_t id,
                                                  std::optional<std::string> settings) const {
  return execute_only(db, st::plugin::set_settings(id, settings));
}

// Works by name, so the caller needs no id. Nothing is read back; `find_by_name` gives the row
// afterwards.
Result<void> SqlitePluginRepository::upsert(domain::DbConnection& db, std::string_view name,
                                            std::optional<std::string> settings) const {
  return execute_only(db, st::plugin::upsert(name, settings));
}

}  // namespace korvel::persistence
