#pragma once
// The routine transactions: list, create, rename, load with actions, save settings, parameters and
// actions, duplicate, look up for a test run, delete.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domain/entities/routines.hpp"
#include "domain/ports/repositories/action_repository.hpp"
#include "domain/ports/repositories/routine_repository.hpp"
#include "domain/ports/routine_writes.hpp"
#include "domain/result.hpp"
#include "persistence/transactions/action_tree.hpp"

namespace korvel::persistence::transactions {

using domain::RoutineParamInput;

// Owned by the routine service; run before anything is written.
using domain::CallCycleCheck;

struct RoutineRepositories {
  const domain::RoutineRepository& routines;
  const domain::RoutineParamRepository& params;
  ActionRepositories actions;
};

class RoutineTransactions {
 public:
  RoutineTransactions(RoutineRepositories repos, CallCycleCheck check_call_cycle)
      : repos_(repos), check_call_cycle_(std::move(check_call_cycle)) {}

  domain::Result<std::vector<domain::Routine>> get_routines_tx(domain::DbConnection& db) const;
  domain::Result<domain::Routine> create_routine_tx(domain::DbConnection& db, std::string name,
                                                    std::vector<EditedAction> actions) const;
  domain::Result<domain::Routine> rename_routine_tx(domain::DbConnection& db, std::int32_t id, std::string name) const;
  domain::Result<domain::Routine> get_routine_actions_tx(domain::DbConnection& db, std::int32_t id) const;
  domain::Result<domain::Routine> set_routine_actions_tx(domain::DbConnection& db, std::int32_t id,
                                                         std::optional<std::string> settings,
                                                         std::vector<RoutineParamInput> params,
                                                         std::vector<EditedAction> actions) const;
  // Same name and parameters under a new uuid; the copied routine's uuid in any action's settings
  // becomes the copy's, so its calls to itself and its parameter references point at the copy.
  domain::Result<domain::Routine> duplicate_routine_tx(domain::DbConnection& db, std::int32_t id) const;
  domain::Result<std::int32_t> test_routine_tx(domain::DbConnection& db, std::int32_t id) const;
  // Its parameters and whole action tree go with it.
  domain::Result<void> delete_routine_tx(domain::DbConnection& db, std::int32_t id) const;

  // Deletes the stored parameters the input does not name, then updates (name, position) or inserts
  // each input parameter at its index; returns them in input order.
  domain::Result<std::vector<domain::RoutineParam>> sync_routine_params(domain::DbConnection& db,
                                                                        std::int32_t routine_id,
                                                                        std::vector<RoutineParamInput> params) const;

 private:
  domain::Result<domain::Routine> load(domain::DbConnection& db, std::int32_t id) const;

  RoutineRepositories repos_;
  CallCycleCheck check_call_cycle_;
};

}  // namespace korvel::persistence::transactions
