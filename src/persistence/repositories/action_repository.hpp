/*
 * Declares how actions, the lists that hold them, their child lists and routine parameters are
 * read and changed in SQLite. The classes add no data members and their const methods take the
 * connection as an argument, so what one call leaves for the next lives in the database, not in
 * the object. A Result holds a value or an error, and an optional inside it keeps "nothing found"
 * apart from "failed". Spans and string views are borrowed, so the caller's data must outlive the
 * call.
 */
#pragma once
// The SQLite side of the action, action list, action child list and routine parameter repositories.

#include "domain/ports/repositories/action_repository.hpp"

namespace korvel::persistence {

class SqliteActionListRepository final : public domain::ActionListRepository {
 public:
  // Takes nothing but the connection, so the caller learns what was created from the returned
  // ActionList alone.
  domain::Result<domain::ActionList> insert(domain::DbConnection& db) const override;
  domain::Result<std::uint64_t> delete_many(domain::DbConnection& db, std::span<const std::int32_t> ids) const override;
};

class SqliteActionRepository final : public domain::ActionRepository {
 public:
  domain::Result<std::vector<domain::Action>> list_by_lists(
      domain::DbConnection& db, std::span<const std::int32_t> action_list_ids) const override;
  domain::Result<std::vector<domain::Action>> list_by_list(domain::DbConnection& db,
                                                           std::int32_t action_list_id) const override;
  domain::Result<std::vector<domain::ActionPlace>> list_places_by_lists(
      domain::DbConnection& db, std::span<const std::int32_t> action_list_ids) const override;
  domain::Result<std::optional<domain::Action>> find_by_uuid(domain::DbConnection& db,
                                                             std::string_view uuid) const override;
  domain::Result<std::vector<domain::Action>> list_by_group(domain::DbConnection& db,
                                                            std::string_view group) const override;
  domain::Result<domain::Action> insert(domain::DbConnection& db, domain::NewAction action) const override;
  domain::Result<domain::Action> update(domain::DbConnection& db, std::int32_t id,
                                        domain::ActionChangeSet changes) const override;
  // Takes the same NewAction type as insert, with the id beside it, whereas update takes a change
  // set.
  domain::Result<domain::Action> overwrite(domain::DbConnection& db, std::int32_t id,
                                          domain::NewAction values) const override;
  domain::Result<std::uint64_t> delete_many(domain::DbConnection& db, std::span<const std::int32_t> ids) const override;
  // Selects by owning list, while delete_many selects by action id. Both take int32_t spans, so
  // the compiler will not catch ids handed to the wrong one.
  domain::Result<std::uint64_t> delete_by_lists(domain::DbConnection& db,
                                                std::span<const std::int32_t> action_list_ids) const override;
};

class SqliteActionChildListRepository final : public domain::ActionChildListRepository {
 public:
  domain::Result<std::vector<domain::ActionChildList>> list_by_actions(
      domain::DbConnection& db, std::span<const std::int32_t> action_ids) const override;
  domain::Result<std::optional<domain::ActionChildList>> find_by_role(domain::DbConnection& db, std::int32_t action_id,
                                                                      std::string_view role) const override;
  // The action comes before the list; both ids are int32_t, so swapped arguments would still
  // compile.
  domain::Result<domain::ActionChildList> insert(domain::DbConnection& db, std::int32_t action_id,
                                                 std::int32_t action_list_id, std::string_view role) const override;
  domain::Result<std::uint64_t> delete_by_action(domain::DbConnection& db, std::int32_t action_id) const override;
  // The span is over std::string, so the caller needs contiguous owned strings; a vector of
  // string_view does not convert.
  domain::Result<std::uint64_t> delete_roles(domain::DbConnection& db, std::int32_t action_id,
                                             std::span<const std::string> roles) const override;
};

class SqliteRoutineParamRepository final : public domain::RoutineParamRepository {
 public:
  domain::Result<std::vector<domain::RoutineParam>> list_by_routine(domain::DbConnection& db,
                                                                    std::int32_t routine_id) const override;
  domain::Result<std::vector<domain::RoutineParam>> list_all(domain::DbConnection& db) const override;
  domain::Result<domain::RoutineParam> insert(domain::DbConnection& db, domain::NewRoutineParam param) const override;
  // There is no id parameter, unlike the action update, so the changes value itself has to
  // identify the row.
  domain::Result<domain::RoutineParam> update(domain::DbConnection& db,
                                              domain::RoutineParamChanges changes) const override;
  domain::Result<std::uint64_t> delete_many(domain::DbConnection& db, std::span<const std::int32_t> ids) const override;
};

}  // namespace korvel::persistence
