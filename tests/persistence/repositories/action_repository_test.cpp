/*
 * Checks the action, action list, child list and routine parameter repositories against a SQL
 * database that the RepoDb fixture supplies as db. Tests start from the rows SetUp plants, add
 * more through seed where they need them, call a repository and compare what it returns with a
 * later read or a raw row count. Repositories get *db on each call, so the seeds and the calls
 * work on the same database. Results expected to succeed go through ok, and expected errors
 * through failure, which yields the DomainError to inspect.
 */
#include "persistence/repositories/action_repository.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "persistence/repositories/repo_fixture.hpp"

namespace {

namespace domain = korvel::domain;
using domain::DomainErrorKind;

class ActionRepo : public korvel::test::RepoDb {
 protected:
  void SetUp() override {
    // The base goes first, so the rows below land in the database it has set up. List 1 gets both
    // actions; lists 2 and 3 stay empty and serve as targets for inserts, moves and child links.
    RepoDb::SetUp();
    seed(R"sql(
      INSERT INTO action_list (id) VALUES (1), (2), (3);
      INSERT INTO action (id, uuid, action_list_id, type, "group", position, settings) VALUES
        (1, 'a1', 1, 'delay', 'system', 0, '{"ms":5}'), (2, 'a2', 1, 'run', 'plug', 1, NULL);
    )sql");
  }

  korvel::persistence::SqliteActionRepository actions;
  korvel::persistence::SqliteActionListRepository lists;
  korvel::persistence::SqliteActionChildListRepository child_lists;
  korvel::persistence::SqliteRoutineParamRepository params;
};

TEST_F(ActionRepo, InsertWithoutSettingsStoresNull) {
  const domain::Action stored = ok(actions.insert(*db, {"a3", 2, "beep", "plug", 4, std::nullopt, false}));
  // The database picks the id, so the expected value borrows it from the result and pins down the
  // other fields.
  EXPECT_EQ(stored, (domain::Action{stored.id, "a3", 2, "beep", "plug", 4, std::nullopt, false, {}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM action WHERE uuid = 'a3' AND settings IS NULL"), 1);
  EXPECT_EQ(ok(actions.find_by_uuid(*db, "a3")), stored);
  EXPECT_EQ(ok(actions.find_by_uuid(*db, "nope")), std::nullopt);
  // The uuid is unique.
  EXPECT_EQ(failure(actions.insert(*db, {"a3", 2, "beep", "plug", 5, std::nullopt, true})).kind(),
            DomainErrorKind::Infrastructure);
}

TEST_F(ActionRepo, UpdateWritesOnlyTheGivenValues) {
  domain::ActionChangeSet position_only;
  position_only.position = 7;
  const domain::Action moved = ok(actions.update(*db, 1, position_only));
  // The seed never names enabled, so the true here comes from the column's default. Position goes
  // from 0 to 7 and the rest is as seeded.
  EXPECT_EQ(moved, (domain::Action{1, "a1", 1, "delay", "system", 7, "{\"ms\":5}", true, {}}));

  domain::ActionChangeSet clear_settings;
  // Assigning an empty inner optional means "write NULL". A field left unset, as in position_only,
  // means "leave the column alone", which is why assigning std::nullopt here would not express the
  // same thing.
  clear_settings.settings = std::optional<std::string>();
  EXPECT_EQ(ok(actions.update(*db, 1, clear_settings)).settings, std::nullopt);

  // A change set that names no column is an error, not a silent success, even though action 1
  // exists.
  EXPECT_EQ(failure(actions.update(*db, 1, {})).kind(), DomainErrorKind::Infrastructure);
  EXPECT_EQ(failure(actions.update(*db, 42, position_only)).to_string(), "Infrastructure error: Record not found");
}

// An update naming every column is not read back; what it returns must still be the stored row.
TEST_F(ActionRepo, AWholeUpdateReturnsTheRowAsStoredAndFailsForAMissingId) {
  domain::ActionChangeSet whole;
  whole.uuid = "moved";
  whole.action_list_id = 2;
  whole.kind = "beep";
  whole.group = "plug";
  whole.position = 3;
  // This counts as a given value, namely NULL, so the set really names every column.
  whole.settings = std::optional<std::string>();
  whole.enabled = false;
  const domain::Action written = ok(actions.update(*db, 1, whole));
  EXPECT_EQ(written, (domain::Action{1, "moved", 2, "beep", "plug", 3, std::nullopt, false, {}}));
  EXPECT_EQ(ok(actions.find_by_uuid(*db, "moved")), written);
  EXPECT_EQ(failure(actions.update(*db, 42, whole)).to_string(), "Infrastructure error: Record not found");
  // Action 2 already owns this uuid. The set is otherwise the one that succeeded above, so the
  // uuid alone causes the failure, and the database's own message must come through with the
  // column name.
  whole.uuid = "a2";
  EXPECT_EQ(failure(actions.update(*db, 1, whole)).to_string(),
            "Infrastructure error: UNIQUE constraint failed: action.uuid");
}

TEST_F(ActionRepo, PlacesNameEachActionOfTheListsWithItsList) {
  seed(R"sql(
    INSERT INTO action (id, uuid, action_list_id, type, "group", position) VALUES (3, 'a3', 2, 'run', 'plug', 0);
  )sql");
  const std::vector<std::int32_t> wanted{1, 2, 3};
  auto places = ok(actions.list_places_by_lists(*db, wanted));
  // The order of places is not part of what is checked, so they are sorted by id before comparing.
  std::sort(places.begin(), places.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  // Pairs are action id, then list id. List 3 was asked for too but has no actions, so it adds no
  // entry.
  EXPECT_EQ(places, (std::vector<domain::ActionPlace>{{1, 1}, {2, 1}, {3, 2}}));
  // Asking for no lists must give no places, not the places of every list.
  EXPECT_TRUE(ok(actions.list_places_by_lists(*db, {})).empty());
}

TEST_F(ActionRepo, ListsAreInPositionOrderAndGroupsSpanLists) {
  seed(R"sql(
    INSERT INTO action (id, uuid, action_list_id, type, "group", position) VALUES (3, 'a3', 2, 'run', 'plug', 0);
  )sql");
  // Reduces actions to their ids in the order found, so the comparisons below check order as well
  // as membership.
  auto of = [](const std::vector<domain::Action>& found) {
    std::vector<std::int32_t> out;
    for (const auto& a : found) out.push_back(a.id);
    return out;
  };
  // Action 3 sits at position 0 of list 2 and action 2 at position 1 of list 1. Position decides
  // across lists, so 3 comes before 2.
  EXPECT_EQ(of(ok(actions.list_by_group(*db, "plug"))), (std::vector<std::int32_t>{3, 2}));
  EXPECT_EQ(of(ok(actions.list_by_list(*db, 1))), (std::vector<std::int32_t>{1, 2}));
  EXPECT_TRUE(ok(actions.list_by_lists(*db, {})).empty());
}

TEST_F(ActionRepo, DeletingAListTakesItsActionsAndTheirChildLinks) {
  // Action 1, in list 1, now owns list 2 as a child. Deleting list 1 must therefore remove the
  // link as well as the actions.
  seed("INSERT INTO action_child_list (action_id, action_list_id, role) VALUES (1, 2, 'then')");
  const domain::ActionList fresh = ok(lists.insert(*db));
  const domain::ActionList other = ok(lists.insert(*db));
  EXPECT_NE(fresh.id, other.id);
  EXPECT_TRUE(fresh.actions.empty());

  EXPECT_EQ(ok(lists.delete_many(*db, {})), 0u);
  const std::vector<std::int32_t> first{1};
  // The count covers the lists named in the call. It is 1 although two actions and a child link
  // disappear along with the list.
  EXPECT_EQ(ok(lists.delete_many(*db, first)), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM action"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM action_child_list"), 0);
  // The nested list itself stays for the caller to delete.
  EXPECT_EQ(count("SELECT COUNT(*) FROM action_list WHERE id = 2"), 1);
}

TEST_F(ActionRepo, ChildListRolesCompareExactly) {
  const auto then = ok(child_lists.insert(*db, 1, 2, "then"));
  ok(child_lists.insert(*db, 1, 3, "else"));
  EXPECT_EQ(ok(child_lists.find_by_role(*db, 1, "then")), then);
  EXPECT_EQ(ok(child_lists.find_by_role(*db, 1, "Then")), std::nullopt);
  // List 99 does not exist, so the link would be a broken reference.
  EXPECT_EQ(failure(child_lists.insert(*db, 1, 99, "x")).kind(), DomainErrorKind::Infrastructure);

  EXPECT_EQ(ok(child_lists.delete_roles(*db, 1, {})), 0u);
  // "Else" does not match the stored "else", so of these two only "then" is deleted. The "else"
  // link is what delete_by_action finds next, and the second call then finds nothing.
  const std::vector<std::string> roles{"Else", "then"};
  EXPECT_EQ(ok(child_lists.delete_roles(*db, 1, roles)), 1u);
  EXPECT_EQ(ok(child_lists.delete_by_action(*db, 1)), 1u);
  EXPECT_EQ(ok(child_lists.delete_by_action(*db, 1)), 0u);
}

TEST_F(ActionRepo, RoutineParamsKeepTheirKeyAndRefuseAnUnknownStoredType) {
  seed(R"sql(
    INSERT INTO routine (id, uuid, action_list_id, name) VALUES (1, 'r1', 1, 'R'), (2, 'r2', 2, 'S');
  )sql");
  const auto volume = ok(params.insert(*db, {1, "vol", "Volume", domain::VariableType::Number, 1}));
  EXPECT_EQ(volume, (domain::RoutineParam{volume.id, 1, "vol", "Volume", domain::VariableType::Number, 1}));
  // Routine 1 already has the key "vol", and a different name, type and position do not help. The
  // same key under routine 2 is accepted below, so uniqueness holds per routine.
  EXPECT_EQ(failure(params.insert(*db, {1, "vol", "Again", domain::VariableType::String, 2})).kind(),
            DomainErrorKind::Infrastructure);
  ok(params.insert(*db, {2, "vol", "Other", domain::VariableType::Boolean, 0}));

  // An update carries id, name and position. Key and type cannot be passed, and the next check
  // shows they survive.
  const auto renamed = ok(params.update(*db, {volume.id, "Level", 0}));
  EXPECT_EQ(renamed, (domain::RoutineParam{volume.id, 1, "vol", "Level", domain::VariableType::Number, 0}));
  EXPECT_EQ(failure(params.update(*db, {42, "x", 0})).to_string(), "Infrastructure error: Record not found");

  // The schema's check keeps such texts out; a damaged file still must not read as some type.
  seed(R"sql(
    PRAGMA ignore_check_constraints = ON;
    INSERT INTO routine_param (routine_id, key, name, type, position) VALUES (2, 'bad', 'B', 'Number', 1);
    PRAGMA ignore_check_constraints = OFF;
  )sql");
  // The bad row belongs to routine 2, so reading routine 1 still works.
  EXPECT_EQ(ok(params.list_by_routine(*db, 1)).size(), 1u);
  // One unreadable row fails the whole read; it is not dropped from the result.
  EXPECT_EQ(failure(params.list_all(*db)).to_string(), "Invalid variable value: unknown variable type 'Number'");
}

}  // namespace
