/*
 * Covers the step from flat database rows to nested domain objects: action lists become trees,
 * event sources are grouped under their events, and text columns become enums. The tree tests
 * first build the lookup maps by hand, then pass fetch functions backed by such maps, and finally
 * load from a seeded database, so the nesting rules are tested apart from the SQL. A last test
 * exhausts a small connection pool and checks how its time-out is reported as a domain error.
 */
#include "persistence/statement/assembly.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "persistence/errors.hpp"
#include "persistence/pool.hpp"
#include "persistence/statement/catalogue/event.hpp"
#include "persistence/statement/db_fixture.hpp"
#include "persistence/statement/run.hpp"
#include "support/log/capture.hpp"

namespace {

namespace st = korvel::persistence::statement;
namespace domain = korvel::domain;

// The uuid is derived from the id, so action 3 carries "a3". Tests on shared lists depend on this:
// a moved-from action keeps its integer id, but its string is usually left empty.
domain::Action action(std::int32_t id, std::int32_t list, std::int32_t position) {
  domain::Action a;
  a.id = id;
  a.uuid = "a" + std::to_string(id);
  a.action_list_id = list;
  a.kind = "delay";
  a.group = "system";
  a.position = position;
  return a;
}

std::vector<std::int32_t> action_ids(const std::vector<domain::Action>& actions) {
  std::vector<std::int32_t> out;
  for (const auto& a : actions) {
    out.push_back(a.id);
  }
  return out;
}

TEST(ActionTree, NestsChildListsToAnyDepth) {
  // List 1: actions 1, 2. Action 1 has "then" -> list 2 (action 3, which has "else" -> list 3 with action 4)
  // and "else" -> list 9 that has no actions; action 2 has "then" twice, the later entry (list 4) wins.
  const st::ActionsByList lists{{1, {action(1, 1, 0), action(2, 1, 1)}},
                                {2, {action(3, 2, 0)}},
                                {3, {action(4, 3, 0)}},
                                {4, {action(5, 4, 0), action(6, 4, 1)}},
                                {5, {action(7, 5, 0)}}};
  // Keyed by action id, each value listing pairs of role and child list id. List 9 has no entry in
  // `lists` and must still appear as an empty child. The two "then" pairs of action 2 share one
  // key in the result, so list 5 leaves no trace.
  const st::ChildListsByAction children{
      {1, {{"then", 2}, {"else", 9}}}, {3, {{"else", 3}}}, {2, {{"then", 5}, {"then", 4}}}};
  const auto assembled = st::assemble_action_tree(lists.at(1), lists, children);
  ASSERT_TRUE(assembled) << assembled.error().to_string();
  const auto& tree = *assembled;
  ASSERT_EQ(action_ids(tree), (std::vector<std::int32_t>{1, 2}));
  ASSERT_EQ(tree[0].children.size(), 2u);
  EXPECT_TRUE(tree[0].children.at("else").empty());
  const auto& then = tree[0].children.at("then");
  ASSERT_EQ(action_ids(then), (std::vector<std::int32_t>{3}));
  EXPECT_EQ(action_ids(then[0].children.at("else")), (std::vector<std::int32_t>{4}));
  EXPECT_TRUE(then[0].children.at("else")[0].children.empty());
  ASSERT_EQ(tree[1].children.size(), 1u);
  EXPECT_EQ(action_ids(tree[1].children.at("then")), (std::vector<std::int32_t>{5, 6}));
}

TEST(ActionTree, AListBelowItselfFailsTheTree) {
  const st::ActionsByList lists{{1, {action(1, 1, 0)}}, {2, {action(2, 2, 0)}}};
  // Action 1 leads to list 2, whose action 2 leads back to list 1. Without a check, following
  // these links would never end.
  const st::ChildListsByAction children{{1, {{"then", 2}}}, {2, {{"then", 1}}}};
  const auto tree = st::assemble_action_tree(lists.at(1), lists, children);
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().kind(), domain::DomainErrorKind::Infrastructure);
  EXPECT_EQ(tree.error().to_string(), "Infrastructure error: action list 1 is nested inside itself");
}

// Only a list found below itself is a cycle. Here list 2 appears in two sibling branches, so a
// check that remembered every list seen so far, and not just those on the current path, would
// wrongly refuse it.
TEST(ActionTree, AListSharedByTwoActionsIsNoCycle) {
  const st::ActionsByList lists{{1, {action(1, 1, 0), action(2, 1, 1)}}, {2, {action(3, 2, 0)}}};
  const st::ChildListsByAction children{{1, {{"then", 2}}}, {2, {{"else", 2}}}};
  const auto tree = st::assemble_action_tree(lists.at(1), lists, children);
  ASSERT_TRUE(tree) << tree.error().to_string();
  EXPECT_EQ(action_ids((*tree)[0].children.at("then")), (std::vector<std::int32_t>{3}));
  EXPECT_EQ(action_ids((*tree)[1].children.at("else")), (std::vector<std::int32_t>{3}));
}

// Loaded as trees, a list that is reached once moves into its tree; one reached twice, as a child of
// two actions, as two roots or below a list reached twice, must fill every place it is reached from.
TEST(ActionTree, LoadedTreesFillEveryPlaceASharedListIsReachedFrom) {
  // Roots 1, 3, 1 and 5. List 2 is the child of actions 1 and 2; list 3 is a root and the child of
  // action 3; list 4, the child of action 4 alone, lies below them. List 6 is reached once.
  const st::ActionsByList lists{{1, {action(1, 1, 0), action(2, 1, 1)}},
                                {2, {action(3, 2, 0)}},
                                {3, {action(4, 3, 0)}},
                                {4, {action(5, 4, 0)}},
                                {5, {action(6, 5, 0)}},
                                {6, {action(7, 6, 0)}}};
  // The second number is the action and the third the list below it: the last row hangs list 6
  // under action 6 as its "then".
  const std::vector<domain::ActionChildList> child_lists{
      {1, 1, 2, "then"}, {2, 2, 2, "else"}, {3, 3, 3, "then"}, {4, 4, 4, "then"}, {5, 6, 6, "then"}};
  // Returns the actions of all requested lists as one flat vector of copies; an unknown id adds
  // nothing and is no error.
  const auto fetch_actions = [&](std::span<const std::int32_t> ids) -> domain::Result<std::vector<domain::Action>> {
    std::vector<domain::Action> out;
    for (const std::int32_t id : ids) {
      if (auto it = lists.find(id); it != lists.end()) out.insert(out.end(), it->second.begin(), it->second.end());
    }
    return out;
  };
  const auto fetch_children =
      [&](std::span<const std::int32_t> ids) -> domain::Result<std::vector<domain::ActionChildList>> {
    std::vector<domain::ActionChildList> out;
    for (const auto& child : child_lists) {
      if (std::find(ids.begin(), ids.end(), child.action_id) != ids.end()) out.push_back(child);
    }
    return out;
  };
  const auto trees = st::load_action_trees({1, 3, 1, 5}, fetch_actions, fetch_children);
  ASSERT_TRUE(trees) << trees.error().to_string();
  ASSERT_EQ(trees->size(), 4u);
  // Positions 0 and 2 both ask for list 1, so the two trees must be equally complete. The uuids
  // are compared along with the ids because an action that was moved away for the first tree could
  // still show its id in the second.
  for (const std::size_t root : {0u, 2u}) {
    const auto& tree = (*trees)[root];
    ASSERT_EQ(action_ids(tree), (std::vector<std::int32_t>{1, 2})) << root;
    const auto& then = tree[0].children.at("then");
    ASSERT_EQ(action_ids(then), (std::vector<std::int32_t>{3})) << root;
    EXPECT_EQ(then[0].uuid, "a3") << root;
    const auto& below = then[0].children.at("then");
    ASSERT_EQ(action_ids(below), (std::vector<std::int32_t>{4})) << root;
    EXPECT_EQ(below[0].uuid, "a4") << root;
    ASSERT_EQ(action_ids(below[0].children.at("then")), (std::vector<std::int32_t>{5})) << root;
    EXPECT_EQ(below[0].children.at("then")[0].uuid, "a5") << root;
    EXPECT_EQ(action_ids(tree[1].children.at("else")), (std::vector<std::int32_t>{3})) << root;
    EXPECT_EQ(tree[1].children.at("else")[0].uuid, "a3") << root;
  }
  ASSERT_EQ(action_ids((*trees)[1]), (std::vector<std::int32_t>{4}));
  // List 3 is a root here and also sits below list 2 in the trees of list 1, so filling those must
  // not have emptied it.
  EXPECT_EQ((*trees)[1][0].uuid, "a4");
  ASSERT_EQ(action_ids((*trees)[1][0].children.at("then")), (std::vector<std::int32_t>{5}));
  EXPECT_EQ((*trees)[1][0].children.at("then")[0].uuid, "a5");
  ASSERT_EQ(action_ids((*trees)[3]), (std::vector<std::int32_t>{6}));
  ASSERT_EQ(action_ids((*trees)[3][0].children.at("then")), (std::vector<std::int32_t>{7}));
  EXPECT_EQ((*trees)[3][0].children.at("then")[0].uuid, "a7");
}

TEST(RowConversions, TriggerKindsAndRoutineParamTypes) {
  // Has to exist before the conversions run, as it collects the log lines that are counted below:
  // one for each of the three refused kinds.
  korvel::support::log::ScopedCapture capture;
  for (const char* kind : {"Press", "", "tap"}) {
    EXPECT_EQ(st::trigger_from_row({1, 2, 3, kind}), std::nullopt) << kind;
  }
  EXPECT_EQ(capture.find("Skipping a trigger of unknown kind").size(), 3u);
  EXPECT_EQ(st::trigger_from_row({1, 2, 3, "hold"}), (domain::Trigger{1, 2, 3, domain::TriggerType::Hold, {}}));

  EXPECT_EQ(st::routine_param_from_row({1, 2, "k", "n", "number", 0}),
            (domain::RoutineParam{1, 2, "k", "n", domain::VariableType::Number, 0}));
  // Unlike an unknown trigger kind, which is logged and dropped, an unknown parameter type fails
  // the whole collection, the good first row included. The match is case-sensitive: "number"
  // converts, "Number" does not.
  std::vector<st::RoutineParamRow> rows{{1, 2, "k", "n", "number", 0}, {2, 2, "j", "m", "Number", 1}};
  auto listed = st::collect_converted_rows(rows, st::routine_param_from_row);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().to_string(), "Invalid variable value: unknown variable type 'Number'");
}

// The stored name is lower-cased for the comparison and the search text is given in lower case
// already. "Work" and "WORK" both match "work", and the first in the vector, id 2, is returned.
TEST(RowConversions, FindsByLowerCasedName) {
  const std::vector<domain::Queue> queues{{1, "Straße"}, {2, "Work"}, {3, "WORK"}};
  EXPECT_EQ(st::find_by_lowercase_name(queues, "work"), (domain::Queue{2, "Work"}));
  EXPECT_EQ(st::find_by_lowercase_name(queues, "straße"), (domain::Queue{1, "Straße"}));
  EXPECT_EQ(st::find_by_lowercase_name(queues, "home"), std::nullopt);
}

class Loaders : public korvel::test::MigratedDb {};

TEST_F(Loaders, LoadActionTreesLevelByLevel) {
  // Action 1 has position 1 and action 2 position 0, so the expected order 2, 1 shows sorting by
  // position and not by id. List 3 exists without actions, and list 5, requested below, does not
  // exist; both come back as empty lists.
  seed(R"sql(
    INSERT INTO action_list (id) VALUES (1), (2), (3), (4);
    INSERT INTO action (id, uuid, action_list_id, type, "group", position) VALUES
      (1, 'a1', 1, 'if-else', 'system', 1), (2, 'a2', 1, 'delay', 'system', 0),
      (3, 'a3', 2, 'delay', 'system', 0), (4, 'a4', 4, 'delay', 'system', 0);
    INSERT INTO action_child_list (action_id, action_list_id, role) VALUES (1, 2, 'then'), (1, 3, 'else');
  )sql");
  auto trees = st::load_action_trees(*db, {1, 4, 5});
  ASSERT_TRUE(trees) << trees.error().to_string();
  ASSERT_EQ(trees->size(), 3u);
  EXPECT_EQ(action_ids((*trees)[0]), (std::vector<std::int32_t>{2, 1}));
  EXPECT_EQ(action_ids((*trees)[0][1].children.at("then")), (std::vector<std::int32_t>{3}));
  EXPECT_TRUE((*trees)[0][1].children.at("else").empty());
  EXPECT_EQ(action_ids((*trees)[1]), (std::vector<std::int32_t>{4}));
  EXPECT_TRUE((*trees)[2].empty());
}

TEST_F(Loaders, EventSourcesFollowTheEventsOrder) {
  seed(R"sql(
    INSERT INTO action_list (id) VALUES (1), (2), (3);
    INSERT INTO event (id, action_list_id) VALUES (1, 1), (2, 2), (3, 3);
    INSERT INTO event_source (id, event_id, "group", type) VALUES (5, 3, 'p', 't'), (6, 1, 'p', 'u'), (7, 3, 'p', 'v');
  )sql");
  auto events = st::fetch_all<st::RowFormat<domain::Event>>(*db, st::event::list_global());
  ASSERT_TRUE(events);
  // The ids run against the table order to show that the groups follow the request. Event 2 has no
  // sources but keeps its empty slot, so positions still line up with the ids.
  auto sources = st::attach_event_sources(*db, {3, 2, 1});
  ASSERT_TRUE(sources);
  ASSERT_EQ(sources->size(), 3u);
  EXPECT_EQ((*sources)[0], (std::vector<domain::EventSource>{{5, 3, "p", "t", {}}, {7, 3, "p", "v", {}}}));
  EXPECT_TRUE((*sources)[1].empty());

  // This time the ids follow the order of the events, because the groups are handed to
  // attach_sources_to_events with no id list beside them. Sources 5 and 7 belong to event 3 and
  // source 6 to event 1, which gives the counts 1, 0 and 2.
  auto in_order = st::attach_event_sources(*db, {1, 2, 3});
  ASSERT_TRUE(in_order);
  const auto attached = st::attach_sources_to_events(std::move(*events), std::move(*in_order));
  ASSERT_EQ(attached.size(), 3u);
  EXPECT_EQ(attached[0].sources.size(), 1u);
  EXPECT_TRUE(attached[1].sources.empty());
  EXPECT_EQ(attached[2].sources.size(), 2u);

  // An empty request succeeds with an empty result.
  auto none = st::attach_event_sources(*db, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(PoolBorrow, TimeOutIsAnInfrastructureError) {
  // Declared before the pool handles so that it is destroyed after them, when the database files
  // are no longer in use.
  korvel::test::TempDir dir;
  korvel::persistence::PoolOptions options;
  options.max_size = 2;  // the writer takes one
  // The pool's own build waits this long for its connections to open, so it stays at the default;
  // the borrower that finds every connection out gives up at once instead.
  auto handles = korvel::persistence::create_pool(dir.path(), options);
  ASSERT_TRUE(handles) << handles.error().to_string();
  // With one of two connections taken by the writer, this borrow uses up the other. `held` must
  // stay alive until the next request, which waits zero milliseconds and therefore fails at once.
  auto held = korvel::persistence::borrow(handles->pool);
  ASSERT_TRUE(held) << held.error().to_string();
  auto waited = handles->pool.get(std::chrono::milliseconds(0));
  ASSERT_FALSE(waited);
  EXPECT_EQ(korvel::persistence::infrastructure_error(waited.error()).to_string(),
            "Infrastructure error: sqlite: timed out waiting for connection");
}

}  // namespace
