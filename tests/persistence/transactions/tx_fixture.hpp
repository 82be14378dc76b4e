#pragma once
// A migrated database with the real repositories, for running transaction bodies.

#include "persistence/repositories/action_repository.hpp"
#include "persistence/repositories/repo_fixture.hpp"
#include "persistence/transactions/action_tree.hpp"

namespace korvel::test {

class TxDb : public RepoDb {
 protected:
  persistence::SqliteActionRepository action_repo;
  persistence::SqliteActionListRepository list_repo;
  persistence::SqliteActionChildListRepository child_repo;
  persistence::transactions::ActionRepositories actions{action_repo, list_repo, child_repo};

  // A stored action list with no actions.
  std::int32_t new_list() { return ok(persistence::transactions::create_action_list(actions, *db)); }
};

// An edited action for the store; children are added by the test.
inline persistence::transactions::EditedAction edited(std::string uuid, std::optional<std::int32_t> id = {},
                                                      std::string kind = "delay") {
  persistence::transactions::EditedAction action;
  action.id = id;
  action.uuid = std::move(uuid);
  action.kind = std::move(kind);
  action.group = "system";
  return action;
}

}  // namespace korvel::test
