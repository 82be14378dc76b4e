#pragma once
// The routine write port over the writer connection: each call runs one routine transaction body
// through DbWriter::write on repositories the adapter owns (they hold no state).

#include "domain/ports/routine_writes.hpp"
#include "persistence/pool.hpp"
#include "persistence/repositories/action_repository.hpp"
#include "persistence/repositories/routine_repository.hpp"
#include "persistence/transactions/routine_transactions.hpp"

namespace korvel::persistence::transactions {

class WriterRoutineWrites final : public domain::RoutineWrites {
 public:
  explicit WriterRoutineWrites(DbWriter writer);
  // The transactions refer to the repositories held here.
  WriterRoutineWrites(const WriterRoutineWrites&) = delete;
  WriterRoutineWrites& operator=(const WriterRoutineWrites&) = delete;

  domain::Result<std::vector<domain::Routine>> get_routines() override;
  domain::Result<domain::Routine> create_routine(std::string name, std::vector<domain::EditedAction> actions,
                                                 const domain::SaveCheck& check) override;
  domain::Result<domain::Routine> rename_routine(std::int32_t id, std::string name) override;
  domain::Result<domain::Routine> get_routine_actions(std::int32_t id) override;
  domain::Result<domain::Routine> set_routine_actions(std::int32_t id, std::optional<std::string> settings,
                                                      std::vector<domain::RoutineParamInput> params,
                                                      std::vector<domain::EditedAction> actions,
                                                      const domain::CallCycleCheck& check,
                                                      const domain::SaveCheck& save_check) override;
  domain::Result<domain::Routine> duplicate_routine(std::int32_t id) override;
  domain::Result<std::int32_t> test_routine(std::int32_t id) override;
  domain::Result<void> delete_routine(std::int32_t id) override;

 private:
  RoutineRepositories repositories() const { return {routines_, params_, {actions_, lists_, child_lists_}}; }

  DbWriter writer_;
  SqliteRoutineRepository routines_;
  SqliteRoutineParamRepository params_;
  SqliteActionRepository actions_;
  SqliteActionListRepository lists_;
  SqliteActionChildListRepository child_lists_;
  // For every body but the save of actions, which is given its call-cycle check per call.
  RoutineTransactions transactions_{repositories(), {}};
};

}  // namespace korvel::persistence::transactions
