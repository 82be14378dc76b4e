/*
 * Declares the classes that carry out three domain repository interfaces on SQLite. They declare
 * no fields, and each method is const and works on the connection it is given, so the caller
 * decides which calls share a connection and its transaction. Errors travel in the Result, and a
 * lookup that finds nothing is a success holding an empty optional.
 */
#pragma once
// The SQLite side of the routine, variable and plugin repositories.

#include "domain/ports/repositories/routine_repository.hpp"

namespace korvel::persistence {

// Reads and writes routines without any conversion between the row and the domain type.
class SqliteRoutineRepository final : public domain::RoutineRepository {
 public:
  domain::Result<std::vector<domain::Routine>> list(domain::DbConnection& db) const override;
  domain::Result<std::optional<domain::Routine>> find(domain::DbConnection& db, std::int32_t id) const override;
  domain::Result<std::optional<domain::Routine>> find_by_uuid(domain::DbConnection& db,
                                                              std::string_view uuid) const override;
  // Returns the stored routine, so the caller learns its id here.
  domain::Result<domain::Routine> insert(domain::DbConnection& db, domain::NewRoutine routine) const override;
  domain::Result<domain::Routine> update(domain::DbConnection& db, domain::RoutineChanges changes) const override;
  domain::Result<void> delete_routine(domain::DbConnection& db, std::int32_t id) const override;
};

// Keeps a variable's value as text beside the name of its type. Reading can therefore fail on the
// content of a row as well as on the query.
class SqliteVariableRepository final : public domain::VariableRepository {
 public:
  domain::Result<std::vector<domain::Variable>> list(domain::DbConnection& db) const override;
  domain::Result<std::optional<domain::Variable>> find_by_uuid(domain::DbConnection& db,
                                                               std::string_view uuid) const override;
  // Ignores the case of the name given, at the cost of reading the full list.
  domain::Result<std::optional<domain::Variable>> find_by_name(domain::DbConnection& db,
                                                               std::string_view name) const override;
  // Rejects a value that does not match the variable's type before writing.
  domain::Result<domain::Variable> insert(domain::DbConnection& db, domain::NewVariable variable) const override;
  // Changes the name, the persistent flag and the value of the variable with the given id, not its
  // type.
  domain::Result<domain::Variable> update(domain::DbConnection& db, domain::VariableChangeSet changes) const override;
  domain::Result<void> delete_by_uuid(domain::DbConnection& db, std::string_view uuid) const override;
};

// Plugin settings are an optional text that is passed through without being parsed.
class SqlitePluginRepository final : public domain::PluginRepository {
 public:
  domain::Result<std::vector<domain::PluginSettings>> list(domain::DbConnection& db) const override;
  domain::Result<std::optional<domain::PluginSettings>> find(domain::DbConnection& db, std::int32_t id) const override;
  domain::Result<std::optional<domain::PluginSettings>> find_by_name(domain::DbConnection& db,
                                                                     std::string_view name) const override;
  // Reports nothing about whether the plugin exists.
  domain::Result<void> set_settings(domain::DbConnection& db, std::int32_t id,
                                    std::optional<std::string> settings) const override;
  // Takes the name as its key, unlike `set_settings`, which needs the id.
  domain::Result<void> upsert(domain::DbConnection& db, std::string_view name,
                              std::optional<std::string> settings) const override;
};

}  // namespace korvel::persistence
