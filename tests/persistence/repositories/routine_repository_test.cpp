/*
 * Tests the repositories for routines, variables and plugin settings against a migrated database.
 * Records go in through the repositories and are read back through them, while raw SQL sets up
 * action lists, looks at the stored text and plants a row the repository cannot decode. The tests
 * also fix which calls on a missing record fail, as the updates do, and which succeed quietly, as
 * the deletes do.
 */
#include "persistence/repositories/routine_repository.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "persistence/repositories/repo_fixture.hpp"

namespace {

namespace domain = korvel::domain;
using domain::DomainErrorKind;
using domain::ScalarValue;
using domain::VariableType;

// Keeps the order of the records, so comparing the result also checks how a listing is sorted.
template <class T>
std::vector<std::string> names(const std::vector<T>& records) {
  std::vector<std::string> out;
  for (const auto& record : records) out.push_back(record.name);
  return out;
}

class RoutineRepo : public korvel::test::RepoDb {
 protected:
  korvel::persistence::SqliteRoutineRepository routines;
  korvel::persistence::SqliteVariableRepository variables;
  korvel::persistence::SqlitePluginRepository plugins;
};

TEST_F(RoutineRepo, RoutinesListByNameByteForByteWithEmptyActionsAndParams) {
  // A routine refers to its action list by id, so the lists have to exist before the routines are
  // inserted.
  seed("INSERT INTO action_list (id) VALUES (1), (2), (3), (4)");
  // The names go in as b, A, a, so a listing in insertion order would not pass for a sorted one.
  for (auto [uuid, list, name] : {std::tuple{"r1", 1, "b"}, {"r2", 2, "A"}, {"r3", 3, "a"}}) {
    const auto stored = ok(routines.insert(*db, {uuid, list, name, std::nullopt}));
    EXPECT_TRUE(stored.actions.empty() && stored.params.empty());
  }
  // By byte value 'A' is 65, 'a' is 97 and 'b' is 98. An order that ignores case would leave "A"
  // and "a" tied.
  EXPECT_EQ(names(ok(routines.list(*db))), (std::vector<std::string>{"A", "a", "b"}));
  EXPECT_EQ(ok(routines.find_by_uuid(*db, "r3"))->name, "a");
  EXPECT_EQ(ok(routines.find(*db, 42)), std::nullopt);

  const auto changed = ok(routines.update(*db, {1, "c", "{}"}));
  // The update was given only the id, the name and the last text, so uuid "r1" and action list 1
  // must come from the stored row.
  EXPECT_EQ(changed, (domain::Routine{1, "r1", 1, "c", "{}", {}, {}}));
  EXPECT_EQ(failure(routines.update(*db, {42, "x", std::nullopt})).to_string(),
            "Infrastructure error: Record not found");

  ok(routines.delete_routine(*db, 1));
  // Deleting an id that does not exist succeeds, unlike updating one.
  ok(routines.delete_routine(*db, 42));
  // Deleting a routine's action list takes the routine with it.
  seed("DELETE FROM action_list WHERE id = 2");
  EXPECT_EQ(names(ok(routines.list(*db))), (std::vector<std::string>{"a"}));
}

TEST_F(RoutineRepo, VariableValuesAreStoredAsJsonOfTheirType) {
  struct Case {
    const char* name;
    VariableType type;
    ScalarValue value;
    const char* stored;
  };
  const std::vector<Case> cases{{"n", VariableType::Number, ScalarValue(1.5), "1.5"},
                                {"s", VariableType::String, ScalarValue(std::string("a\"b")), R"("a\"b")"},
                                {"b", VariableType::Boolean, ScalarValue(false), "false"}};
  for (const Case& c : cases) {
    const auto stored = ok(variables.insert(*db, {std::string("u-") + c.name, c.name, c.type, true, c.value}));
    EXPECT_EQ(stored.value, c.value) << c.name;
    // Reads the raw column, because the repository's own answer cannot show how a value is
    // encoded. The string a"b, for instance, is stored as six characters, with its quotes and a
    // backslash.
    auto text =
        db->prepare("SELECT value FROM variable WHERE name = ?1", korvel::persistence::sqlite::Caching::uncached);
    ASSERT_TRUE(text);
    ASSERT_TRUE(text->bind(1, std::string(c.name)));
    ASSERT_TRUE(text->step());
    EXPECT_EQ(text->column_text(0).value_or(""), c.stored) << c.name;
  }
}

TEST_F(RoutineRepo, AValueOfAnotherTypeIsRefusedBeforeWriting) {
  const auto refused =
      failure(variables.insert(*db, {"u1", "v", VariableType::Number, false, ScalarValue(std::string("x"))}));
  EXPECT_EQ(refused.kind(), DomainErrorKind::InvalidVariableValue);
  // The empty table shows that the mismatch was caught before a row was written.
  EXPECT_EQ(count("SELECT COUNT(*) FROM variable"), 0);
  EXPECT_EQ(failure(variables.update(*db, {42, "v", false, ScalarValue(1.0)})).to_string(),
            "Infrastructure error: Record not found");
}

TEST_F(RoutineRepo, VariablesAreFoundByNameIgnoringCaseAndADamagedRowFailsTheListing) {
  ok(variables.insert(*db, {"u1", "Volume", VariableType::Number, false, ScalarValue(3.0)}));
  EXPECT_EQ(ok(variables.find_by_name(*db, "VOLUME"))->uuid, "u1");
  EXPECT_EQ(ok(variables.find_by_name(*db, "gain")), std::nullopt);
  EXPECT_EQ(ok(variables.find_by_uuid(*db, "u1"))->name, "Volume");
  ok(variables.delete_by_uuid(*db, "none"));

  // The table's check constraint would reject the type 'Number', so checks are switched off for
  // this one insert and then on again.
  seed(R"sql(
    PRAGMA ignore_check_constraints = ON;
    INSERT INTO variable (uuid, name, type, persistent, value) VALUES ('u2', 'Gain', 'Number', 0, '1');
    PRAGMA ignore_check_constraints = OFF;
  )sql");
  EXPECT_EQ(failure(variables.list(*db)).to_string(), "Invalid variable value: unknown variable type 'Number'");
  // The 'Volume' row is intact, yet the lookup fails on 'Gain': finding by name also decodes rows
  // that do not match.
  EXPECT_EQ(failure(variables.find_by_name(*db, "volume")).kind(), DomainErrorKind::InvalidVariableValue);
  // Deleting goes by uuid and does not decode the row, so it can remove a row that the listing
  // fails on.
  ok(variables.delete_by_uuid(*db, "u2"));
  EXPECT_EQ(ok(variables.list(*db)).size(), 1u);
}

TEST_F(RoutineRepo, PluginSettingsKeepOneRowPerPlugin) {
  ok(plugins.upsert(*db, "p.one", "{\"a\":1}"));
  const auto first = ok(plugins.find_by_name(*db, "p.one"));
  ASSERT_TRUE(first);
  ok(plugins.upsert(*db, "p.one", std::nullopt));
  // The second upsert keeps the row and its id and clears the settings, so no settings means NULL,
  // not "leave as they are".
  EXPECT_EQ(ok(plugins.list(*db)), (std::vector<domain::PluginSettings>{{first->id, "p.one", std::nullopt}}));
  ok(plugins.set_settings(*db, first->id, "{}"));
  EXPECT_EQ(ok(plugins.find(*db, first->id))->settings, "{}");
  // Setting the settings of an unknown id succeeds, although there is no row to change.
  ok(plugins.set_settings(*db, 42, "{}"));
  EXPECT_EQ(ok(plugins.find_by_name(*db, "p.two")), std::nullopt);
}

}  // namespace
