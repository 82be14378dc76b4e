#pragma once
// Routines, global variables and plugin settings. Routines come back with empty action and
// parameter lists.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/entities/routines.hpp"
#include "domain/ports/repositories/connection.hpp"
#include "domain/result.hpp"
#include "domain/variable.hpp"

namespace korvel::domain {

struct NewRoutine {
  std::string uuid{};
  std::int32_t action_list_id = 0;
  std::string name{};
  std::optional<std::string> settings{};
};

struct RoutineChanges {
  std::int32_t id = 0;
  std::string name{};
  std::optional<std::string> settings{};
};

class RoutineRepository {
 public:
  virtual ~RoutineRepository() = default;

  // By name, byte for byte.
  virtual Result<std::vector<Routine>> list(DbConnection& db) const = 0;
  virtual Result<std::optional<Routine>> find(DbConnection& db, std::int32_t id) const = 0;
  virtual Result<std::optional<Routine>> find_by_uuid(DbConnection& db, std::string_view uuid) const = 0;
  virtual Result<Routine> insert(DbConnection& db, NewRoutine routine) const = 0;
  // A missing id fails as Infrastructure ("Record not found").
  virtual Result<Routine> update(DbConnection& db, RoutineChanges changes) const = 0;
  virtual Result<void> delete_routine(DbConnection& db, std::int32_t id) const = 0;
};

// A stored row that does not read (unknown type, value not of that type) fails the read; a listing
// then returns nothing.
class VariableRepository {
 public:
  virtual ~VariableRepository() = default;

  // By name, byte for byte.
  virtual Result<std::vector<Variable>> list(DbConnection& db) const = 0;
  virtual Result<std::optional<Variable>> find_by_uuid(DbConnection& db, std::string_view uuid) const = 0;
  // The first of `list` whose name equals `name` after full Unicode lower-casing of both.
  virtual Result<std::optional<Variable>> find_by_name(DbConnection& db, std::string_view name) const = 0;
  // The value must be of the given type (InvalidVariableValue otherwise; nothing is written).
  virtual Result<Variable> insert(DbConnection& db, NewVariable variable) const = 0;
  // The type is not compared here; a missing id fails as Infrastructure ("Record not found").
  virtual Result<Variable> update(DbConnection& db, VariableChangeSet changes) const = 0;
  virtual Result<void> delete_by_uuid(DbConnection& db, std::string_view uuid) const = 0;
};

class PluginRepository {
 public:
  virtual ~PluginRepository() = default;

  virtual Result<std::vector<PluginSettings>> list(DbConnection& db) const = 0;
  virtual Result<std::optional<PluginSettings>> find(DbConnection& db, std::int32_t id) const = 0;
  virtual Result<std::optional<PluginSettings>> find_by_name(DbConnection& db, std::string_view name) const = 0;
  // A missing id changes nothing.
  virtual Result<void> set_settings(DbConnection& db, std::int32_t id, std::optional<std::string> settings) const = 0;
  // One row per plugin id; a second upsert replaces the settings.
  virtual Result<void> upsert(DbConnection& db, std::string_view name, std::optional<std::string> settings) const = 0;
};

}  // namespace korvel::domain
