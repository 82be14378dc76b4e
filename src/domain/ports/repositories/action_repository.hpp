#pragma once
// Actions, action lists, the child lists that nest lists below actions, and routine parameters.
// Actions are read with empty `children`, lists of them in ascending position.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/action.hpp"
#include "domain/entities/deck.hpp"
#include "domain/entities/routines.hpp"
#include "domain/ports/repositories/connection.hpp"
#include "domain/result.hpp"

namespace korvel::domain {

struct ActionList {
  std::int32_t id = 0;
  std::vector<Action> actions{};

  friend bool operator==(const ActionList&, const ActionList&) = default;
};

struct NewRoutineParam {
  std::int32_t routine_id = 0;
  std::string key{};
  std::string name{};
  VariableType kind = VariableType::String;
  std::int32_t position = 0;
};

// Key, kind and routine of a parameter never change.
struct RoutineParamChanges {
  std::int32_t id = 0;
  std::string name{};
  std::int32_t position = 0;
};

class ActionListRepository {
 public:
  virtual ~ActionListRepository() = default;

  virtual Result<ActionList> insert(DbConnection& db) const = 0;
  // Takes the lists' actions and owners with them.
  virtual Result<std::uint64_t> delete_many(DbConnection& db, std::span<const std::int32_t> ids) const = 0;
};

class ActionRepository {
 public:
  virtual ~ActionRepository() = default;

  // Ordered by position across all the lists.
  virtual Result<std::vector<Action>> list_by_lists(DbConnection& db,
                                                    std::span<const std::int32_t> action_list_ids) const = 0;
  virtual Result<std::vector<Action>> list_by_list(DbConnection& db, std::int32_t action_list_id) const = 0;
  // Only where the lists' actions sit, in no particular order: for a writer that needs to know which
  // actions a list holds, not what they hold.
  virtual Result<std::vector<ActionPlace>> list_places_by_lists(
      DbConnection& db, std::span<const std::int32_t> action_list_ids) const = 0;
  virtual Result<std::optional<Action>> find_by_uuid(DbConnection& db, std::string_view uuid) const = 0;
  virtual Result<std::vector<Action>> list_by_group(DbConnection& db, std::string_view group) const = 0;
  virtual Result<Action> insert(DbConnection& db, NewAction action) const = 0;
  // Writes only the given values; nothing given, or a missing id, fails as Infrastructure.
  virtual Result<Action> update(DbConnection& db, std::int32_t id, ActionChangeSet changes) const = 0;
  // Writes every column of the action from `values`, which is then the whole row: nothing is read
  // back. A missing id fails as Infrastructure.
  virtual Result<Action> overwrite(DbConnection& db, std::int32_t id, NewAction values) const = 0;
  virtual Result<std::uint64_t> delete_many(DbConnection& db, std::span<const std::int32_t> ids) const = 0;
  virtual Result<std::uint64_t> delete_by_lists(DbConnection& db,
                                                std::span<const std::int32_t> action_list_ids) const = 0;
};

class ActionChildListRepository {
 public:
  virtual ~ActionChildListRepository() = default;

  // In the order the database returns them.
  virtual Result<std::vector<ActionChildList>> list_by_actions(DbConnection& db,
                                                               std::span<const std::int32_t> action_ids) const = 0;
  // Roles compare exactly.
  virtual Result<std::optional<ActionChildList>> find_by_role(DbConnection& db, std::int32_t action_id,
                                                              std::string_view role) const = 0;
  virtual Result<ActionChildList> insert(DbConnection& db, std::int32_t action_id, std::int32_t action_list_id,
                                         std::string_view role) const = 0;
  virtual Result<std::uint64_t> delete_by_action(DbConnection& db, std::int32_t action_id) const = 0;
  virtual Result<std::uint64_t> delete_roles(DbConnection& db, std::int32_t action_id,
                                             std::span<const std::string> roles) const = 0;
};

// An action list's stored actions by position, with their child lists to any depth.
class ActionTreeLoader {
 public:
  virtual ~ActionTreeLoader() = default;

  virtual Result<std::vector<Action>> load_action_tree(DbConnection& db, std::int32_t action_list_id) const = 0;
};

// A stored type that names no variable type fails the read with InvalidVariableValue.
class RoutineParamRepository {
 public:
  virtual ~RoutineParamRepository() = default;

  // Ascending position.
  virtual Result<std::vector<RoutineParam>> list_by_routine(DbConnection& db, std::int32_t routine_id) const = 0;
  // By routine id, then position.
  virtual Result<std::vector<RoutineParam>> list_all(DbConnection& db) const = 0;
  virtual Result<RoutineParam> insert(DbConnection& db, NewRoutineParam param) const = 0;
  // A missing id fails as Infrastructure ("Record not found").
  virtual Result<RoutineParam> update(DbConnection& db, RoutineParamChanges changes) const = 0;
  virtual Result<std::uint64_t> delete_many(DbConnection& db, std::span<const std::int32_t> ids) const = 0;
};

}  // namespace korvel::domain
