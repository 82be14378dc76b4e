/*
 * Checks RepositorySource, which answers the compiler's reads from SQLite repositories. SetUp
 * stores one item with its trigger, action lists, child lists, states and routine in a migrated
 * database, and keeps the same actions in memory as the expected values. The first test asks each
 * kind of read directly, with present and absent rows, and ends on a failing one. The second
 * compiles the same trigger from the database and from a fake source holding the same rows, and
 * the steps must be equal.
 */
#include "application/action_service/compiler/repository_source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "application/action_service/compiler/action_compiler.hpp"
#include "application/action_service/compiler/fake_source.hpp"
#include "persistence/repositories/action_repository.hpp"
#include "persistence/repositories/deck_repository.hpp"
#include "persistence/repositories/item_repository.hpp"
#include "persistence/repositories/routine_repository.hpp"
#include "persistence/repositories/state_repository.hpp"
#include "persistence/statement/db_fixture.hpp"

namespace korvel::application::action_service::compiler {
namespace {

using domain::Action;
using Steps = std::vector<domain::Step>;

// Unwraps a read that is expected to succeed. A failure is reported with its error text and yields
// a default value, so T must be default constructible and the test carries on to its next check.
template <class T>
T ok(domain::Result<T> result) {
  EXPECT_TRUE(result) << result.error().to_string();
  return result ? std::move(*result) : T{};
}

Action stored(std::int32_t id, std::int32_t list, std::int32_t position, std::string kind,
              std::optional<std::string> settings, bool enabled = true) {
  return Action{id, fmt::format("a{}", id), list, std::move(kind), "system", position, std::move(settings),
                enabled, {}};
}

class RepositorySourceTest : public korvel::test::MigratedDb {
 protected:
  // Item 1 on board 1 of profile 1, with two states (the first with two icon rows) and a press trigger
  // on list 1: an if-else (then list 2, else list 3), a routine call with one argument, a disabled
  // action, and a state change naming the second state. The routine's body is list 4.
  void SetUp() override {
    // The base fixture's SetUp has to run first, as the seeding and the inserts below need its
    // database.
    MigratedDb::SetUp();
    // Several rows are inserted against their expected order on purpose: state 2 before state 1,
    // and the parameter at position 1 before the one at position 0. Board 'b2' belongs to profile
    // 2, so a lookup under profile 1 has a board it must not find.
    seed(R"sql(
      INSERT INTO profile (id, name) VALUES (1, 'P'), (2, 'Q');
      INSERT INTO board (id, profile_id, uuid, name) VALUES (1, 1, 'b1', 'Home'), (2, 2, 'b2', 'Other');
      INSERT INTO item (id, board_id, row, col) VALUES (1, 1, 0, 0);
      INSERT INTO state (id, uuid, item_id) VALUES (2, 's2', 1), (1, 's1', 1);
      INSERT INTO icon (state_id, position, path, version, scale) VALUES (1, 0, 'a.svg', 1, 80), (1, 1, 'b.svg', 1, 80);
      INSERT INTO action_list (id) VALUES (1), (2), (3), (4);
      INSERT INTO trigger (action_list_id, item_id, type) VALUES (1, 1, 'press');
      INSERT INTO routine (id, uuid, action_list_id, name) VALUES (1, 'r-1', 4, 'R');
      INSERT INTO routine_param (routine_id, key, name, type, position) VALUES
        (1, 'second', 'S', 'string', 1), (1, 'mode', 'M', 'string', 0);
    )sql");
    // Compares the routine parameter "mode" with "on", so compiling the if-else has to resolve a
    // source as well as pick a child list.
    const std::string condition =
        R"({"condition":{"type":"predicate","source":{"group":"params","key":"mode"},"op":"eq",)"
        R"("operand":{"type":"string","value":"on"}}})";
    // Stored out of position order: the reads must order them.
    actions = {
        stored(4, 1, 3, "change-state", R"({"value":"s2"})"),
        stored(1, 1, 0, "if-else", condition),
        stored(2, 1, 1, "call-routine", R"({"routineUuid":"r-1","args":{"mode":{"type":"string","value":"on"}}})"),
        stored(3, 1, 2, "delay", R"({"ms":5})", false),
        stored(5, 2, 0, "next-state", std::nullopt),
        stored(6, 3, 0, "delay", R"({"ms":100})"),
        stored(7, 4, 0, "go-back", std::nullopt),
    };
    for (const Action& action : actions) {
      auto insert = db->prepare(
          R"(INSERT INTO action (id, uuid, action_list_id, type, "group", position, settings, enabled)
             VALUES (?, ?, ?, ?, ?, ?, ?, ?))");
      // A fatal failure in SetUp keeps the test body from running, so the tests don't go on with
      // half of the actions stored.
      ASSERT_TRUE(insert);
      ASSERT_TRUE(insert->bind_all(action.id, action.uuid, action.action_list_id, action.kind, action.group,
                                   action.position, action.settings, action.enabled));
      ASSERT_TRUE(insert->execute());
    }
    // These rows name action 1, so they come after the loop that stores it.
    seed("INSERT INTO action_child_list (action_id, action_list_id, role) VALUES (1, 2, 'then'), (1, 3, 'else')");
  }

  // The expected answer of list_actions: the actions of one list by position, disabled ones
  // included. List 1 was stored as ids 4, 1, 2, 3 and comes back as 1, 2, 3, 4.
  std::vector<Action> list(std::int32_t id) const {
    std::vector<Action> out;
    for (const Action& action : actions) {
      if (action.action_list_id == id) out.push_back(action);
    }
    std::sort(out.begin(), out.end(), [](const Action& a, const Action& b) { return a.position < b.position; });
    return out;
  }

  RepositorySource source() { return RepositorySource(repositories, *db); }

  std::vector<Action> actions;
  persistence::SqliteTriggerRepository triggers;
  persistence::SqliteActionRepository action_repository;
  persistence::SqliteActionChildListRepository child_lists;
  persistence::SqliteItemRepository items;
  persistence::SqliteStateRepository states;
  persistence::SqliteBoardRepository boards;
  persistence::SqliteProfileRepository profiles;
  persistence::SqliteRoutineRepository routines;
  persistence::SqliteRoutineParamRepository routine_params;
  // Built from the repositories declared above it. Members are initialised in declaration order,
  // so this one has to stay below them.
  CompilerRepositories repositories{triggers, action_repository, child_lists, items,         states,
                                    boards,   profiles,          routines,    routine_params};
};

TEST_F(RepositorySourceTest, ReadsTheStoredRowsInTheCompilersTerms) {
  RepositorySource reads = source();
  const auto read_triggers = ok(reads.list_triggers(1));
  ASSERT_EQ(read_triggers.size(), 1u);
  EXPECT_EQ(read_triggers[0].type, domain::TriggerType::Press);
  EXPECT_EQ(read_triggers[0].action_list_id, 1);
  // Whole actions are compared, settings and enabled flag included, so the disabled delay must be
  // returned too; the source doesn't filter it out.
  EXPECT_EQ(ok(reads.list_actions(1)), list(1));
  // An unknown list is an empty result, not an error.
  EXPECT_TRUE(ok(reads.list_actions(99)).empty());

  EXPECT_EQ(ok(reads.find_child_list(1, "else")), 3);
  // Roles are matched by case, and a role without a list gives no value instead of a failure.
  EXPECT_EQ(ok(reads.find_child_list(1, "Else")), std::nullopt);

  const auto item = ok(reads.find_item(1));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->board_id, 1);
  EXPECT_EQ(ok(reads.find_item(9)), std::nullopt);

  // The first state has two icon rows and still comes once.
  const auto read_states = ok(reads.list_states(1));
  ASSERT_EQ(read_states.size(), 2u);
  EXPECT_EQ(read_states[0].id, 1);
  EXPECT_EQ(read_states[0].uuid, "s1");
  EXPECT_EQ(read_states[1].uuid, "s2");

  const auto board = ok(reads.find_board(2));
  ASSERT_TRUE(board);
  EXPECT_EQ(board->profile_id, 2);
  // The first argument is the profile: 'b1' is found under profile 1, while 'b2', which exists
  // under profile 2, is not.
  EXPECT_TRUE(ok(reads.find_board_by_uuid(1, "b1")));
  EXPECT_EQ(ok(reads.find_board_by_uuid(1, "b2")), std::nullopt);
  EXPECT_EQ(ok(reads.find_profile(2)), 2);
  EXPECT_EQ(ok(reads.find_profile(3)), std::nullopt);

  const auto routine = ok(reads.find_routine_by_uuid("r-1"));
  ASSERT_TRUE(routine);
  EXPECT_EQ(routine->action_list_id, 4);
  EXPECT_EQ(ok(reads.find_routine_by_uuid("r-2")), std::nullopt);
  // Ordered by position, not by insertion: "second" was stored first but has position 1.
  EXPECT_EQ(ok(reads.list_routine_param_keys(1)), (std::vector<std::string>{"mode", "second"}));

  // A read that fails passes the repository's error on.
  seed("DROP TABLE routine_param");
  const auto failed = reads.list_routine_param_keys(1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), domain::DomainErrorKind::Infrastructure);
}

// The same trigger compiled from the database and from the same rows held in memory.
TEST_F(RepositorySourceTest, ATriggerCompilesFromTheDatabaseAsFromTheSameRowsInMemory) {
  auto rows = std::make_shared<testing::StoredRows>();
  rows->triggers[1] = {CompilerTrigger{domain::TriggerType::Press, 1}};
  // Copies all four lists, already in position order, because list 4 is reached through the
  // routine and lists 2 and 3 through the if-else.
  for (std::int32_t id = 1; id <= 4; ++id) rows->lists[id] = list(id);
  rows->child_lists[{1, "then"}] = 2;
  rows->child_lists[{1, "else"}] = 3;
  rows->items[1] = CompilerItem{1, 1};
  rows->states[1] = {CompilerState{1, "s1"}, CompilerState{2, "s2"}};
  rows->routines["r-1"] = CompilerRoutine{1, "r-1", 4};
  rows->param_keys[1] = {"mode", "second"};

  auto catalog = std::make_shared<testing::FakeCatalog>();
  // A fixed draw leaves nothing to chance, so a difference between the two compilations can come
  // only from what the sources returned.
  auto draw = [](std::size_t) { return std::size_t{0}; };
  const ActionCompiler compiler(catalog, draw);
  testing::FakeSource from_memory(rows);
  RepositorySource from_database(repositories, *db);

  const Steps expected = ok(compiler.compile_item_trigger(from_memory, "press", 1));
  // Without a minimum size, two empty results would count as equal and the comparison would prove
  // nothing.
  ASSERT_GE(expected.size(), 3u);
  EXPECT_EQ(ok(compiler.compile_item_trigger(from_database, "press", 1)), expected);
}

}  // namespace
}  // namespace korvel::application::action_service::compiler
