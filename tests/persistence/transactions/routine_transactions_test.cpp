/*
 * Runs RoutineTransactions on a test database to check parameter validation, the call-cycle check,
 * duplication and deletion. The fixture passes in SQLite repositories and replaces the cycle check
 * with a callback that counts its calls and refuses on request. Tests call the transaction methods
 * directly on the fixture's connection, then compare the returned values with row counts. Steps
 * within a test depend on their order, because later saves use the ids and rows left by earlier
 * ones.
 */
#include "persistence/transactions/routine_transactions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "persistence/repositories/action_repository.hpp"
#include "persistence/repositories/routine_repository.hpp"
#include "tx_fixture.hpp"

namespace {

using korvel::domain::DomainError;
using korvel::domain::VariableType;
using korvel::test::edited;
using namespace korvel::persistence;
using namespace korvel::persistence::transactions;

class RoutineWrite : public korvel::test::TxDb {
 protected:
  SqliteRoutineRepository routine_repo;
  SqliteRoutineParamRepository param_repo;
  int cycle_checks = 0;
  bool refuse_cycle = false;
  // The callback reads refuse_cycle when it is called, so a test can first create a routine and
  // then switch the refusal on. The counter, the flag and the repositories are declared above and
  // so exist before this member is built.
  RoutineTransactions tx{RoutineRepositories{routine_repo, param_repo, actions},
                         [this](korvel::domain::DbConnection&, const korvel::domain::Routine& routine,
                                const std::vector<EditedAction>&) -> korvel::domain::Result<void> {
                           ++cycle_checks;
                           if (refuse_cycle) return std::unexpected(DomainError::routine_call_cycle(routine.name));
                           return {};
                         }};
};

struct ParamCase {
  const char* what;
  std::vector<RoutineParamInput> params;
  std::string error;
};

TEST_F(RoutineWrite, ParametersAreCheckedBeforeAnythingIsWritten) {
  auto routine = ok(tx.create_routine_tx(*db, "R", {}));
  // Stores a parameter with the key 'old' and keeps its id. The two kept-key cases refer to it by
  // that id, and the row count in the loop watches over it.
  const auto kept = ok(tx.set_routine_actions_tx(*db, routine.id, std::nullopt,
                                                 {{std::nullopt, "old", "Old", VariableType::Number}}, {}))
                        .params.at(0)
                        .id;
  // Keys are trimmed before they are compared: " k " collides with "k", and the message quotes the
  // trimmed form. A no-break space inside a key is refused like other whitespace. The kept-key
  // pair puts the stored parameter first and then last, because a clash must be found in either
  // order.
  const std::vector<ParamCase> cases = {
      {"blank name",
       {{std::nullopt, "k", "  ", VariableType::String}},
       "Invalid routine parameter: parameter name is required"},
      {"control in name",
       {{std::nullopt, "k", "a\x01", VariableType::String}},
       "Invalid routine parameter: name must not contain control characters"},
      {"blank key",
       {{std::nullopt, " ", "N", VariableType::String}},
       "Invalid routine parameter: parameter key is missing"},
      {"long key",
       {{std::nullopt, std::string(61, 'k'), "N", VariableType::String}},
       "Invalid routine parameter: key must be at most 60 characters"},
      {"dot",
       {{std::nullopt, "a.b", "N", VariableType::String}},
       "Invalid routine parameter: key must not contain a dot; it would make the reference address ambiguous"},
      {"inner space",
       {{std::nullopt, "a\u00a0b", "N", VariableType::String}},
       "Invalid routine parameter: key must not contain whitespace or control characters"},
      {"repeat",
       {{std::nullopt, "k", "A", VariableType::String}, {std::nullopt, " k ", "B", VariableType::String}},
       "Invalid routine parameter: duplicate parameter key 'k'"},
      {"kept key before",
       {{kept, "old", "Old", VariableType::Number}, {std::nullopt, "old", "A", VariableType::String}},
       "Invalid routine parameter: duplicate parameter key 'old'"},
      {"kept key after",
       {{std::nullopt, "old", "A", VariableType::String}, {kept, "old", "Old", VariableType::Number}},
       "Invalid routine parameter: duplicate parameter key 'old'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(failure(tx.sync_routine_params(*db, routine.id, c.params)).to_string(), c.error);
    // Most lists leave 'old' out, so a save that deleted before checking would show 0 here. In the
    // kept-key cases an insert made too early would show 2.
    EXPECT_EQ(count("SELECT count(*) FROM routine_param WHERE key = 'old'"), 1);
  }
  // The longest accepted key is 60 characters, one fewer than in the refused case. The list omits
  // 'old', so the result holds the new parameter alone.
  EXPECT_TRUE(
      ok(tx.sync_routine_params(*db, routine.id, {{std::nullopt, std::string(60, 'k'), "N", VariableType::String}}))
          .size() == 1);
}

TEST_F(RoutineWrite, AKeyRemovedInASaveIsNotFreeInThatSave) {
  auto routine = ok(tx.create_routine_tx(*db, "R", {}));
  const auto old = ok(tx.sync_routine_params(*db, routine.id, {{std::nullopt, "old", "Old", VariableType::Number}}));
  // The padded key is trimmed to 'old' and meets the stored key. Leaving the stored parameter out
  // of the list does not release its key within the same call.
  EXPECT_EQ(failure(tx.sync_routine_params(*db, routine.id, {{std::nullopt, " old ", "A", VariableType::String}}))
                .to_string(),
            "Invalid routine parameter: duplicate parameter key 'old'");
  // Nothing was deleted: the stored parameter is still the one the references point at.
  const auto kept = "SELECT count(*) FROM routine_param WHERE type = 'number' AND id = " + std::to_string(old.at(0).id);
  EXPECT_EQ(count(kept.c_str()), 1);
  // A later save may take the key once the parameter is gone.
  ok(tx.sync_routine_params(*db, routine.id, {}));
  // The type differs from the first 'old', which was a number, so getting a string back shows a
  // new parameter and not the earlier one revived.
  const auto fresh = ok(tx.sync_routine_params(*db, routine.id, {{std::nullopt, "old", "A", VariableType::String}}));
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].type, VariableType::String);
}

TEST_F(RoutineWrite, KeptParametersChangeOnlyNameAndPosition) {
  auto routine = ok(tx.create_routine_tx(*db, "R", {}));
  auto first = ok(tx.sync_routine_params(
      *db, routine.id,
      {{std::nullopt, "a", "A", VariableType::Number}, {std::nullopt, "b", "B", VariableType::String}}));
  // Keeps b by its id, drops a by leaving it out, and adds c. For the kept row the key "ignored"
  // and the Boolean type have no effect, the name is trimmed to "B2", and the position follows the
  // list, so b moves from 1 to 0. One row goes and one comes, which leaves 2.
  auto again = ok(tx.sync_routine_params(
      *db, routine.id,
      {{first[1].id, "ignored", " B2 ", VariableType::Boolean}, {std::nullopt, "c", "C", VariableType::String}}));
  EXPECT_EQ(again[0].id, first[1].id);
  EXPECT_EQ(again[0].key, "b");
  EXPECT_EQ(again[0].name, "B2");
  EXPECT_EQ(again[0].type, VariableType::String);
  EXPECT_EQ(again[0].position, 0);
  EXPECT_EQ(again[1].position, 1);
  EXPECT_EQ(count("SELECT count(*) FROM routine_param"), 2);
}

TEST_F(RoutineWrite, ACallCycleStopsTheSaveBeforeItWrites) {
  auto routine = ok(tx.create_routine_tx(*db, "R", {edited("a")}));
  refuse_cycle = true;
  // Both the "{}" settings and the empty action list would change the stored routine. The
  // surviving action and the NULL settings therefore show that neither was written.
  EXPECT_EQ(failure(tx.set_routine_actions_tx(*db, routine.id, "{}", {}, {})).kind(),
            korvel::domain::DomainErrorKind::RoutineCallCycle);
  // A count of one means that this save ran the check and that creating the routine with an action
  // did not.
  EXPECT_EQ(cycle_checks, 1);
  EXPECT_EQ(count("SELECT count(*) FROM action"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM routine WHERE settings IS NULL"), 1);
  EXPECT_EQ(failure(tx.rename_routine_tx(*db, 99, "X")).to_string(), "Routine not found: 99");
}

TEST_F(RoutineWrite, ADuplicatePointsItsSelfReferencesAtTheCopy) {
  auto routine = ok(tx.create_routine_tx(*db, "R", {}));
  ok(tx.sync_routine_params(*db, routine.id, {{std::nullopt, "p", "P", VariableType::Number}}));
  auto call = edited("c", {}, "call-routine");
  // The routine refers to itself in two forms, as a bare uuid and inside a parameter address. The
  // uuid is known only after creation, so the actions are saved in a separate step.
  call.settings = "{\"routine\":\"" + routine.uuid + "\",\"arg\":\"params." + routine.uuid + ".p\"}";
  auto branch = edited("b", {}, "if-else");
  // Nesting the call under a branch means the copy has to rewrite settings below the top level
  // too.
  branch.children["then"] = {call};
  ok(save_action_tree(actions, *db, {branch}, routine.action_list_id));

  auto copy = ok(tx.duplicate_routine_tx(*db, routine.id));
  EXPECT_NE(copy.uuid, routine.uuid);
  EXPECT_EQ(copy.name, "R");
  ASSERT_EQ(copy.params.size(), 1u);
  EXPECT_EQ(copy.params[0].key, "p");
  EXPECT_EQ(*copy.actions.at(0).children.at("then").at(0).settings,
            "{\"routine\":\"" + copy.uuid + "\",\"arg\":\"params." + copy.uuid + ".p\"}");
  EXPECT_EQ(ok(tx.get_routines_tx(*db)).at(1).params.size(), 1u);
}

TEST_F(RoutineWrite, DeletingARoutineTakesItsParametersAndWholeTree) {
  auto branch = edited("b", {}, "if-else");
  branch.children["then"] = {edited("deep")};
  auto routine = ok(tx.create_routine_tx(*db, "R", {branch}));
  ok(tx.sync_routine_params(*db, routine.id, {{std::nullopt, "p", "P", VariableType::Number}}));
  EXPECT_EQ(ok(tx.test_routine_tx(*db, routine.id)), routine.action_list_id);
  ok(tx.delete_routine_tx(*db, routine.id));
  // The action "deep" hangs under the if-else branch, so its absence shows that deletion reached
  // past the routine's own list.
  EXPECT_FALSE(ok(action_repo.find_by_uuid(*db, "deep")));
  // Counts cannot be negative, so a sum of 0 means both tables are empty.
  EXPECT_EQ(count("SELECT count(*) FROM action_list") + count("SELECT count(*) FROM routine_param"), 0);
  EXPECT_EQ(failure(tx.delete_routine_tx(*db, routine.id)), DomainError::routine_not_found(routine.id));
}

}  // namespace
