#pragma once
// The routine transactions, each run as one transaction on the writer connection and to its commit
// before returning. Every failure rolls the whole transaction back. Names arrive already checked and
// cleaned by the routine service.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domain/action.hpp"
#include "domain/entities/routines.hpp"
#include "domain/ports/repositories/connection.hpp"
#include "domain/ports/save_check.hpp"
#include "domain/result.hpp"

namespace korvel::domain {

// Fails with RoutineCallCycle when saving `actions` into `routine` (as stored) would let it call
// itself. Runs on the transaction's connection before anything is written, so it sees the routines
// as they stand inside that transaction.
using CallCycleCheck = std::function<Result<void>(DbConnection&, const Routine& routine,
                                                  const std::vector<EditedAction>& actions)>;

class RoutineWrites {
 public:
  virtual ~RoutineWrites() = default;

  // By name, each with its parameters.
  virtual Result<std::vector<Routine>> get_routines() = 0;
  // A new uuid and action list; then `check`.
  virtual Result<Routine> create_routine(std::string name, std::vector<EditedAction> actions,
                                         const SaveCheck& check) = 0;
  virtual Result<Routine> rename_routine(std::int32_t id, std::string name) = 0;
  // With its parameters and action tree.
  virtual Result<Routine> get_routine_actions(std::int32_t id) = 0;
  // RoutineNotFound for an unknown id; then `check`, then the settings, the parameters (checked and
  // reconciled by id), the action tree and `save_check`. Gives the routine with what was saved.
  virtual Result<Routine> set_routine_actions(std::int32_t id, std::optional<std::string> settings,
                                              std::vector<RoutineParamInput> params,
                                              std::vector<EditedAction> actions, const CallCycleCheck& check,
                                              const SaveCheck& save_check) = 0;
  virtual Result<Routine> duplicate_routine(std::int32_t id) = 0;
  // The routine's action list id.
  virtual Result<std::int32_t> test_routine(std::int32_t id) = 0;
  virtual Result<void> delete_routine(std::int32_t id) = 0;
};

}  // namespace korvel::domain
