#pragma once
// The stored repositories the action compiler reads, and the compiler's connection to a pooled
// database: each compilation borrows one pooled connection for as long as its source lives. For test
// binaries that link the persistence layer.

#include <memory>

#include "application/action_service/compiler/action_compiler.hpp"
#include "application/action_service/compiler/repository_source.hpp"
#include "persistence/pool.hpp"
#include "persistence/repositories/action_repository.hpp"
#include "persistence/repositories/deck_repository.hpp"
#include "persistence/repositories/item_repository.hpp"
#include "persistence/repositories/routine_repository.hpp"
#include "persistence/repositories/state_repository.hpp"

namespace korvel::test_support {

// Kept alive for every source made from them.
struct CompilerRows {
  persistence::SqliteTriggerRepository triggers;
  persistence::SqliteActionRepository actions;
  persistence::SqliteActionChildListRepository child_lists;
  persistence::SqliteItemRepository items;
  persistence::SqliteStateRepository states;
  persistence::SqliteBoardRepository boards;
  persistence::SqliteProfileRepository profiles;
  persistence::SqliteRoutineRepository routines;
  persistence::SqliteRoutineParamRepository routine_params;

  application::action_service::compiler::CompilerRepositories refs() const {
    return {triggers, actions, child_lists, items, states, boards, profiles, routines, routine_params};
  }
};

inline application::action_service::compiler::Connect pooled_connect(persistence::DbPool pool,
                                                                      std::shared_ptr<const CompilerRows> rows) {
  return [pool = std::move(pool), rows = std::move(rows)]()
             -> domain::Result<std::unique_ptr<application::action_service::compiler::CompilerSource>> {
    auto connection = pool.get();
    if (!connection) return std::unexpected(domain::DomainError::infrastructure(connection.error().to_string()));
    auto lease = std::make_shared<persistence::PooledConnection>(std::move(*connection));
    return std::make_unique<application::action_service::compiler::RepositorySource>(rows->refs(), **lease, lease);
  };
}

}  // namespace korvel::test_support
