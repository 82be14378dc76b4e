/*
 * Creates, renames, sets and deletes variables in a migrated database and checks the returned
 * variable or the exact error text. The calls share the fixture's connection and build on each
 * other within a test, so their order matters.
 */
#include "persistence/transactions/variable_transactions.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "persistence/repositories/routine_repository.hpp"
#include "tx_fixture.hpp"

namespace {

using korvel::domain::ScalarValue;
using korvel::domain::VariableType;
using namespace korvel::persistence;
using namespace korvel::persistence::transactions;

class VariableWrite : public korvel::test::TxDb {
 protected:
  // `tx` is built from `repo`, and members are initialised in declaration order, so `repo` has to
  // come first.
  SqliteVariableRepository repo;
  VariableTransactions tx{repo};
};

TEST_F(VariableWrite, NamesAreUniqueIgnoringCaseButAVariableMayRecaseItsOwn) {
  // The umlaut is deliberate: SQLite's built-in NOCASE folds ASCII letters only and would take
  // "Zähler" and "ZÄHLER" for two names.
  auto counter = ok(tx.create_variable_tx(*db, "Zähler", VariableType::Number, true, ScalarValue::number(0)));
  ok(tx.create_variable_tx(*db, "other", VariableType::String, false, ScalarValue::string("")));
  EXPECT_EQ(
      failure(tx.create_variable_tx(*db, "ZÄHLER", VariableType::Number, true, ScalarValue::number(0))).to_string(),
      "Variable name already exists: ZÄHLER");
  // The new name matches the variable's own row, which the duplicate check has to leave out.
  EXPECT_EQ(ok(tx.update_variable_tx(*db, counter.uuid, "zähler", true, ScalarValue::number(2))).name, "zähler");
  EXPECT_EQ(failure(tx.update_variable_tx(*db, counter.uuid, "OTHER", true, ScalarValue::number(2))).to_string(),
            "Variable name already exists: OTHER");
  EXPECT_EQ(failure(tx.update_variable_tx(*db, "nope", "x", true, ScalarValue::number(2))).to_string(),
            "Variable not found: nope");
}

TEST_F(VariableWrite, ValuesMustFitTheTypeAndOnlyPersistentOnesAreWritten) {
  auto kept = ok(tx.create_variable_tx(*db, "kept", VariableType::Number, true, ScalarValue::number(1)));
  auto memory = ok(tx.create_variable_tx(*db, "memory", VariableType::Number, false, ScalarValue::number(1)));
  EXPECT_EQ(failure(tx.set_value_tx(*db, kept.uuid, ScalarValue::string("5"))).to_string(),
            "Invalid variable value: expected number value, got string value");
  // Infinity has the right type, so it gets past the type check and needs a refusal of its own.
  EXPECT_EQ(failure(tx.set_value_tx(*db, kept.uuid, ScalarValue::number(std::numeric_limits<double>::infinity())))
                .to_string(),
            "Invalid variable value: number value must be finite");
  EXPECT_EQ(ok(tx.set_value_tx(*db, kept.uuid, ScalarValue::number(5))).value, ScalarValue::number(5));
  // Setting a variable that is not persistent succeeds but stores nothing: the answer still holds
  // the 1 it was created with.
  EXPECT_EQ(ok(tx.set_value_tx(*db, memory.uuid, ScalarValue::number(5))).value, ScalarValue::number(1));
  ok(tx.delete_variable_tx(*db, memory.uuid));
  EXPECT_EQ(failure(tx.delete_variable_tx(*db, memory.uuid)).to_string(), "Variable not found: " + memory.uuid);
}

}  // namespace
