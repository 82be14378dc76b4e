/*
 * Runs each routine call as a lambda given to writer_.write, which supplies the connection for the
 * matching _tx method. Creating a routine and saving its actions add domain::run_checked, which
 * receives the body and the caller's SaveCheck side by side. The lambdas capture the call's
 * parameters by reference, so they rely on write being done with them when it returns.
 */
#include "persistence/transactions/writer_routine_writes.hpp"

#include <utility>

namespace korvel::persistence::transactions {

using domain::DbConnection;
using domain::EditedAction;
using domain::Result;
using domain::Routine;

WriterRoutineWrites::WriterRoutineWrites(DbWriter writer) : writer_(std::move(writer)) {}

// Each body runs once, so it may move from what the call was given.

Result<std::vector<Routine>> WriterRoutineWrites::get_routines() {
  // The listing uses the writer connection too, so it goes through the same write call as the
  // changes.
  return writer_.write([&](DbConnection& db) { return transactions_.get_routines_tx(db); });
}

Result<Routine> WriterRoutineWrites::create_routine(std::string name, std::vector<EditedAction> actions,
                                                    const domain::SaveCheck& check) {
  return writer_.write([&](DbConnection& db) {
    // The body works on the tx that run_checked hands it, not on the captured db, and
    // create_routine_tx is not told about the check.
    return domain::run_checked(
        db, [&](DbConnection& tx) { return transactions_.create_routine_tx(tx, std::move(name), std::move(actions)); },
        check);
  });
}

Result<Routine> WriterRoutineWrites::rename_routine(std::int32_t id, std::string name) {
  return writer_.write([&](DbConnection& db) { return transactions_.rename_routine_tx(db, id, std::move(name)); });
}

Result<Routine> WriterRoutineWrites::get_routine_actions(std::int32_t id) {
  return writer_.write([&](DbConnection& db) { return transactions_.get_routine_actions_tx(db, id); });
}

Result<Routine> WriterRoutineWrites::set_routine_actions(std::int32_t id, std::optional<std::string> settings,
                                                         std::vector<domain::RoutineParamInput> params,
                                                         std::vector<EditedAction> actions,
                                                         const domain::CallCycleCheck& check,
                                                         const domain::SaveCheck& save_check) {
  // The member transactions_ holds an empty call-cycle check, so the save builds its own object
  // with the caller's check over the same repositories. The lambda captures it by reference, so it
  // has to stay in this scope until write returns.
  const RoutineTransactions checked(repositories(), check);
  return writer_.write([&](DbConnection& db) {
    return domain::run_checked(
        db,
        [&](DbConnection& tx) {
          return checked.set_routine_actions_tx(tx, id, std::move(settings), std::move(params), std::move(actions));
        },
        save_check);
  });
}

Result<Routine> WriterRoutineWrites::duplicate_routine(std::int32_t id) {
  return writer_.write([&](DbConnection& db) { return transactions_.duplicate_routine_tx(db, id); });
}

Result<std::int32_t> WriterRoutineWrites::test_routine(std::int32_t id) {
  return writer_.write([&](DbConnection& db) { return transactions_.test_routine_tx(db, id); });
}

Result<void> WriterRoutineWrites::delete_routine(std::int32_t id) {
  return writer_.write([&](DbConnection& db) { return transactions_.delete_routine_tx(db, id); });
}

}  // namespace korvel::persistence::transactions
