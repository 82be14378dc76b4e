/*
 * Checks how nested action trees are saved, loaded, copied and deleted, using a real database. A
 * save takes edited actions and a target list: an action with an id updates and moves a stored
 * row, one without an id is inserted, and the order in the vector becomes `position`. Children are
 * grouped by role, and each role is linked through `action_child_list` to a list of its own, to
 * any depth. A save replaces the content of its list, so stored actions it no longer names are
 * deleted with their nested lists. Raw row counts back up the loaded trees, since a load cannot
 * show rows that nothing links to.
 */
#include "persistence/transactions/action_tree.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/uuid.hpp"
#include "tx_fixture.hpp"

namespace {

using korvel::domain::Action;
using korvel::test::edited;
using namespace korvel::persistence::transactions;

class ActionTreeStore : public korvel::test::TxDb {
 protected:
  // Collects the ids of the given level only; children have to be passed in separately.
  std::vector<std::int32_t> ids(const std::vector<Action>& tree) {
    std::vector<std::int32_t> out;
    for (const auto& action : tree) out.push_back(action.id);
    return out;
  }
};

TEST_F(ActionTreeStore, SavesANestedTreeAndLoadsItBackInOrder) {
  const auto list = new_list();
  auto branch = edited("if-1", {}, "if-else");
  branch.children["then"] = {edited("t-1"), edited("t-2")};
  branch.children["else"] = {edited("e-1")};
  auto saved = ok(save_action_tree(actions, *db, {edited("a-1"), branch}, list));
  ASSERT_EQ(saved.size(), 2u);
  // Positions restart at 0 in each list, so the second action of the branch has 1 whatever its
  // parent's position is.
  EXPECT_EQ(saved[1].children.at("then")[1].position, 1);

  auto loaded = ok(load_action_tree(actions, *db, list));
  // The tree returned by a save equals a fresh load, with ids, list ids and positions filled in,
  // so a caller can go on working with it without reading again.
  EXPECT_EQ(loaded, saved);
}

TEST_F(ActionTreeStore, ReorderingUpdatesPositionsAndDroppedActionsAreDeleted) {
  const auto list = new_list();
  auto first = ok(save_action_tree(actions, *db, {edited("a"), edited("b"), edited("c")}, list));
  // 'c' and 'a' keep their rows and get positions 0 and 1 from their new order. 'b' is not named
  // any more and is deleted, which leaves two rows.
  auto again = ok(save_action_tree(actions, *db, {edited("c", first[2].id), edited("a", first[0].id)}, list));
  EXPECT_EQ(ids(again), (std::vector<std::int32_t>{first[2].id, first[0].id}));
  EXPECT_EQ(again[0].position, 0);
  EXPECT_EQ(again[1].position, 1);
  EXPECT_EQ(count("SELECT count(*) FROM action"), 2);
  // An empty tree is a valid save and clears the list.
  EXPECT_TRUE(ok(save_action_tree(actions, *db, {}, list)).empty());
  EXPECT_EQ(count("SELECT count(*) FROM action"), 0);
}

TEST_F(ActionTreeStore, AnActionNamedByIdIsMovedIntoTheListBeingSaved) {
  const auto source = new_list();
  const auto target = new_list();
  auto stored = ok(save_action_tree(actions, *db, {edited("moving"), edited("staying")}, source));
  // The id refers to a row that is still in `source`, while the save below goes to `target`.
  auto moved = edited("moving", stored[0].id);
  moved.settings = std::nullopt;
  // The row changes its list and is not copied, so `source` loses it without being saved itself.
  // 'staying' remains there, because a save drops unnamed actions from the tree it replaces and
  // not from the list a moved action came from.
  ok(save_action_tree(actions, *db, {moved}, target));
  EXPECT_EQ(ids(ok(load_action_tree(actions, *db, target))), std::vector<std::int32_t>{stored[0].id});
  EXPECT_EQ(ids(ok(load_action_tree(actions, *db, source))), std::vector<std::int32_t>{stored[1].id});
}

// The editor drags actions between the top level and branches in one save; neither move may lose the
// action, whichever list is written first.
TEST_F(ActionTreeStore, ActionsMovedBetweenTheTopLevelAndABranchInOneSaveSurvive) {
  const auto list = new_list();
  auto branch = edited("if", {}, "if-else");
  branch.children["then"] = {edited("inner")};
  auto saved = ok(save_action_tree(actions, *db, {edited("top"), branch}, list));
  const auto top = saved[0].id;
  const auto inner = saved[1].children.at("then")[0].id;

  // 'top' goes down into the branch while 'inner' comes up. Each list loses an action that the
  // other gains, so being absent from one list is no reason to delete a row; it has to be absent
  // from the whole edited tree.
  auto moved = edited("if", saved[1].id, "if-else");
  moved.children["then"] = {edited("top", top)};
  auto again = ok(save_action_tree(actions, *db, {moved, edited("inner", inner)}, list));
  EXPECT_EQ(again[0].children.at("then")[0].id, top);
  EXPECT_EQ(again[1].id, inner);
  EXPECT_EQ(ok(load_action_tree(actions, *db, list)), again);
  // 'top', 'if' and 'inner' are each stored once: none was lost and none was inserted a second
  // time.
  EXPECT_EQ(count("SELECT count(*) FROM action"), 3);
}

// The save reads its own list's tree up front; an action it meets from elsewhere still brings its
// branches, which are looked up when the save reaches it.
TEST_F(ActionTreeStore, AnActionMovedInFromAnotherListKeepsTheBranchesItNames) {
  const auto source = new_list();
  const auto target = new_list();
  auto branch = edited("if", {}, "if-else");
  branch.children["then"] = {edited("t")};
  branch.children["else"] = {edited("e")};
  auto stored = ok(save_action_tree(actions, *db, {branch}, source));
  const auto& then_branch = stored[0].children.at("then");

  // Only the "then" branch is named, with its stored action; leaving out "else" asks for that
  // branch to be dropped.
  auto moved = edited("if", stored[0].id, "if-else");
  moved.children["then"] = {edited("t", then_branch[0].id)};
  ok(save_action_tree(actions, *db, {moved}, target));
  auto loaded = ok(load_action_tree(actions, *db, target));
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(ids(loaded[0].children.at("then")), std::vector<std::int32_t>{then_branch[0].id});
  // The branch keeps its old list id, so the existing link was found and reused although the
  // parent came from another list.
  EXPECT_EQ(loaded[0].children.at("then")[0].action_list_id, then_branch[0].action_list_id);
  EXPECT_FALSE(loaded[0].children.contains("else"));
  EXPECT_TRUE(ok(load_action_tree(actions, *db, source)).empty());
  EXPECT_EQ(count("SELECT count(*) FROM action_child_list"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM action WHERE uuid = 'e'"), 0);  // the dropped branch went with its list
}

TEST_F(ActionTreeStore, ADroppedRoleLosesItsLinkAndAKeptRoleKeepsItsList) {
  const auto list = new_list();
  auto branch = edited("if", {}, "if-else");
  branch.children["then"] = {edited("t")};
  branch.children["else"] = {edited("e")};
  auto saved = ok(save_action_tree(actions, *db, {branch}, list));
  const auto then_list = saved[0].children.at("then")[0].action_list_id;

  auto kept = edited("if", saved[0].id, "if-else");
  // 't2' has no id and is therefore a new action. It takes the place of 't', but within the list
  // already linked to the role.
  kept.children["then"] = {edited("t2")};
  auto again = ok(save_action_tree(actions, *db, {kept}, list));
  EXPECT_EQ(again[0].children.at("then")[0].action_list_id, then_list);
  auto loaded = ok(load_action_tree(actions, *db, list));
  EXPECT_FALSE(loaded[0].children.contains("else"));
}

// A deleted action or a dropped branch takes its nested lists and their actions along, so no row
// stays behind holding a uuid; an action moved out of such a branch in the same save survives.
TEST_F(ActionTreeStore, DroppedActionsAndBranchesLeaveNoRowsBehind) {
  struct Case {
    const char* name;
    bool drop_action;  // else only the branch's "else" role
  };
  for (const Case c : {Case{"dropped action", true}, Case{"dropped branch", false}}) {
    // Taken anew in each round, because the root list of the round before stays behind even after
    // its actions are cleared.
    const auto lists_before = count("SELECT count(*) FROM action_list");
    const auto list = new_list();
    auto branch = edited(std::string("if-") + c.name, {}, "if-else");
    auto inner = edited(std::string("inner-if-") + c.name, {}, "if-else");
    inner.children["then"] = {edited(std::string("deep-") + c.name)};
    // This stores four actions in three lists: 'if' in the root, 'inner-if' and 'moving' under
    // "else", and 'deep' one level further down.
    branch.children["else"] = {inner, edited(std::string("moving-") + c.name)};
    auto saved = ok(save_action_tree(actions, *db, {branch}, list));
    const auto moving = saved[0].children.at("else")[1];

    // 'moving' is lifted to the top level by its id. Without 'if' it is the only action left, 1
    // row; with 'if' kept but stripped of its children there are 2. In both cases the two nested
    // lists must go.
    std::vector<korvel::persistence::transactions::EditedAction> next{edited(moving.uuid, moving.id)};
    if (!c.drop_action) next.push_back(edited(saved[0].uuid, saved[0].id, "if-else"));
    ok(save_action_tree(actions, *db, next, list));

    const auto expected_actions = c.drop_action ? 1 : 2;
    EXPECT_EQ(count("SELECT count(*) FROM action"), expected_actions) << c.name;
    EXPECT_EQ(count("SELECT count(*) FROM action_list"), lists_before + 1) << c.name;  // the root alone
    EXPECT_EQ(count("SELECT count(*) FROM action_child_list"), 0) << c.name;
    // Clears the actions, so the absolute count in the next round starts from zero.
    ok(save_action_tree(actions, *db, {}, list));
  }
}

TEST_F(ActionTreeStore, FailuresOfTheRepositoriesComeBackUnchanged) {
  const auto list = new_list();
  ok(save_action_tree(actions, *db, {edited("taken")}, list));
  // Uuids are unique across the whole table, so a new action cannot reuse one even in a different
  // list.
  auto duplicate = save_action_tree(actions, *db, {edited("taken")}, new_list());
  EXPECT_EQ(failure(duplicate).to_string(), "Infrastructure error: UNIQUE constraint failed: action.uuid");
  // An id that matches no stored row is an error; the save does not fall back to inserting the
  // action.
  auto missing = save_action_tree(actions, *db, {edited("x", 999)}, list);
  EXPECT_EQ(failure(missing).kind(), korvel::domain::DomainErrorKind::Infrastructure);
}

TEST_F(ActionTreeStore, DeletingOwnedListsTakesNestedListsWithThem) {
  const auto list = new_list();
  auto branch = edited("if", {}, "if-else");
  auto inner = edited("inner", {}, "if-else");
  inner.children["then"] = {edited("deep")};
  branch.children["then"] = {inner};
  ok(save_action_tree(actions, *db, {branch}, list));
  // Only the root is named. The lists holding 'inner' and 'deep' are reached through the child
  // links, and their rows have to go as well.
  const std::int32_t lists[] = {list};
  ok(delete_action_lists(actions, *db, lists));
  EXPECT_EQ(count("SELECT count(*) FROM action"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM action_list"), 0);
  EXPECT_FALSE(ok(action_repo.find_by_uuid(*db, "deep")));
}

// A child list that points back at a list it is inside ends the read with an error instead of an
// endless descent; a list reached twice on separate branches is no cycle.
TEST_F(ActionTreeStore, ALoadOfAListNestedInsideItselfFails) {
  seed(R"sql(
    INSERT INTO action_list (id) VALUES (1), (2), (3), (4);
    INSERT INTO action (id, uuid, action_list_id, type, "group", position) VALUES
      (1, 'a1', 1, 'if-else', 'system', 0), (2, 'a2', 2, 'if-else', 'system', 0),
      (3, 'a3', 3, 'if-else', 'system', 0), (4, 'a4', 4, 'if-else', 'system', 0),
      (5, 'a5', 4, 'if-else', 'system', 1);
    INSERT INTO action_child_list (action_id, action_list_id, role) VALUES
      (1, 1, 'then'), (2, 3, 'then'), (3, 2, 'else'), (4, 3, 'then'), (5, 3, 'then');
  )sql");
  // List 1 holds itself; 2 -> 3 -> 2; list 4 reaches list 3 from two actions, and 3 -> 2 -> 3.
  const struct {
    std::int32_t root;
    const char* error;
  } cases[] = {
      {1, "Infrastructure error: action list 1 is nested inside itself"},
      {2, "Infrastructure error: action list 2 is nested inside itself"},
      {4, "Infrastructure error: action list 3 is nested inside itself"},
  };
  // The error names the list that is met again, which need not be the root: from 4 the descent
  // goes 4, 3, 2, 3 and reports list 3.
  for (const auto& c : cases) {
    EXPECT_EQ(failure(load_action_tree(actions, *db, c.root)).to_string(), c.error) << c.root;
  }
  // Without action 3's link the way from list 3 back to list 2 is gone. Actions 4 and 5 still both
  // lead to list 3, so action 3 is loaded twice, once under each. The cycle check must therefore
  // look at the lists on the current path and not at all lists seen so far.
  seed("DELETE FROM action_child_list WHERE action_id = 3;");
  const auto shared = ok(load_action_tree(actions, *db, 4));
  ASSERT_EQ(ids(shared), (std::vector<std::int32_t>{4, 5}));
  EXPECT_EQ(ids(shared[0].children.at("then")), std::vector<std::int32_t>{3});
  EXPECT_EQ(ids(shared[1].children.at("then")), std::vector<std::int32_t>{3});
}

TEST_F(ActionTreeStore, ACopyHasFreshUuidsAndNoIdsAtEveryDepth) {
  const auto list = new_list();
  auto branch = edited("if", {}, "if-else");
  branch.children["then"] = {edited("t")};
  // The copy is made from a saved tree, whose actions have ids, and comes back as edited actions
  // without any. With new uuids as well, saving it would insert new rows and not run into the
  // unique uuids of the original.
  auto copy = copy_as_new(ok(save_action_tree(actions, *db, {branch}, list)));
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_FALSE(copy[0].id);
  EXPECT_TRUE(korvel::support::is_canonical_uuid(copy[0].uuid));
  EXPECT_FALSE(copy[0].children.at("then")[0].id);
  EXPECT_TRUE(korvel::support::is_canonical_uuid(copy[0].children.at("then")[0].uuid));
  EXPECT_EQ(copy[0].kind, "if-else");
}

}  // namespace
