/*
 * Exercises the event service from creation through saving actions and subscriptions to a test
 * run, against the fixture's database. Coroutine calls go through `run_async` or the fixture's
 * pools, and results are then read back through the service, by plain SQL and from the recorded
 * usage events. Most refusal tests compare all of these, since a refused call must leave neither
 * rows nor usage events behind. Saves identify existing actions and subscriptions by id, so
 * several tests first store something and then submit it again with the id they got back.
 */
#include "application/services/event_service.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rules_fixture.hpp"
#include "support/log/capture.hpp"
#include "test_support/async_run.hpp"

namespace korvel::application::services {
namespace {

using action_service::records::SetActionDto;
using domain::UsageEvent;
using domain::UsageEventKind;
using test_support::failure;
using test_support::new_action;
using test_support::ok;
using test_support::run_async;

using test_support::yield_until;

class EventServiceDb : public test_support::RulesDb {
 protected:
  // The base set-up comes first, since the service is assembled from members it prepares. The
  // client state is built from null collaborators, which holds only as long as no test here
  // reaches it.
  void SetUp() override {
    RulesDb::SetUp();
    // Nothing here fires plugin events, so their reads and navigation are never reached.
    auto unused_client_state = support::async::make_locked<ClientStateService>(
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, Notifier(nullptr, pools.runtime.get_executor()));
    service.emplace(events, *action_service, world.usage, nullptr, nullptr, reads, std::move(unused_client_state),
                    variables);
  }

  // Counts rows directly in the table, so a row left behind by a refused create would show even if
  // the service did not report it.
  std::int64_t event_rows() { return std::get<0>(rows_of<std::int64_t>("SELECT count(*) FROM event").at(0)); }

  // Lists the stored sources of every event in id order. The column name is quoted because GROUP
  // is an SQL keyword.
  std::vector<std::tuple<std::string, std::string>> sources() {
    return rows_of<std::string, std::string>("SELECT \"group\", type FROM event_source ORDER BY id");
  }

  std::optional<EventService> service;
};

TEST(AddedEventSources, NameOnlyTheSubscriptionsBeingAdded) {
  EXPECT_TRUE(collect_added_event_sources({}).empty());
  EXPECT_TRUE(collect_added_event_sources({{.id = 1, .group = "obs", .type = "scene", .settings = {}}}).empty());
  // The entry with id 4 already exists and is skipped, although a new entry has the same group and
  // type. The two equal new entries are both named: duplicates are kept, in list order.
  const std::vector<SetEventSubscriptionDto> subscriptions{
      {.id = {}, .group = "obs", .type = "scene-changed", .settings = {}},
      {.id = 4, .group = "system", .type = "tick", .settings = {}},
      {.id = {}, .group = "system", .type = "tick", .settings = "{}"},
      {.id = {}, .group = "obs", .type = "scene-changed", .settings = {}},
  };
  EXPECT_EQ(collect_added_event_sources(subscriptions),
            (std::vector<std::string>{"obs.scene-changed", "system.tick", "obs.scene-changed"}));
}

TEST_F(EventServiceDb, EventNamesAreTestedTrimmedButStoredAsGiven) {
  const auto event = ok(run_async(service->create_event("  Morning  ", std::nullopt, std::nullopt, {})));
  EXPECT_EQ(event.name, "  Morning  ");
  // Renaming follows the same rule as creating: the leading tab and the trailing space survive.
  EXPECT_EQ(ok(service->set_event({event.id, "\tEvening ", std::nullopt, std::nullopt})).name, "\tEvening ");

  // The last blank mixes a no-break space, a newline and an em space, so the emptiness check has
  // to know Unicode spaces.
  for (const std::string blank : {"", "   ", "\u00a0\n\u2003"}) {
    SCOPED_TRACE(blank);
    // An action is passed along so that the usage check at the end would also notice an action
    // counted for a refused create.
    EXPECT_EQ(failure(run_async(service->create_event(blank, std::nullopt, std::nullopt, {new_action("system", "delay")}))),
              "Invalid item state: Event name is required");
    EXPECT_EQ(failure(service->set_event({event.id, blank, std::nullopt, std::nullopt})),
              "Invalid item state: Event name is required");
  }
  EXPECT_EQ(ok(service->get_events()),
            (std::vector<EventDto>{{event.id, "\tEvening ", std::nullopt, std::nullopt, true}}));
  // One entry for the single successful create; neither the rename nor the refused calls add any.
  EXPECT_EQ(usage_events(), (std::vector<UsageEvent>{{UsageEventKind::EventCreated}}));
}

TEST_F(EventServiceDb, AFailedCreateRecordsNoUsageEvent) {
  // No group 99 or queue 98 exists here. The group case carries an action, which must not be
  // counted either.
  EXPECT_EQ(failure(run_async(service->create_event("E", 99, std::nullopt, {new_action("system", "delay")}))),
            "Event group not found: 99");
  EXPECT_EQ(failure(run_async(service->create_event("E", std::nullopt, 98, {}))), "Queue not found: 98");
  EXPECT_EQ(event_rows(), 0);
  EXPECT_TRUE(usage_events().empty());
}

TEST_F(EventServiceDb, SavingActionsWithoutAnIdIsRefusedBeforeAnythingIsTouched) {
  const auto event = ok(run_async(service->create_event("E", std::nullopt, std::nullopt, {})));
  // The id is deliberately left unset while settings, actions and subscriptions are all filled in,
  // so a partial save would show in one of the checks below.
  SetEventActionsDto save;
  save.settings = "{\"x\":1}";
  save.actions = {new_action("system", "delay")};
  save.subscriptions = {{std::nullopt, "clock", "tick", std::nullopt}};
  EXPECT_EQ(failure(run_async(service->set_event_actions(save))), "Invalid item state: Event id is required");
  EXPECT_TRUE(sources().empty());
  EXPECT_TRUE(ok(service->get_event_actions(event.id)).actions.empty());
  EXPECT_EQ(usage_events().size(), 1u);  // the create's
}

TEST_F(EventServiceDb, ASaveCountsItsNewActionsAtAnyDepthThenItsNewSources) {
  // The if-else is created together with the event. The expected usage list at the end holds no
  // entry for it, so actions passed to a create are not counted as added.
  const auto event = ok(run_async(service->create_event("E", std::nullopt, std::nullopt, {new_action("system", "if-else")})));
  const auto stored = ok(service->get_event_actions(event.id));
  ASSERT_EQ(stored.actions.size(), 1u);
  // Carrying over the stored id and uuid is what marks this action as the existing one; without an
  // id it would be saved and counted as new.
  SetActionDto kept;
  kept.id = stored.actions[0].id;
  kept.uuid = stored.actions[0].uuid;
  kept.group = "system";
  kept.type = "if-else";
  SetEventActionsDto first;
  first.id = event.id;
  first.actions = {kept};
  first.subscriptions = {{std::nullopt, "clock", "tick", std::nullopt}};
  const auto saved = ok(run_async(service->set_event_actions(first)));
  // Guards the index below, where the second save needs this source's id.
  ASSERT_EQ(saved.subscriptions.size(), 1u);

  // The stored if-else kept, with a new plugin action in its branch; a new random-action with a new
  // child; the stored source kept and one new source.
  kept.children["then"] = {new_action("lamp", "toggle")};
  auto random = new_action("system", "random-action");
  random.children["actions"] = {new_action("system", "delay", "{\"ms\":5}")};
  SetEventActionsDto second;
  second.id = event.id;
  second.settings = "{\"mode\":1}";
  second.actions = {kept, random};
  // The first entry keeps its id but changes type from "tick" to "tock", which updates the row in
  // place; the second has no id and is inserted.
  second.subscriptions = {{saved.subscriptions[0].id, "clock", "tock", "{}"}, {std::nullopt, "mail", "new", {}}};
  const auto result = ok(run_async(service->set_event_actions(second)));

  EXPECT_EQ(result.settings, "{\"mode\":1}");
  ASSERT_EQ(result.actions.size(), 2u);
  // The same id shows that the action was updated and not deleted and inserted again.
  EXPECT_EQ(result.actions[0].id, kept.id);
  EXPECT_EQ(result.actions[0].children.at("then").at(0).group, "lamp");
  ASSERT_EQ(result.subscriptions.size(), 2u);
  EXPECT_EQ(result.subscriptions[0].id, saved.subscriptions[0].id);
  EXPECT_EQ(result.subscriptions[0].type, "tock");
  EXPECT_EQ(sources(), (std::vector<std::tuple<std::string, std::string>>{{"clock", "tock"}, {"mail", "new"}}));

  // Actions are counted depth first with a parent before its child, so random-action precedes its
  // delay, and sources follow all actions. The kept if-else and the source changed to "tock" add
  // nothing, because both came with ids.
  const std::vector<UsageEvent> expected{
      {UsageEventKind::EventCreated},
      // The first save added only a source.
      {UsageEventKind::EventSourceAdded, "clock.tick"},
      {UsageEventKind::ActionAdded, "lamp.toggle"},
      {UsageEventKind::ActionAdded, "system.random-action"},
      {UsageEventKind::ActionAdded, "system.delay"},
      {UsageEventKind::EventSourceAdded, "mail.new"},
  };
  EXPECT_EQ(usage_events(), expected);
}

TEST_F(EventServiceDb, ARefusedSourceListChangesNothingAndCountsNothing) {
  const auto event = ok(run_async(service->create_event("E", std::nullopt, std::nullopt, {})));
  SetEventActionsDto save;
  save.id = event.id;
  save.subscriptions = {{std::nullopt, "clock", "tick", std::nullopt}};
  // The id of the one stored source, which the refused save below uses twice.
  const auto source = ok(run_async(service->set_event_actions(save))).subscriptions.at(0).id;
  const auto counted = usage_events().size();

  save.actions = {new_action("system", "delay")};
  // The list names the same source twice with a new one in between. The first two entries could be
  // applied on their own, so the refusal has to undo or precede them.
  save.subscriptions = {{source, "clock", "a", std::nullopt}, {std::nullopt, "mail", "new", std::nullopt},
                        {source, "clock", "b", std::nullopt}};
  EXPECT_EQ(failure(run_async(service->set_event_actions(save))),
            "Invalid item state: Event Subscription " + std::to_string(source) + " does not belong to Event " +
                std::to_string(event.id));
  // Still "tick": neither the change to "a" nor the mail source remained.
  EXPECT_EQ(sources(), (std::vector<std::tuple<std::string, std::string>>{{"clock", "tick"}}));
  EXPECT_TRUE(ok(service->get_event_actions(event.id)).actions.empty());
  EXPECT_EQ(usage_events().size(), counted);

  // A save replaces the whole list, so an empty one removes the source that the refused save left
  // alone.
  save.actions.clear();
  save.subscriptions.clear();
  EXPECT_TRUE(ok(run_async(service->set_event_actions(save))).subscriptions.empty());
  EXPECT_TRUE(sources().empty());
}

// The refused value is the JSON string "false" with its quotes; the accepted one at the end is the
// bare JSON literal false.
TEST_F(EventServiceDb, ASetVariableValueOfAnotherTypeIsRefusedNamingTheVariableAndNothingIsSaved) {
  seed(test_support::muted_variable_sql);
  EXPECT_EQ(failure(run_async(
                service->create_event("Mute", std::nullopt, std::nullopt, {test_support::setting_muted(R"("false")")}))),
            test_support::muted_refusal);
  EXPECT_EQ(event_rows(), 0);
  EXPECT_TRUE(usage_events().empty());

  const auto event = ok(run_async(service->create_event("Mute", std::nullopt, std::nullopt, {})));
  // A full snapshot, so that the comparison after the refusal covers everything the event returns,
  // not just its number of actions.
  const auto before = ok(service->get_event_actions(event.id));
  const auto counted = usage_events().size();
  SetEventActionsDto save;
  save.id = event.id;
  // The valid delay comes before the refused action, so saving step by step would leave it behind.
  save.actions = {new_action("system", "delay"), test_support::setting_muted(R"("false")")};
  save.subscriptions = {{std::nullopt, "clock", "tick", std::nullopt}};
  EXPECT_EQ(failure(run_async(service->set_event_actions(save))), test_support::muted_refusal);
  EXPECT_EQ(ok(service->get_event_actions(event.id)), before);
  EXPECT_TRUE(sources().empty());
  EXPECT_EQ(usage_events().size(), counted);

  // A value of the variable's own type saves.
  save.actions = {test_support::setting_muted("false")};
  EXPECT_EQ(ok(run_async(service->set_event_actions(save))).actions.size(), 1u);
}

TEST_F(EventServiceDb, TheSavesOwnRefusalsComeBeforeTheSetVariableCheck) {
  seed(test_support::muted_variable_sql);
  // This action would be refused by itself, so whichever error comes back shows which check ran
  // first.
  const auto refused = test_support::setting_muted(R"("false")");
  EXPECT_EQ(failure(run_async(service->create_event("E", 99, std::nullopt, {refused}))), "Event group not found: 99");
  EXPECT_EQ(failure(run_async(service->create_event("E", std::nullopt, 98, {refused}))), "Queue not found: 98");
  SetEventActionsDto save;
  // No event has this id. The answer is the unknown event and not the variable's type.
  save.id = 99999;
  save.actions = {refused};
  EXPECT_EQ(failure(run_async(service->set_event_actions(save))), "Event not found: 99999");
  EXPECT_EQ(event_rows(), 0);
}

TEST_F(EventServiceDb, AnEventCreatedFromAnotherEventsActionsStoresThemAsNewActions) {
  const auto first = ok(run_async(service->create_event("One", std::nullopt, std::nullopt,
                                                        {test_support::branch_with_delay()})));
  const auto stored = ok(service->get_event_actions(first.id));
  std::vector<SetActionDto> pasted;
  // Turns stored actions back into the form a save accepts, as when they are copied from one event
  // and pasted into another.
  for (const auto& action : stored.actions) pasted.push_back(test_support::resubmitted(action));

  // The same list is used twice, so the copies must differ from each other as well as from the
  // source.
  const auto second = ok(run_async(service->create_event("Two", std::nullopt, std::nullopt, pasted)));
  const auto third = ok(run_async(service->create_event("Three", std::nullopt, std::nullopt, pasted)));

  // Creating the copies must not move or change the actions of the first event.
  EXPECT_EQ(ok(service->get_event_actions(first.id)).actions, stored.actions);
  for (const auto& copy : {second, third}) {
    const auto actions = ok(service->get_event_actions(copy.id)).actions;
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_NE(actions[0].uuid, stored.actions[0].uuid);
    EXPECT_NE(actions[0].children.at("then").at(0).uuid, stored.actions[0].children.at("then").at(0).uuid);
  }
  // Three events with two actions each, the branch and its delay, give 6 distinct uuids. This also
  // catches the second and third event sharing one, which the comparisons above would not.
  EXPECT_EQ(std::get<0>(rows_of<std::int64_t>("SELECT count(DISTINCT uuid) FROM action").at(0)), 6);
}

TEST_F(EventServiceDb, ATestRunGoesOnPastAFailingStepAndIsReportedStarted) {
  const auto event = ok(run_async(service->create_event(
      "E", std::nullopt, std::nullopt, {new_action("system", "go-back"), new_action("system", "go-back")})));
  const auto empty = ok(run_async(service->create_event("Empty", std::nullopt, std::nullopt, {})));
  // Makes every go-back step fail. It is set before the run, as is the log capture, so that both
  // steps are affected and both warnings are caught.
  world.navigator->failure = domain::DomainError::no_fallback_board();
  support::log::ScopedCapture logs;

  // An event with no actions can be tested too and counts as started.
  EXPECT_TRUE(pools.run(service->test_event(empty.id, world.navigator)));
  // True although both steps fail: the answer tells that the run began, not how it ended.
  EXPECT_TRUE(pools.run(service->test_event(event.id, world.navigator)));
  // Searches the captured log anew on each call, which the waiting loop below relies on.
  const auto failed = [&] { return logs.find("Trigger step failed, continuing with remaining steps"); };
  // The steps may still be running when `test_event` answers, so wait for both warnings before
  // looking at the journal.
  pools.run(yield_until([&] { return failed().size() == 2; }));
  EXPECT_EQ(world.journal->all(), (std::vector<std::string>{"go_back", "go_back"}));

  EXPECT_EQ(failure(pools.run(service->test_event(event.id + 100, world.navigator))),
            "Event not found: " + std::to_string(event.id + 100));
  // The action service's mutex was released again.
  EXPECT_TRUE(action_service->try_lock().has_value());
}

}  // namespace
}  // namespace korvel::application::services
