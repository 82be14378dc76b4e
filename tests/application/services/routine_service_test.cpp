/*
 * Runs the routine service over a real database, with attention to the check that no routine may
 * end up calling itself. Saves go through the service, which refuses or stores the whole edit and
 * then counts usage; the fixture can also store actions beneath the service to set up call cycles
 * that a save would refuse. Refusals are compared by their exact message, and afterwards the
 * stored actions and the usage events are compared with those from before. One test swaps the
 * repositories for in-memory ones to count the lookups of the cycle check.
 */
#include "application/services/routine_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "application/services/action_edits.hpp"
#include "persistence/repositories/action_repository.hpp"
#include "persistence/repositories/routine_repository.hpp"
#include "persistence/transactions/action_tree.hpp"
#include "rules_fixture.hpp"
#include "test_support/async_run.hpp"

namespace korvel::application::services {
namespace {

using action_service::records::RoutineDto;
using action_service::records::SetActionDto;
using domain::UsageEvent;
using domain::UsageEventKind;
using test_support::failure;
using test_support::new_action;
using test_support::ok;
using test_support::run_async;

// An action that calls the routine with this uuid. The doubled braces are fmt's escapes for single
// ones, giving {"routineUuid":"..."}; the uuid goes in unescaped, so it must not contain quotes or
// backslashes.
SetActionDto call(const std::string& uuid, bool enabled = true) {
  auto action = new_action("system", "call-routine", fmt::format(R"({{"routineUuid":"{}"}})", uuid));
  action.enabled = enabled;
  return action;
}

// Joins the three action repositories into the loader through which the service reads the stored
// actions of a called routine, branches included.
std::shared_ptr<const domain::ActionTreeLoader> tree_loader() {
  return std::make_shared<persistence::transactions::RepositoryActionTreeLoader>(
      std::make_shared<persistence::SqliteActionRepository>(), std::make_shared<persistence::SqliteActionListRepository>(),
      std::make_shared<persistence::SqliteActionChildListRepository>());
}

class RoutineServiceDb : public test_support::RulesDb {
 protected:
  void SetUp() override {
    // The base sets up first, since the service is built from the fixture's own members. It shares
    // the usage recorder in world, so its events can be read through usage_events.
    RulesDb::SetUp();
    service.emplace(routines, std::make_shared<persistence::SqliteRoutineRepository>(), tree_loader(),
                    *action_service, world.usage, variables);
  }

  // Stores the actions without the call-cycle check, as older data may hold them.
  void store_unchecked(const RoutineDto& routine, std::vector<SetActionDto> actions) {
    // Calls the edits directly instead of the service. This is the only way the tests can get a
    // cycle into the database.
    ok(routines->set_routine_actions(routine.id, std::nullopt, {}, to_edited_actions(std::move(actions)), {}, {}));
  }

  // The checked counterpart of store_unchecked: a save through the service, with no parameters.
  domain::Result<action_service::records::RoutineActionsDto> save(const RoutineDto& routine,
                                                                  std::vector<SetActionDto> actions) {
    return run_async(service->set_routine_actions(SetRoutineActionsDto{routine.id, std::nullopt, std::move(actions), {}}));
  }

  std::optional<RoutineService> service;
};

TEST_F(RoutineServiceDb, ASaveThatWouldLetTheRoutineCallItselfIsRefusedWithThePath) {
  const auto alpha = ok(run_async(service->create_routine("Alpha", {})));
  const auto beta = ok(run_async(service->create_routine("Beta", {})));
  const auto gamma = ok(run_async(service->create_routine("Gamma", {})));
  const auto delta = ok(run_async(service->create_routine("Delta", {})));
  const auto epsilon = ok(run_async(service->create_routine("Epsilon", {})));
  // Beta calls Alpha, so any new call from Alpha to Beta closes a cycle.
  store_unchecked(beta, {call(alpha.uuid)});
  // Gamma and Delta call each other: a cycle that does not pass through Alpha.
  store_unchecked(gamma, {call(delta.uuid)});
  store_unchecked(delta, {call(gamma.uuid)});
  // Epsilon calls itself from a branch.
  auto loop = [&] {
    auto branch = new_action("system", "if-else");
    branch.children["else"] = {call(epsilon.uuid)};
    return branch;
  };
  // The delay before the branch makes the walk pass over an action that calls nothing and then
  // look inside the children of the next one.
  store_unchecked(epsilon, {new_action("system", "delay"), loop()});
  auto nested = new_action("system", "random-action");
  nested.children["actions"] = {call(beta.uuid)};
  // Same kind and settings as a real call, but another group: only the system group's call-routine
  // counts as a call.
  auto from_plugin = call(alpha.uuid);
  from_plugin.group = "some-plugin";
  auto unreadable = call(alpha.uuid);
  // Cut off after the colon, so no uuid can be read from it and the action leads nowhere.
  unreadable.settings = R"({"routineUuid":)";

  struct Case {
    std::string what;
    std::vector<SetActionDto> actions;
    std::optional<std::string> cycle;
  };
  // A disabled call still counts. Where others form a cycle among themselves, the walk has to stop
  // at routines it has already seen, or Gamma and Delta would keep it going forever; and since
  // Alpha is not part of that cycle, the save goes through. A uuid without a routine ends the walk
  // at that point.
  const std::vector<Case> cases{
      {"itself", {call(alpha.uuid)}, "Alpha \u2192 Alpha"},
      {"disabled call of itself", {call(alpha.uuid, false)}, "Alpha \u2192 Alpha"},
      {"through a routine that calls it", {call(beta.uuid)}, "Alpha \u2192 Beta \u2192 Alpha"},
      {"nested in a branch", {new_action("system", "delay"), nested}, "Alpha \u2192 Beta \u2192 Alpha"},
      {"past a cycle of others", {call(gamma.uuid), call(epsilon.uuid)}, std::nullopt},
      {"another cycle", {call(gamma.uuid)}, std::nullopt},
      {"unknown routine", {call("no-such-routine")}, std::nullopt},
      {"unreadable settings", {unreadable}, std::nullopt},
      {"a plugin's action of that kind", {from_plugin}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Saves that succeed do replace Alpha's actions, but this does not disturb later cases: the
    // check starts from the actions being saved, not from those stored for Alpha.
    auto saved = save(alpha, c.actions);
    if (c.cycle) {
      EXPECT_EQ(failure(saved), "Saving this Routine would create a call cycle: " + *c.cycle);
    } else {
      EXPECT_TRUE(saved) << saved.error().to_string();
    }
  }
  // Epsilon reaches Alpha only through its own loop and then Beta.
  store_unchecked(epsilon, {loop(), call(beta.uuid)});
  // The loop comes first in Epsilon's list. The walk must drop that call and go on to Beta, and
  // the path names Epsilon once.
  EXPECT_EQ(failure(save(alpha, {call(epsilon.uuid)})),
            "Saving this Routine would create a call cycle: Alpha \u2192 Epsilon \u2192 Beta \u2192 Alpha");
}

TEST_F(RoutineServiceDb, ARefusedSaveChangesNothingAndCountsNothing) {
  const auto alpha = ok(run_async(service->create_routine("Alpha", {new_action("system", "delay")})));
  const auto beta = ok(run_async(service->create_routine("Beta", {call(alpha.uuid)})));
  const auto before = ok(service->get_routine_actions(alpha.id));
  // Taken after both routines were created, so that only the refused save could add to it.
  const auto counted = usage_events().size();

  // The refused save differs from what is stored in its settings text, its actions and its
  // parameters, so the comparison below would notice if any one of them had been written.
  const auto refused = run_async(service->set_routine_actions(SetRoutineActionsDto{
      alpha.id, "{\"color\":1}", {call(beta.uuid)}, {{std::nullopt, "speed", "Speed", domain::VariableType::Number}}}));
  EXPECT_EQ(failure(refused), "Saving this Routine would create a call cycle: Alpha \u2192 Beta \u2192 Alpha");
  EXPECT_EQ(ok(service->get_routine_actions(alpha.id)), before);
  EXPECT_EQ(usage_events().size(), counted);
  // An id that was never given out: the missing routine is reported even though the list of
  // actions is empty.
  EXPECT_EQ(failure(save(RoutineDto{alpha.id + 100}, {})), "Routine not found: " + std::to_string(alpha.id + 100));
}

TEST_F(RoutineServiceDb, EditsAreCountedOnceCommitted) {
  // Space and tab trim to nothing, so the name counts as missing and no routine is stored.
  EXPECT_EQ(failure(run_async(service->create_routine(" \t", {}))), "Routine name is required");
  EXPECT_TRUE(ok(service->get_routines()).empty());
  const auto routine = ok(run_async(service->create_routine("  Fade  ", {new_action("system", "delay")})));
  EXPECT_EQ(routine.name, "Fade");

  // The lamp action sits inside the branch, to show that nested actions are counted too.
  auto branch = new_action("system", "if-else");
  branch.children["then"] = {new_action("lamp", "on")};
  const auto saved = ok(run_async(service->set_routine_actions(SetRoutineActionsDto{
      routine.id,
      std::nullopt,
      {branch, new_action("system", "go-back")},
      {{std::nullopt, " level ", " Level ", domain::VariableType::Number}}})));
  ASSERT_EQ(saved.params.size(), 1u);
  EXPECT_EQ(saved.params[0].key, "level");
  EXPECT_EQ(saved.params[0].name, "Level");
  // Only the top level is counted here: the branch and go-back. The lamp action belongs to the
  // branch.
  EXPECT_EQ(saved.actions.size(), 2u);

  // Creating the routine counts once and its delay is not listed. The save then counts three added
  // actions, parents before children, so lamp.on comes between the branch and go-back. The refused
  // blank name left no event.
  const std::vector<UsageEvent> expected{
      {UsageEventKind::RoutineCreated},
      {UsageEventKind::ActionAdded, "system.if-else"},
      {UsageEventKind::ActionAdded, "lamp.on"},
      {UsageEventKind::ActionAdded, "system.go-back"},
  };
  EXPECT_EQ(usage_events(), expected);

  // One character over the limit of 80.
  EXPECT_EQ(failure(service->rename_routine(routine.id, std::string(81, 'r'))),
            "Invalid routine name: name must be at most 80 characters");
  // A rename trims the name like a creation does, and leaves the parameters alone, both in the
  // record it returns and in the list read afterwards.
  const auto renamed = ok(service->rename_routine(routine.id, " Glow "));
  EXPECT_EQ(renamed.name, "Glow");
  EXPECT_EQ(renamed.params.size(), 1u);
  EXPECT_EQ(ok(service->get_routines()).at(0).params.size(), 1u);
}

TEST_F(RoutineServiceDb, ASetVariableValueOfAnotherTypeIsRefusedNamingTheVariableAndNothingIsSaved) {
  seed(test_support::muted_variable_sql);
  // The raw string passes "false" with its quotes, so the value is a JSON string. The save at the
  // end of this test passes the bare literal and is accepted.
  EXPECT_EQ(failure(run_async(service->create_routine("Mute", {test_support::setting_muted(R"("false")")}))),
            test_support::muted_refusal);
  EXPECT_TRUE(ok(service->get_routines()).empty());
  // Not even a RoutineCreated event, as the refusal comes before anything is committed.
  EXPECT_TRUE(usage_events().empty());

  const auto routine = ok(run_async(service->create_routine("Mute", {new_action("system", "delay")})));
  const auto before = ok(service->get_routine_actions(routine.id));
  const auto counted = usage_events().size();
  // A valid action stands before the bad one, which shows that the list is refused as a whole and
  // not stored up to the fault.
  EXPECT_EQ(failure(save(routine, {new_action("system", "delay"), test_support::setting_muted(R"("false")")})),
            test_support::muted_refusal);
  EXPECT_EQ(ok(service->get_routine_actions(routine.id)), before);
  EXPECT_EQ(usage_events().size(), counted);

  // A value of the variable's own type saves.
  EXPECT_EQ(ok(save(routine, {test_support::setting_muted("false")})).actions.size(), 1u);
}

// The uuids of every action of the tree, depth first.
void collect_uuids(const std::vector<action_service::records::ActionDto>& actions, std::vector<std::string>& out) {
  for (const auto& action : actions) {
    out.push_back(action.uuid);
    for (const auto& [role, children] : action.children) collect_uuids(children, out);
  }
}

TEST_F(RoutineServiceDb, ARoutineCreatedFromAnotherRoutinesActionsStoresThemAsNewActions) {
  const auto first = ok(run_async(service->create_routine("One", {test_support::branch_with_delay()})));
  const auto stored = ok(service->get_routine_actions(first.id));
  // Turns the stored records back into actions to submit, as a paste from routine One would.
  std::vector<SetActionDto> pasted;
  for (const auto& action : stored.actions) pasted.push_back(test_support::resubmitted(action));

  // Twice: the second copy would repeat the first copy's uuids if they were kept.
  const auto second = ok(run_async(service->create_routine("Two", pasted)));
  const auto third = ok(run_async(service->create_routine("Three", pasted)));

  // The source routine still has its own actions: they were copied, not moved.
  EXPECT_EQ(ok(service->get_routine_actions(first.id)).actions, stored.actions);
  std::vector<std::string> uuids;
  collect_uuids(stored.actions, uuids);
  for (const auto& copy : {second, third}) {
    const auto actions = ok(service->get_routine_actions(copy.id)).actions;
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_NE(actions[0].id, stored.actions[0].id);
    const auto& then = actions[0].children.at("then");
    ASSERT_EQ(then.size(), 1u);
    EXPECT_EQ(then[0].settings, R"({"ms":5})");
    collect_uuids(actions, uuids);
  }
  std::sort(uuids.begin(), uuids.end());
  // After sorting, equal uuids would stand side by side, so finding no such pair means that none
  // repeats.
  EXPECT_EQ(std::adjacent_find(uuids.begin(), uuids.end()), uuids.end());
  // Three routines with two actions each, the branch and the delay inside it. The table holds the
  // same six rows, so no copy left a stray one behind.
  EXPECT_EQ(uuids.size(), 6u);
  EXPECT_EQ(std::get<0>(rows_of<std::int64_t>("SELECT count(*) FROM action").at(0)), 6);
}

// Each request carries the bad variable value together with a second fault, and the message shows
// which check spoke first. A missing routine, a call cycle, a bad parameter key and a blank name
// all win over the value.
TEST_F(RoutineServiceDb, TheSavesOwnRefusalsComeBeforeTheSetVariableCheck) {
  seed(test_support::muted_variable_sql);
  const auto routine = ok(run_async(service->create_routine("Mute", {})));
  const auto refused = test_support::setting_muted(R"("false")");
  EXPECT_EQ(failure(run_async(service->set_routine_actions(SetRoutineActionsDto{99999, std::nullopt, {refused}, {}}))),
            "Routine not found: 99999");
  EXPECT_EQ(failure(run_async(service->set_routine_actions(SetRoutineActionsDto{
                routine.id, std::nullopt, {refused, call(routine.uuid)}, {}}))),
            "Saving this Routine would create a call cycle: Mute → Mute");
  // The dot is in the key "a.b"; this request has no call in it, so the cycle check has nothing to
  // refuse.
  EXPECT_EQ(failure(run_async(service->set_routine_actions(SetRoutineActionsDto{
                routine.id, std::nullopt, {refused}, {{std::nullopt, "a.b", "A", domain::VariableType::String}}}))),
            "Invalid routine parameter: key must not contain a dot; it would make the reference address ambiguous");
  EXPECT_EQ(failure(run_async(service->create_routine(" ", {refused}))), "Routine name is required");
}

TEST_F(RoutineServiceDb, ATestRunStartsTheRoutinesListWithoutAnItem) {
  const auto empty = ok(run_async(service->create_routine("Empty", {})));
  // A routine without actions is a run that succeeds, not an error.
  EXPECT_TRUE(pools.run(service->test_routine(empty.id, world.navigator)));
  EXPECT_EQ(failure(pools.run(service->test_routine(empty.id + 100, world.navigator))),
            "Routine not found: " + std::to_string(empty.id + 100));
  // Neither the finished run nor the refused one may leave the action service locked, so the lock
  // must be free to take.
  EXPECT_TRUE(action_service->try_lock().has_value());
}

// Routines in memory, counting the lookups the check makes.
class CountingRoutines final : public domain::RoutineRepository {
 public:
  std::map<std::string, domain::Routine> by_uuid;
  // Mutable because find_by_uuid is const, as the interface demands, and still has to count.
  mutable std::atomic<int> lookups{0};

  domain::Result<std::vector<domain::Routine>> list(domain::DbConnection&) const override { return {}; }
  domain::Result<std::optional<domain::Routine>> find(domain::DbConnection&, std::int32_t) const override {
    // Only find_by_uuid knows the routines, so the check has to resolve calls by uuid to find them
    // here.
    return std::nullopt;
  }
  domain::Result<std::optional<domain::Routine>> find_by_uuid(domain::DbConnection&,
                                                              std::string_view uuid) const override {
    ++lookups;
    const auto found = by_uuid.find(std::string(uuid));
    if (found == by_uuid.end()) return std::nullopt;
    return found->second;
  }
  domain::Result<domain::Routine> insert(domain::DbConnection&, domain::NewRoutine) const override {
    return std::unexpected(domain::DomainError::infrastructure(std::string("read only")));
  }
  domain::Result<domain::Routine> update(domain::DbConnection&, domain::RoutineChanges) const override {
    return std::unexpected(domain::DomainError::infrastructure(std::string("read only")));
  }
  domain::Result<void> delete_routine(domain::DbConnection&, std::int32_t) const override { return {}; }
};

// Holds the action lists by list id. An id that was not entered makes at() throw, so the test must
// enter a list for every routine, even an empty one.
class MemoryTrees final : public domain::ActionTreeLoader {
 public:
  std::map<std::int32_t, std::vector<domain::Action>> lists;
  domain::Result<std::vector<domain::Action>> load_action_tree(domain::DbConnection&,
                                                               std::int32_t list) const override {
    return lists.at(list);
  }
};

// The stored form of the action that call builds, for the lists the walk reads rather than for the
// edit being checked.
domain::Action stored_call(const std::string& uuid) {
  domain::Action action;
  action.group = "system";
  action.kind = "call-routine";
  action.settings = fmt::format(R"({{"routineUuid":"{}"}})", uuid);
  return action;
}

TEST_F(RoutineServiceDb, SharedSubRoutinesAreWalkedOnceNotOncePerPath) {
  // Twenty levels of two routines, each calling both routines of the next level: 2^20 paths from the
  // top, forty routines.
  auto routines_in_memory = std::make_shared<CountingRoutines>();
  auto trees = std::make_shared<MemoryTrees>();
  constexpr int levels = 20;
  auto uuid = [](int level, int side) { return fmt::format("r{}-{}", level, side); };
  for (int level = 0; level < levels; ++level) {
    for (int side = 0; side < 2; ++side) {
      // Numbers run from 1, for level 0 side 0, to 40, for level 19 side 1. The same number is the
      // key of the routine's list in trees.
      const std::int32_t list = level * 2 + side + 1;
      routines_in_memory->by_uuid[uuid(level, side)] =
          domain::Routine{list, uuid(level, side), list, fmt::format("L{}{}", level, side == 0 ? 'a' : 'b')};
      trees->lists[list] = {};
      // Every level but the last calls both routines of the next one. The last keeps the empty
      // list entered above.
      if (level + 1 < levels) trees->lists[list] = {stored_call(uuid(level + 1, 0)), stored_call(uuid(level + 1, 1))};
    }
  }
  // Reads from the in-memory fakes only. The null pointer stands where the fixture passes its
  // variables, and the cycle check runs without them.
  const RoutineService checker(routines, routines_in_memory, trees, *action_service, world.usage, nullptr);
  auto connection = handles->pool.get();
  ASSERT_TRUE(connection);
  // The edit being checked calls both routines of level 0. Nothing is saved: check_call_cycle is
  // called directly with a uuid and a name for the root.
  const std::vector<domain::EditedAction> top =
      to_edited_actions({call(uuid(0, 0)), call(uuid(0, 1))});

  EXPECT_TRUE(checker.check_call_cycle(**connection, "root", "Root", top));
  // There are 78 calls in all, 2 from the top and 4 from each of 19 levels, but just 40 lookups: a
  // routine met again is not even looked up.
  EXPECT_EQ(routines_in_memory->lookups.load(), 2 * levels);

  // The last level calls the root back: the path found is a real one, top to bottom.
  trees->lists[(levels - 1) * 2 + 2] = {stored_call("root")};
  // The list just changed is number 40, that of L19b. "root" is not among the routines in memory;
  // it is recognised by the uuid passed in here.
  const auto found = checker.check_call_cycle(**connection, "root", "Root", top);
  ASSERT_FALSE(found);
  std::string path = "Root";
  // The walk goes depth first and takes side a at each level, so the path runs from L0a to L18a.
  // L19a calls nothing, so the last step before Root is L19b.
  for (int level = 0; level < levels - 1; ++level) path += fmt::format(" \u2192 L{}a", level);
  path += fmt::format(" \u2192 L{}b \u2192 Root", levels - 1);
  EXPECT_EQ(found.error().to_string(), "Saving this Routine would create a call cycle: " + path);
}

}  // namespace
}  // namespace korvel::application::services
