// Firing a plugin's event against a migrated database: which subscribed events start, in which
// order, what their runs navigate, and what is logged when one cannot start.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "application/services/event_service.hpp"
#include "client_deck.hpp"
#include "persistence/read_connections.hpp"
#include "persistence/repositories/event_repository.hpp"
#include "persistence/transactions/history.hpp"
#include "persistence/transactions/writer_deck_writes.hpp"
#include "rules_fixture.hpp"
#include "support/async/notify.hpp"
#include "support/log/capture.hpp"
#include "test_support/async_run.hpp"

namespace korvel::application::services {
namespace {

// Log searches are narrowed to this target, so the same message logged elsewhere would not be
// counted.
constexpr const char* target = "application::services::event_service";

using test_support::yield_until;

// Puts an event service on top of the database, action service and recording world that RulesDb
// provides. Firing only starts runs, which go on in the background and leave lines in the world's
// journal, so a test fires first, then waits for the journal to reach the expected state before it
// asserts.
class PluginEventFiring : public test_support::RulesDb {
 protected:
  void SetUp() override {
    // Has to come first, since the handles, the action service and the world used below are set up
    // by the base.
    RulesDb::SetUp();
    reads = std::make_shared<persistence::PooledReadConnections>(handles->pool, pools.blocking_executor());
    // The navigation context and the deck writes are given the same history object; with one each,
    // a change made through the writes would not show up in the context's history.
    auto navigation = std::make_shared<client_navigation::NavigationContext>(client_navigation::NavigationContext{
        history, std::make_shared<persistence::transactions::WriterDeckWrites>(
                     handles->writer, persistence::transactions::share_board_history(history))});
    client_state.emplace(support::async::make_locked<ClientStateService>(
        std::make_shared<persistence::SqliteClientRepository>(), std::make_shared<persistence::SqliteProfileRepository>(),
        std::make_shared<persistence::SqliteBoardRepository>(), navigation, reads, selection,
        Notifier(world.broadcaster, pools.runtime.get_executor())));
    // Built last because it takes the client state service created just above.
    service.emplace(events, *action_service, world.usage, std::make_shared<persistence::SqliteEventRepository>(),
                    std::make_shared<persistence::SqliteEventGroupRepository>(), reads, *client_state, variables);
  }

  // Returns once the firing itself is done, which can be before the started runs have reached
  // their actions. Use wait_for_calls before looking at plugin_calls.
  domain::Result<void> fire(std::string plugin, std::string type, domain::JsonValue payload = domain::JsonValue::object()) {
    return pools.run(service->fire_plugin_event(std::move(plugin), std::move(type), std::move(payload)));
  }

  // The plugin actions the runs have reached so far, in order.
  std::vector<std::string> plugin_calls() const {
    std::vector<std::string> out;
    for (auto& line : world.journal->all()) {
      // Drops the seven characters of "plugin ", so "plugin lamp.e1" becomes "lamp.e1". Journal
      // lines of other kinds, such as the one a delay leaves, are passed over.
      if (line.starts_with("plugin ")) out.push_back(line.substr(7));
    }
    return out;
  }

  // The count is the total since the journal was last cleared, not the number of new calls. It is
  // a lower bound, so callers compare the calls themselves afterwards.
  void wait_for_calls(std::size_t count) {
    pools.run(yield_until([&] { return plugin_calls().size() >= count; }));
  }

  // The action service's scheduler; the service outlives the test's use of it.
  action_service::scheduler::RunScheduler& scheduler() {
    // Expects that nobody holds the service at this moment. The guard ends with this function, so
    // a caller can wait on the returned scheduler without keeping the service locked.
    auto guard = action_service->try_lock();
    EXPECT_TRUE(guard.has_value());
    return (**guard).scheduler();
  }

  std::vector<std::string> event_ids(const support::log::ScopedCapture& logs, std::string_view message) const {
    std::vector<std::string> out;
    // A line without the field is kept as "?", so it makes the comparison fail instead of
    // disappearing.
    for (const auto& event : logs.find(message, target)) out.push_back(event.field("event_id").value_or("?"));
    return out;
  }

  std::shared_ptr<client_navigation::NavigationHistory> history =
      std::make_shared<client_navigation::NavigationHistory>();
  std::shared_ptr<test_deck::MemorySelection> selection = std::make_shared<test_deck::MemorySelection>();
  std::optional<support::async::Locked<ClientStateService>> client_state;
  // Both services are optional because their parts exist only after SetUp has begun. The event
  // service is declared after the client state it was given, so it is destroyed first.
  std::optional<EventService> service;
};

// Each event's list is one plugin action "lamp.e<id>", so a run shows which event it belongs to.
constexpr const char* selection_sql = R"sql(
  INSERT INTO event_group (id, name, enabled) VALUES (1, 'On', 1), (2, 'Off', 0);
  INSERT INTO action_list (id) VALUES (1), (2), (3), (4), (5), (6), (7);
  INSERT INTO action (uuid, action_list_id, type, "group", position)
    VALUES ('u1', 1, 'e1', 'lamp', 0), ('u2', 2, 'e2', 'lamp', 0), ('u3', 3, 'e3', 'lamp', 0),
           ('u4', 4, 'e4', 'lamp', 0), ('u5', 5, 'e5', 'lamp', 0), ('u6', 6, 'e6', 'lamp', 0),
           ('u7', 7, 'e7', 'lamp', 0);
  PRAGMA foreign_keys = OFF;
  INSERT INTO event (id, action_list_id, event_group_id, name, enabled)
    VALUES (1, 1, NULL, 'plain', 1), (2, 2, 2, 'disabled in disabled group', 0), (3, 3, 2, 'in disabled group', 1),
           (4, 4, 1, 'in enabled group', 1), (5, 5, 99, 'group gone', 1), (6, 6, NULL, 'other type', 1),
           (7, 7, NULL, 'other plugin', 1);
  PRAGMA foreign_keys = ON;
  INSERT INTO event_source (event_id, "group", type)
    VALUES (1, 'clock', 'tick'), (2, 'clock', 'tick'), (3, 'clock', 'tick'), (4, 'clock', 'tick'),
           (5, 'clock', 'tick'), (6, 'clock', 'tock'), (7, 'Clock', 'tick'), (6, 'clock', 'Tick');
)sql";

TEST_F(PluginEventFiring, EnabledSubscribersStartAndDisabledOnesAreSkippedWithTheirReason) {
  // Of the seven events, 1 to 5 subscribe to clock/tick. Event 5 names group 99, which does not
  // exist, and starts as if it had no group. Event 6 listens to "tock" and "Tick" and event 7 to
  // "Clock", so neither matches.
  seed(selection_sql);
  support::log::ScopedCapture logs;
  EXPECT_TRUE(fire("clock", "tick"));
  wait_for_calls(3);

  std::vector<std::string> calls = plugin_calls();
  // These runs have no queue, so the order in which they reach their actions is not fixed; sorting
  // keeps the comparison stable.
  std::ranges::sort(calls);
  EXPECT_EQ(calls, (std::vector<std::string>{"lamp.e1", "lamp.e4", "lamp.e5"}));
  // The enabled flag is looked at first: a disabled event in a disabled group says only that.
  EXPECT_EQ(event_ids(logs, "Skipping disabled event"), std::vector<std::string>{"2"});
  const auto in_group = logs.find("Skipping event in disabled group", target);
  ASSERT_EQ(in_group.size(), 1u);
  EXPECT_EQ(in_group[0].field("event_id"), "3");
  EXPECT_EQ(in_group[0].field("group_id"), "2");
  EXPECT_EQ(in_group[0].level, support::log::Level::debug);
  EXPECT_TRUE(logs.find("Event run failed, continuing with remaining events").empty());

  // A group switched on again lets its event start on the next emission.
  seed("UPDATE event_group SET enabled = 1 WHERE id = 2;");
  EXPECT_TRUE(fire("clock", "tick"));
  // Three calls from the first firing plus four from this one, as event 3 now joins 1, 4 and 5.
  // Event 2 stays out because its own flag is still off.
  wait_for_calls(7);
  EXPECT_EQ(std::ranges::count(plugin_calls(), "lamp.e3"), 1);
}

TEST_F(PluginEventFiring, AnEventThatCannotStartIsLoggedAndTheNextOneStillStarts) {
  // Event 1 subscribes to tick with a filter that does not read, and to tock without one; only the
  // subscription that fired gives the filter.
  seed(R"sql(
    INSERT INTO action_list (id) VALUES (1), (2);
    INSERT INTO action (uuid, action_list_id, type, "group", position) VALUES ('u1', 1, 'e1', 'lamp', 0),
                                                                            ('u2', 2, 'e2', 'lamp', 0);
    INSERT INTO event (id, action_list_id, name) VALUES (1, 1, 'bad filter'), (2, 2, 'fine');
    INSERT INTO event_source (event_id, "group", type, settings)
      VALUES (1, 'clock', 'tock', NULL), (1, 'clock', 'tick', 'not a filter'), (2, 'clock', 'tick', NULL);
  )sql");
  support::log::ScopedCapture logs;
  // The firing as a whole succeeds even though event 1 cannot start; the failure shows up only as
  // a warning in the log.
  EXPECT_TRUE(fire("clock", "tick"));
  wait_for_calls(1);
  EXPECT_EQ(plugin_calls(), std::vector<std::string>{"lamp.e2"});
  const auto failed = logs.find("Event run failed, continuing with remaining events", target);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, support::log::Level::warn);
  EXPECT_EQ(failed[0].field("event_id"), "1");
  EXPECT_TRUE(failed[0].field("error").value_or("").starts_with("Infrastructure error: ")) << failed[0].render();

  // The subscription to tock has no filter, so event 1 starts this time. Event 2 does not listen
  // to tock, which leaves two calls in total.
  EXPECT_TRUE(fire("clock", "tock"));
  wait_for_calls(2);
  EXPECT_EQ(plugin_calls(), (std::vector<std::string>{"lamp.e2", "lamp.e1"}));
}

TEST_F(PluginEventFiring, RunsOfOneQueueGoOneAtATimeInListOrderWhileUnqueuedRunsDoNotWait) {
  struct Case {
    const char* name;
    const char* queue;  // of both events
    // Whether B has to stay back until A, which is held in its delay, has finished.
    bool second_waits;
  };
  for (const Case& c : {Case{"queued", "1", true}, Case{"unqueued", "NULL", false}}) {
    SCOPED_TRACE(c.name);
    // Both cases share one database, so the rows of the previous one are cleared. Referencing rows
    // go before the rows they point to, with queue last, so no foreign key is broken on the way.
    seed("DELETE FROM event_source; DELETE FROM event; DELETE FROM action; DELETE FROM action_list;"
         "DELETE FROM queue; INSERT INTO queue (id, name) VALUES (1, 'Serial');");
    // The queue text is pasted in as bare SQL, giving both events queue_id 1 or NULL. A delays and
    // then calls lamp.a, while B calls lamp.b at once, so B overtakes A unless the queue holds it
    // back.
    seed((std::string(R"sql(
      INSERT INTO action_list (id) VALUES (1), (2);
      INSERT INTO action (uuid, action_list_id, type, "group", position, settings)
        VALUES ('u1', 1, 'delay', 'system', 0, '{"ms":5}'), ('u2', 1, 'a', 'lamp', 1, NULL),
               ('u3', 2, 'b', 'lamp', 0, NULL);
      INSERT INTO event (id, action_list_id, queue_id, name) VALUES (1, 1, )sql") +
          c.queue + ", 'A'), (2, 2, " + c.queue + R"sql(, 'B');
      INSERT INTO event_source (event_id, "group", type) VALUES (1, 'clock', 'tick'), (2, 'clock', 'tick');
    )sql")
             .c_str());
    // wait_for_calls counts from the start of the journal, so lines left by the first case would
    // satisfy it too early.
    world.journal->lines.clear();
    // Set before firing, so that A's delay is held until the test notifies the gate and the
    // outcome does not depend on the 5 ms in its settings.
    world.timer->gate = std::make_shared<support::async::Notify>();

    EXPECT_TRUE(fire("clock", "tick"));
    pools.run(yield_until([&] { return !world.journal->all().empty(); }));  // A waits in its delay
    if (c.second_waits) {
      // That something does not happen cannot be waited for, so the runtime gets fifty turns in
      // which a B that ignored the queue would have shown itself.
      for (int i = 0; i < 50; ++i) pools.run(test_support::yield_now());
      EXPECT_TRUE(plugin_calls().empty());
    } else {
      wait_for_calls(1);
      EXPECT_EQ(plugin_calls(), std::vector<std::string>{"lamp.b"});
    }
    world.timer->gate->notify_one();
    wait_for_calls(2);
    // An action is journaled while its run is still under way, so the scheduler must become idle
    // before its pending runs are counted.
    pools.run(scheduler().wait_idle());
    const std::vector<std::string> expected =
        c.second_waits ? std::vector<std::string>{"lamp.a", "lamp.b"} : std::vector<std::string>{"lamp.b", "lamp.a"};
    EXPECT_EQ(plugin_calls(), expected);
    EXPECT_EQ(scheduler().pending_runs(), 0u);
  }
}

// Fires while the action service is held elsewhere: a firing that took it would never finish.
boost::asio::awaitable<domain::Result<void>> fire_while_held(support::async::Locked<action_service::ActionService> held,
                                                             EventService& service, std::string plugin,
                                                             std::string type) {
  // The guard lives in this coroutine's frame, so the action service stays locked across the whole
  // firing awaited below.
  auto guard = co_await held.lock();
  co_return co_await service.fire_plugin_event(std::move(plugin), std::move(type), domain::JsonValue::object());
}

TEST_F(PluginEventFiring, AnEventNobodySubscribesToStartsNothingAndNeedsNoActionService) {
  seed(selection_sql);
  support::log::ScopedCapture logs;
  // Neither the type nor the plugin id matches in another letter case.
  EXPECT_TRUE(pools.run(fire_while_held(*action_service, *service, "clock", "never")));
  EXPECT_TRUE(pools.run(fire_while_held(*action_service, *service, "clock", "TICK")));
  EXPECT_TRUE(pools.run(fire_while_held(*action_service, *service, "nobody", "tick")));
  // Gives a run started by mistake the chance to reach its action before the journal is checked.
  for (int i = 0; i < 20; ++i) pools.run(test_support::yield_now());
  EXPECT_TRUE(plugin_calls().empty());
  // Event 2 is disabled and subscribes to clock/tick, so this line would appear if "TICK" had
  // matched it.
  EXPECT_TRUE(logs.find("Skipping disabled event").empty());
}

TEST_F(PluginEventFiring, EventRunsNavigateTheDesktopSelection) {
  // Profile 2 has a single board, 4, with a page of its own. The action names only the profile, so
  // the board in the final selection has to be found by the switch itself.
  seed(R"sql(
    INSERT INTO profile (id, name) VALUES (1, 'Main'), (2, 'Other');
    INSERT INTO board (id, profile_id, uuid) VALUES (1, 1, 'b1'), (4, 2, 'b4');
    INSERT INTO page (board_id, position) VALUES (1, 0), (4, 0);
    INSERT INTO action_list (id) VALUES (1);
    INSERT INTO action (uuid, action_list_id, type, "group", position, settings)
      VALUES ('u1', 1, 'switch-profile', 'system', 0, '{"profileId":2}');
    INSERT INTO event (id, action_list_id, name) VALUES (1, 1, 'go');
    INSERT INTO event_source (event_id, "group", type) VALUES (1, 'clock', 'tick');
  )sql");
  selection->put(domain::Selection{std::nullopt, 1, 1});
  EXPECT_TRUE(fire("clock", "tick"));
  // The switch happens in the background run, so the test waits for the profile to change and then
  // compares the whole selection.
  pools.run(yield_until([&] { return selection->load().profile_id == 2u; }));
  EXPECT_EQ(selection->load(), (domain::Selection{std::nullopt, 2, 4}));
}

}  // namespace
}  // namespace korvel::application::services
