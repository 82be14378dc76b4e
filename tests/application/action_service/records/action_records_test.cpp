/*
 * Builds a small action tree in memory and converts it with the record types, checking what each
 * conversion carries over and what it leaves out. from_action mirrors a stored tree, while
 * fresh_copy turns a stored or submitted tree into one whose actions are all new. Trigger and
 * routine records are checked with their own fields and action lists. The tree builder and the
 * copy checker belong together: the checker's counts and texts hold only for that tree.
 */
#include "application/action_service/records/action_records.hpp"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/uuid.hpp"

namespace korvel::application::action_service::records {
namespace {

// Settings that a careless rewrite would touch: a uuid and a run-variable placeholder.
constexpr const char* tricky_settings =
    R"({"routineUuid":"0f8fad5b-d9cb-469f-a165-70867728950e","text":"{{run.value}}"})";

// Builds an action without settings or children; callers add those where a test needs them.
domain::Action action(std::int32_t id, std::string uuid, std::string kind, std::int32_t position) {
  domain::Action a;
  a.id = id;
  a.uuid = std::move(uuid);
  a.action_list_id = 77;
  a.kind = std::move(kind);
  a.group = "system";
  a.position = position;
  return a;
}

// Three levels: an if-else with a nested if-else in its "then" list.
domain::Action three_level_tree() {
  // The tree holds five actions: u1 with u3 and u6 below it, and u3 with u4 and u5. Putting a node
  // into a children list copies it, so the inner one is completed before it goes under the root.
  auto inner = action(3, "u3", "if-else", 0);
  inner.settings = tricky_settings;
  inner.children["then"] = {action(4, "u4", "delay", 0), action(5, "u5", "next-state", 1)};
  auto root = action(1, "u1", "if-else", 2);
  root.enabled = false;
  root.children["then"] = {inner};
  root.children["else"] = {action(6, "u6", "delay", 0)};
  // A role with no actions must survive conversion as an empty list and not vanish from the map.
  root.children["empty"] = {};
  return root;
}

TEST(ActionRecords, FromActionCarriesEverythingButTheListIdToAnyDepth) {
  const auto dto = ActionDto::from_action(three_level_tree());
  EXPECT_EQ(dto.id, 1);
  EXPECT_EQ(dto.uuid, "u1");
  EXPECT_EQ(dto.type, "if-else");
  EXPECT_EQ(dto.group, "system");
  EXPECT_EQ(dto.position, 2);
  EXPECT_FALSE(dto.enabled);
  // The root was given no settings, and absence stays absence.
  EXPECT_FALSE(dto.settings);
  ASSERT_EQ(dto.children.size(), 3u);
  EXPECT_TRUE(dto.children.at("empty").empty());
  ASSERT_EQ(dto.children.at("else").size(), 1u);
  EXPECT_EQ(dto.children.at("else")[0].uuid, "u6");
  const auto& inner = dto.children.at("then").at(0);
  EXPECT_EQ(inner.settings, tricky_settings);
  ASSERT_EQ(inner.children.at("then").size(), 2u);
  EXPECT_EQ(inner.children.at("then")[0].id, 4);
  EXPECT_EQ(inner.children.at("then")[1].type, "next-state");
  EXPECT_EQ(inner.children.at("then")[1].position, 1);
}

void collect_uuids(const SetActionDto& a, std::vector<std::string>& out) {
  // Parent first, then the lists of its roles, so each action in the tree adds exactly one entry.
  out.push_back(a.uuid);
  for (const auto& [role, list] : a.children) {
    for (const auto& child : list) collect_uuids(child, out);
  }
}

// Every action of the copy is new: canonical fresh uuid, no id; shape and settings kept.
void expect_fresh_copy_of_tree(const SetActionDto& copy, const std::set<std::string>& old_uuids) {
  std::vector<std::string> uuids;
  collect_uuids(copy, uuids);
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_EQ(uuids.size(), 5u);
  // A set drops repeats, so equal sizes prove that no two actions share a uuid.
  EXPECT_EQ(std::set<std::string>(uuids.begin(), uuids.end()).size(), uuids.size());
  for (const auto& uuid : uuids) {
    EXPECT_TRUE(support::is_canonical_uuid(uuid)) << uuid;
    EXPECT_FALSE(old_uuids.contains(uuid));
  }
  EXPECT_FALSE(copy.id);
  EXPECT_FALSE(copy.enabled);
  ASSERT_EQ(copy.children.size(), 3u);
  EXPECT_TRUE(copy.children.at("empty").empty());
  const auto& inner = copy.children.at("then").at(0);
  EXPECT_FALSE(inner.id);
  EXPECT_EQ(inner.settings, tricky_settings);
  ASSERT_EQ(inner.children.at("then").size(), 2u);
  EXPECT_EQ(inner.children.at("then")[0].type, "delay");
  EXPECT_EQ(inner.children.at("then")[1].type, "next-state");
  EXPECT_FALSE(inner.children.at("then")[1].id);
  EXPECT_EQ(copy.children.at("else").at(0).type, "delay");
}

TEST(ActionRecords, FreshCopyOfAStoredTreeGivesNewUuidsAndNoIdsAtEveryDepth) {
  // These short uuids are not canonical, so one kept by mistake would fail both checks in the
  // helper's loop.
  const std::set<std::string> old_uuids{"u1", "u3", "u4", "u5", "u6"};
  const auto copy = ActionDto::fresh_copy(ActionDto::from_action(three_level_tree()));
  expect_fresh_copy_of_tree(copy, old_uuids);
}

TEST(ActionRecords, FreshCopyOfASubmittedTreeClearsIdsAndReplacesUuids) {
  // A submitted tree that names stored actions by id and uuid is still stored as new actions.
  auto submitted = ActionDto::fresh_copy(ActionDto::from_action(three_level_tree()));
  std::vector<std::string> first;
  collect_uuids(submitted, first);
  // Ids are put back at two depths, the root and its nested if-else, to show that copying clears
  // them below the top as well. The uuids gathered just before are the ones the second copy must
  // replace.
  submitted.id = 9;
  submitted.children.at("then").at(0).id = 10;
  const auto copy = SetActionDto::fresh_copy(submitted);
  expect_fresh_copy_of_tree(copy, std::set<std::string>(first.begin(), first.end()));
}

TEST(ActionRecords, TriggerTypesBecomeTheirTexts) {
  const std::vector<std::pair<domain::TriggerType, std::string>> cases{
      {domain::TriggerType::Every, "every"},     {domain::TriggerType::Press, "press"},
      {domain::TriggerType::Release, "release"}, {domain::TriggerType::Hold, "hold"},
      {domain::TriggerType::Repeat, "repeat"},   {domain::TriggerType::Event, "event"},
  };
  // Each trigger carries two actions, so the loop also shows that the action list comes along in
  // its order.
  for (const auto& [type, text] : cases) {
    domain::Trigger trigger{.id = 5, .action_list_id = 8, .item_id = 3, .kind = type, .actions = {}};
    trigger.actions = {action(1, "a", "delay", 0), action(2, "b", "delay", 1)};
    const auto dto = TriggerDto::from_trigger(trigger);
    EXPECT_EQ(dto.type, text);
    EXPECT_EQ(dto.id, 5);
    ASSERT_EQ(dto.actions.size(), 2u);
    EXPECT_EQ(dto.actions[1].uuid, "b");
  }
}

TEST(ActionRecords, RoutineConversions) {
  domain::Routine routine;
  routine.id = 4;
  routine.uuid = "r-uuid";
  routine.action_list_id = 12;
  routine.name = "Greet";
  routine.settings = tricky_settings;
  routine.actions = {action(1, "a", "delay", 0), action(2, "b", "call-routine", 1)};
  routine.params = {
      {.id = 7, .routine_id = 4, .key = "who", .name = "Who", .type = domain::VariableType::String, .position = 0},
      {.id = 8, .routine_id = 4, .key = "n", .name = "Count", .type = domain::VariableType::Number, .position = 1},
  };

  // The listed form shows no settings, actions or list id, and its parameters lose their routine
  // id.
  const auto listed = RoutineDto::from_routine(routine);
  EXPECT_EQ(listed, (RoutineDto{.id = 4, .uuid = "r-uuid", .name = "Greet",
                                .params = {{7, "who", "Who", domain::VariableType::String, 0},
                                           {8, "n", "Count", domain::VariableType::Number, 1}}}));

  // The full form adds settings and actions, and its parameters equal those of the listed form.
  const auto full = RoutineActionsDto::from_routine(routine);
  EXPECT_EQ(full.id, 4);
  EXPECT_EQ(full.name, "Greet");
  EXPECT_EQ(full.settings, tricky_settings);
  EXPECT_EQ(full.params, listed.params);
  ASSERT_EQ(full.actions.size(), 2u);
  EXPECT_EQ(full.actions[1].type, "call-routine");

  // Without parameters and actions both lists are empty.
  domain::Routine bare{.id = 1, .uuid = "x", .action_list_id = 2, .name = "Bare", .settings = {}, .actions = {},
                       .params = {}};
  EXPECT_TRUE(RoutineDto::from_routine(bare).params.empty());
  const auto bare_full = RoutineActionsDto::from_routine(bare);
  EXPECT_TRUE(bare_full.actions.empty());
  EXPECT_TRUE(bare_full.params.empty());
  EXPECT_FALSE(bare_full.settings);
}

}  // namespace
}  // namespace korvel::application::action_service::records
