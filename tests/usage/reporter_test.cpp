// The reporter task over a fake collector on 127.0.0.1: what a start queues and stores, the
// switch, the flush threshold, the daily heartbeat, the retry schedule and the exit flush. Ticks are
// stepped by the test and the monotonic clock is moved by hand.
#include "usage/reporter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "usage/reporter_harness.hpp"
#include "support/log/capture.hpp"
#include "test_support/slowdown.hpp"

namespace korvel::usage {
namespace {

using namespace std::chrono_literals;
using domain::AnalyticsRecord;
using domain::UsageEvent;
using domain::UsageEventKind;
using nlohmann::json;
using testing::CollectorAnswer;
using testing::HarnessOptions;
using testing::ReporterHarness;
using testing::settled_record;
using Names = std::vector<std::string>;

// BoardCreated is an event that is queued as itself, not merely counted, so `count` calls put
// `count` events in the queue. The tests use this to stay under or reach the flush threshold of
// 50.
void record_boards(ReporterHarness& run, int count) {
  for (int i = 0; i < count; ++i) run.reporter->record(UsageEvent{UsageEventKind::BoardCreated});
}

// Each row gets a fresh harness, one tick and an exit. Whatever the row, the running version ends
// up stored and no switch-off stays owed, even where analytics is on and the debt is dropped
// without being sent.
TEST(UsageReporterStart, WhatAStartQueuesAndStores) {
  AnalyticsRecord older = settled_record();
  older.last_version = "0.8.0";
  AnalyticsRecord unreadable_day = settled_record();
  unreadable_day.last_heartbeat = "last tuesday";
  AnalyticsRecord owed = settled_record();
  owed.disabled_undelivered = true;
  struct Case {
    std::string name;
    bool enabled;
    std::optional<AnalyticsRecord> stored;
    Names sent;
  };
  // The settled record already holds version 0.9.0 and the heartbeat day 2026-03-09, so each row
  // changes one thing about it. An older version adds app_updated but no heartbeat, because the
  // day is still today's. A day that cannot be parsed is treated as never sent, so the heartbeat
  // goes out.
  const std::vector<Case> cases = {
      {"first start", true, std::nullopt, {"app_started", "app_heartbeat"}},
      {"after an update", true, older, {"app_started", "app_updated"}},
      {"same version, heartbeat sent today", true, settled_record(), {"app_started"}},
      {"unreadable heartbeat day", true, unreadable_day, {"app_started", "app_heartbeat"}},
      {"off, nothing owed", false, settled_record(), {}},
      {"off, switch-off owed", false, owed, {"analytics_disabled"}},
      {"on, switch-off owed", true, owed, {"app_started"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReporterHarness run({.enabled = c.enabled, .stored = c.stored});
    run.start();
    ASSERT_TRUE(run.tick());
    ASSERT_TRUE(run.shutdown());
    // Compared only after the shutdown, when both the tick and the exit flush have had their turn,
    // so an event left over by the first would still show up here.
    EXPECT_EQ(run.collector.event_names(), c.sent);
    auto stored = run.settings->stored();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->last_version, "0.9.0");
    EXPECT_FALSE(stored->disabled_undelivered);
    // With analytics off no heartbeat goes out, so only the rows that are on say anything about
    // the day. In the row with the unreadable day this also shows that the bad text was replaced.
    if (c.enabled) {
      EXPECT_EQ(stored->last_heartbeat, "2026-03-09");
    }
  }
}

// Two set-ups over the same settings stand for two starts of the program. The write count staying
// at 1 shows that the second one read the id back and did not save it again.
TEST(UsageReporterStart, ANewAnalyticsIdIsStoredAtSetUpAndAStoredOneIsKept) {
  boost::asio::thread_pool blocking{1};
  auto settings = std::make_shared<testing::MemorySettings>();
  // The task is never run: the id is stored before it would have been.
  auto first = prepare_usage_reporter("0.9.0", settings, true, blocking.get_executor());
  const std::string id = first.reporter->analytics_id();
  EXPECT_EQ(id.size(), 36u);
  ASSERT_TRUE(settings->stored());
  EXPECT_EQ(settings->stored()->analytics_id, id);
  EXPECT_EQ(settings->writes(), 1);

  auto again = prepare_usage_reporter("0.9.0", settings, true, blocking.get_executor());
  EXPECT_EQ(again.reporter->analytics_id(), id);
  EXPECT_EQ(settings->writes(), 1);
  blocking.join();
}

// The id made at set-up has to live on in memory when its save fails, and the next save has to
// write the full record, id included. Otherwise the following start would make a new id and the
// same installation would count twice.
TEST(UsageReporterStart, ANewIdWhoseFirstSaveFailedIsKeptByTheNextSaveAndAtTheNextStart) {
  support::log::ScopedCapture logs;
  boost::asio::thread_pool runtime{1};
  boost::asio::thread_pool blocking{1};
  auto settings = std::make_shared<testing::MemorySettings>();
  settings->fail_next_writes(1);
  auto first = prepare_usage_reporter("0.9.0", settings, true, blocking.get_executor());
  const std::string id = first.reporter->analytics_id();
  // Proves that the scripted failure hit the set-up's save. Had that save gone through, the checks
  // below would pass without showing anything.
  EXPECT_EQ(settings->stored(), std::nullopt);
  // The window's notice is the first save after it.
  ASSERT_TRUE(boost::asio::co_spawn(runtime, first.reporter->mark_notice_shown(), boost::asio::use_future).get());
  ASSERT_TRUE(settings->stored());
  EXPECT_EQ(settings->stored()->analytics_id, id);
  EXPECT_TRUE(settings->stored()->notice_shown);

  auto again = prepare_usage_reporter("0.9.0", settings, true, blocking.get_executor());
  EXPECT_EQ(again.reporter->analytics_id(), id);
  runtime.join();
  blocking.join();
}

// The stored version has to be read before the start overwrites it, or `from` would already say
// 0.9.0. The order matters too: app_started is event 0 and app_updated is event 1 of the same
// batch.
TEST(UsageReporterStart, AnUpdateNamesBothVersionsAfterTheStart) {
  AnalyticsRecord older = settled_record();
  older.last_version = "0.8.0";
  ReporterHarness run({.stored = older});
  run.start();
  ASSERT_TRUE(run.tick());
  ASSERT_TRUE(run.collector.wait_for_requests(1));
  auto events = run.bodies().at(0)["events"];
  ASSERT_EQ(events.size(), 2u);
  // The running version goes into $set_once, not the 0.8.0 from the record.
  EXPECT_EQ(events[0]["properties"]["$set_once"], (json{{"first_app_version", "0.9.0"}}));
  EXPECT_EQ(events[0]["properties"]["$set"]["os"], "Linux");
  EXPECT_EQ(events[1]["properties"]["from"], "0.8.0");
  EXPECT_EQ(events[1]["properties"]["to"], "0.9.0");
}

// With analytics off, the owed event gets a single attempt at the start. The 500 neither schedules
// a retry nor leaves the flag set, so the next start will not try again.
TEST(UsageReporterStart, AnOwedSwitchOffIsTriedOnceThenGivenUp) {
  AnalyticsRecord owed = settled_record();
  owed.disabled_undelivered = true;
  ReporterHarness run({.enabled = false, .stored = owed});
  run.collector.script({{.status = 500}});
  run.start();
  ASSERT_TRUE(run.collector.wait_for_requests(1));
  // An hour is far past the longest retry delay (300 s), so a retry, had one been scheduled, would
  // be due at the next tick and show up as a second name.
  run.clock->advance(1h);
  ASSERT_TRUE(run.tick());
  ASSERT_TRUE(run.shutdown());
  EXPECT_EQ(run.collector.event_names(), Names{"analytics_disabled"});
  EXPECT_FALSE(run.settings->stored()->disabled_undelivered);
}

TEST(UsageReporter, TheFiftiethQueuedEventFlushesAndFortyNineWait) {
  ReporterHarness run({.stored = settled_record()});
  run.start();
  ASSERT_TRUE(run.tick());  // sends app_started
  ASSERT_TRUE(run.collector.wait_for_requests(1));
  record_boards(run, 49);
  record_boards(run, 1);
  // No tick comes before this wait, so it is the fiftieth event itself that sets off the flush.
  ASSERT_TRUE(run.collector.wait_for_requests(2));
  // Had the 49 gone out on their own, this batch would hold fewer.
  EXPECT_EQ(run.bodies().at(1)["events"].size(), 50u);
  ASSERT_TRUE(run.shutdown());
  // The exit finds an empty queue and makes no request of its own.
  EXPECT_EQ(run.collector.requests().size(), 2u);
}

// Presses, actions, fired events and client connections only raise counters. They travel as totals
// in the heartbeat, which goes out at the first tick on a new day and sets the stored counters
// back to zero.
TEST(UsageReporter, CountingEventsGoOutOnlyInTheDailyHeartbeat) {
  ReporterHarness run({.stored = settled_record(), .known_plugins = {"light-control"}});
  run.start();
  ASSERT_TRUE(run.tick());
  for (const auto& event : std::vector<UsageEvent>{{UsageEventKind::Press},
                                                   {UsageEventKind::Press},
                                                   {UsageEventKind::ActionRun, "linked.a"},
                                                   {UsageEventKind::ActionRun, "linked.b"},
                                                   {UsageEventKind::ActionRun, "light-control.dim"},
                                                   {UsageEventKind::EventFired},
                                                   {UsageEventKind::ClientConnected, "phone"}}) {
    run.reporter->record(event);
  }
  ASSERT_TRUE(run.tick());  // same day: no heartbeat, nothing to send
  EXPECT_EQ(run.collector.event_names(), Names{"app_started"});
  // The inventory is counted for a heartbeat only, so a tick on the same day must not ask for it.
  EXPECT_EQ(run.inventory->counts, 0);

  run.calendar->set(std::chrono::year(2026) / 3 / 10);
  ASSERT_TRUE(run.tick());
  // The second tick falls on the same new day. One inventory count and one app_heartbeat show that
  // the day was marked as done by the first.
  ASSERT_TRUE(run.tick());
  EXPECT_EQ(run.inventory->counts, 1);
  ASSERT_EQ(run.collector.event_names(), (Names{"app_started", "app_heartbeat"}));
  auto heartbeat = run.bodies().at(1)["events"][0]["properties"];
  EXPECT_EQ(heartbeat["presses"], 2);
  // Action ids outside the known plugins are not sent by name: linked.a and linked.b fold into
  // "local", 1 + 1 = 2. light-control is in known_plugins, so its action keeps its full id.
  EXPECT_EQ(heartbeat["actions_run"], (json{{"light-control.dim", 1}, {"local", 2}}));
  EXPECT_EQ(heartbeat["events_fired"], 1);
  EXPECT_EQ(heartbeat["clients_connected"], (json{{"phone", 1}}));
  auto stored = run.settings->stored();
  EXPECT_EQ(stored->last_heartbeat, "2026-03-10");
  EXPECT_EQ(stored->counters, domain::UsageCountersRecord{});

  // Counted after the heartbeat, kept by the exit for the next start.
  run.reporter->record(UsageEvent{UsageEventKind::Press});
  ASSERT_TRUE(run.shutdown());
  EXPECT_EQ(run.settings->stored()->counters.presses, 1u);
}

// Stored totals are the starting point, not something the first heartbeat replaces: 4 stored
// presses and 1 new one give 5, and 2 stored runs of system.delay and 1 new one give 3.
TEST(UsageReporter, AStartGoesOnCountingFromTheStoredCounters) {
  AnalyticsRecord stored = settled_record();
  stored.counters.presses = 4;
  stored.counters.actions_run = {{"system.delay", 2}};
  ReporterHarness run({.stored = stored});
  run.start();
  run.reporter->record(UsageEvent{UsageEventKind::Press});
  run.reporter->record(UsageEvent{UsageEventKind::ActionRun, "system.delay"});
  // Moved before the first tick, so that app_started and the heartbeat leave together in one
  // batch. That is why there is one body and the heartbeat is its event 1.
  run.calendar->set(std::chrono::year(2026) / 3 / 10);
  ASSERT_TRUE(run.tick());
  ASSERT_TRUE(run.shutdown());
  auto bodies = run.bodies();
  ASSERT_EQ(bodies.size(), 1u);
  auto heartbeat = bodies[0]["events"][1]["properties"];
  EXPECT_EQ(heartbeat["presses"], 5);
  EXPECT_EQ(heartbeat["actions_run"], (json{{"system.delay", 3}}));
}

// Switching off drops what is queued and counted and sends analytics_disabled alone. Switching on
// sends analytics_enabled without waiting for a tick or for 50 events.
TEST(UsageReporterSwitch, OffSendsOnlyTheSwitchOffAndOnSendsItsEventAtOnce) {
  ReporterHarness run({.stored = settled_record()});
  run.start();
  ASSERT_TRUE(run.tick());
  ASSERT_TRUE(run.collector.wait_for_requests(1));
  // These three events and the press are still waiting when the switch goes off. No board_created
  // appears in any list below, and the press is missing from the heartbeat at the end.
  record_boards(run, 3);
  run.reporter->record(UsageEvent{UsageEventKind::Press});
  run.reporter->set_enabled(false);
  ASSERT_TRUE(run.collector.wait_for_requests(2));
  EXPECT_EQ(run.collector.event_names(), (Names{"app_started", "analytics_disabled"}));

  // Off: nothing is queued or counted; the same switch again does nothing.
  record_boards(run, 60);
  run.reporter->track_ui_click("board.add-item", "deck-editor");
  run.reporter->record(UsageEvent{UsageEventKind::Press});
  run.reporter->set_enabled(false);
  // The 60 boards above would have passed the flush threshold had they been queued, so an
  // unchanged request count after this tick shows that they were dropped.
  ASSERT_TRUE(run.tick());
  EXPECT_EQ(run.collector.requests().size(), 2u);
  EXPECT_FALSE(run.settings->stored()->disabled_undelivered);

  run.reporter->set_enabled(true);
  ASSERT_TRUE(run.collector.wait_for_requests(3));
  // Repeating the current state adds no second analytics_enabled, as the final list of names
  // shows.
  run.reporter->set_enabled(true);
  run.calendar->set(std::chrono::year(2026) / 3 / 10);
  ASSERT_TRUE(run.tick());
  ASSERT_TRUE(run.shutdown());
  EXPECT_EQ(run.collector.event_names(),
            (Names{"app_started", "analytics_disabled", "analytics_enabled", "app_heartbeat"}));
  // Both presses are gone: the one made before the switch-off was cleared with it, the one made
  // while off was never counted.
  EXPECT_EQ(run.bodies().back()["events"][0]["properties"]["presses"], 0);
}

// A switch-off that got no delivery stays queued, so switching on again appends to it and does not
// cancel it. The collector is then told both changes, in the order they happened.
TEST(UsageReporterSwitch, OnAgainBeforeTheSwitchOffWasDeliveredSendsBoth) {
  ReporterHarness run({.stored = settled_record()});
  // The first answer goes to app_started, the 503 to the switch-off.
  run.collector.script({{.status = 200}, {.status = 503}});
  run.start();
  ASSERT_TRUE(run.tick());
  run.reporter->set_enabled(false);
  ASSERT_TRUE(run.collector.wait_for_requests(2));
  // Read as soon as the request has arrived, so the debt has to be saved before the send begins. A
  // program that dies during the send then still knows at its next start that the switch-off is
  // owed.
  EXPECT_TRUE(run.settings->stored()->disabled_undelivered);
  run.reporter->set_enabled(true);
  ASSERT_TRUE(run.collector.wait_for_requests(3));
  ASSERT_TRUE(run.shutdown());
  auto bodies = run.bodies();
  // The third batch holds the switch-off again and the switch-on. That is why the names below list
  // analytics_disabled twice: once per attempt.
  EXPECT_EQ(bodies[2]["events"].size(), 2u);
  EXPECT_EQ(run.collector.event_names(),
            (Names{"app_started", "analytics_disabled", "analytics_disabled", "analytics_enabled"}));
  EXPECT_FALSE(run.settings->stored()->disabled_undelivered);
}

// A 413 means the same bytes would be refused again, so there is nothing to retry and the debt is
// cleared. A 503 in the same place leaves it standing.
TEST(UsageReporterSwitch, ARefusedSwitchOffCountsAsDelivered) {
  ReporterHarness run({.stored = settled_record()});
  run.collector.script({{.status = 200}, {.status = 413}});
  run.start();
  ASSERT_TRUE(run.tick());
  run.reporter->set_enabled(false);
  ASSERT_TRUE(run.collector.wait_for_requests(2));
  ASSERT_TRUE(run.shutdown());
  EXPECT_FALSE(run.settings->stored()->disabled_undelivered);
}

// A redirect is handled as a failed attempt: the events stay queued and go to the configured
// address again after the first delay of 10 s. The second collector is there to notice if the
// location were followed.
TEST(UsageReporterRetry, ARedirectKeepsTheEventsForTheSameAddress) {
  ReporterHarness run({.stored = settled_record()});
  testing::FakeCollector elsewhere;
  run.collector.script({{.status = 302, .location = elsewhere.url()}});
  run.start();
  ASSERT_TRUE(run.tick());
  ASSERT_TRUE(run.collector.wait_for_requests(1));
  ASSERT_TRUE(run.tick());  // handled only after the answer was seen
  run.clock->advance(10s);
  ASSERT_TRUE(run.tick());
  ASSERT_TRUE(run.collector.wait_for_requests(2));
  ASSERT_TRUE(run.shutdown());
  auto bodies = run.bodies();
  // Equal as whole bodies, so the retry repeats the batch exactly and does not build its events
  // anew.
  EXPECT_EQ(bodies[0], bodies[1]);
  EXPECT_EQ(run.collector.event_names(), (Names{"app_started", "app_started"}));
  EXPECT_TRUE(elsewhere.requests().empty());
}

// The wait after each failure doubles from 10 s up to 160 s, and the next step is held at 300 s,
// not 320 s. One delivery puts it back to 10 s.
TEST(UsageReporterRetry, SixFailuresGiveTheScheduleAndADeliveryResetsIt) {
  ReporterHarness run({.stored = settled_record()});
  // Answers are used up in order: requests 1 to 6 fail, 7 is delivered, and 8 fails to show the
  // schedule starting over.
  std::vector<CollectorAnswer> answers(6, CollectorAnswer{.status = 500});
  answers.push_back({.status = 200});
  answers.push_back({.status = 500});
  run.collector.script(answers);
  run.start();
  ASSERT_TRUE(run.tick());  // failure 1
  ASSERT_TRUE(run.collector.wait_for_requests(1));
  // Before the deadline nothing is sent, not even with 50 and more queued.
  record_boards(run, 60);
  std::size_t sent = 1;
  // Each round checks both sides of the deadline. In the first one nothing is sent 9 s after
  // failure 1, and request 2 goes out at 10 s. After six rounds `sent` is 7.
  for (std::chrono::seconds delay : {10s, 20s, 40s, 80s, 160s, 300s}) {
    SCOPED_TRACE(delay.count());
    run.clock->advance(delay - 1s);
    ASSERT_TRUE(run.tick());
    EXPECT_EQ(run.collector.requests().size(), sent);
    run.clock->advance(1s);
    ASSERT_TRUE(run.tick());
    ++sent;
    ASSERT_TRUE(run.collector.wait_for_requests(sent));
  }
  // Every retry sent the same events again; the seventh attempt was delivered.
  auto bodies = run.bodies();
  // The first attempt carried app_started alone. The 60 boards joined the queue afterwards, so
  // each retry carries 1 + 60 = 61 events.
  EXPECT_EQ(bodies[0]["events"].size(), 1u);
  EXPECT_EQ(bodies[1], bodies[6]);
  EXPECT_EQ(bodies[6]["events"].size(), 61u);
  // A new failure waits 10 s again.
  record_boards(run, 50);
  // No deadline is left after the delivery, so the threshold flushes at once again. This is
  // request 8, the one answered with 500.
  ASSERT_TRUE(run.collector.wait_for_requests(sent + 1));
  ASSERT_TRUE(run.tick());  // handled only after the failure was seen
  run.clock->advance(9s);
  ASSERT_TRUE(run.tick());
  EXPECT_EQ(run.collector.requests().size(), sent + 1);
  run.clock->advance(1s);
  ASSERT_TRUE(run.tick());
  ASSERT_TRUE(run.collector.wait_for_requests(sent + 2));
  ASSERT_TRUE(run.shutdown());
}

// Each of these saves writes and flushes the settings file: none may hold a runtime worker.
TEST(UsageReporterStore, EveryStateSaveRunsOffTheRuntime) {
  AnalyticsRecord older = settled_record();
  older.last_version = "0.8.0";
  ReporterHarness run({.stored = older});
  // Called for each write to tell whether it runs on a thread of the runtime pool. Such writes are
  // what writes_on_forbidden_thread() counts.
  run.settings->watch_writes([&run] { return run.runtime.get_executor().running_in_this_thread(); });
  run.start();
  run.calendar->set(std::chrono::year(2026) / 3 / 10);
  ASSERT_TRUE(run.tick());  // the version, then the heartbeat's day
  run.reporter->set_enabled(false);  // the switch-off owed, then delivered
  // The first request holds the start and the heartbeat, the second the switch-off. Waiting for it
  // keeps the switch-on below from overtaking the send.
  ASSERT_TRUE(run.collector.wait_for_requests(2));
  run.reporter->set_enabled(true);
  run.reporter->record(UsageEvent{UsageEventKind::Press});
  ASSERT_TRUE(run.shutdown());  // the counters
  // Started on the runtime itself, where a save made in place would be caught. The task has
  // already ended by now, so the notice does not depend on it.
  auto marked = boost::asio::co_spawn(run.runtime, run.reporter->mark_notice_shown(), boost::asio::use_future);
  ASSERT_EQ(marked.wait_for(10s), std::future_status::ready);
  // The six are the version, the heartbeat's day, the switch-off owed, the switch-off delivered,
  // the counters and the notice. It is a lower bound, since further saves would do no harm as long
  // as they stay off the runtime.
  EXPECT_GE(run.settings->writes(), 6);
  EXPECT_EQ(run.settings->writes_on_forbidden_thread(), 0);
  auto stored = run.settings->stored();
  EXPECT_EQ(stored->last_version, "0.9.0");
  EXPECT_EQ(stored->last_heartbeat, "2026-03-10");
  EXPECT_FALSE(stored->disabled_undelivered);
  EXPECT_EQ(stored->counters.presses, 1u);
  EXPECT_TRUE(stored->notice_shown);
}

TEST(UsageReporterClicks, AMalformedClickIsLoggedAndNotSent) {
  support::log::ScopedCapture logs;
  ReporterHarness run({.stored = settled_record()});
  run.start();
  // Only the target differs between the two clicks. The first is turned away with one warning that
  // names both of its fields, and the well-formed one after it still gets through.
  run.reporter->track_ui_click("Board.add", "deck-editor");
  run.reporter->track_ui_click("board.add-item", "deck-editor");
  ASSERT_TRUE(run.tick());
  ASSERT_TRUE(run.shutdown());
  auto warnings = logs.find("Ignoring a malformed ui_click", "desktop_lib::adapters::usage");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field("target"), "Board.add");
  EXPECT_EQ(warnings[0].field("page"), "deck-editor");
  ASSERT_EQ(run.collector.event_names(), (Names{"app_started", "ui_click"}));
  EXPECT_EQ(run.bodies()[0]["events"][1]["properties"]["target"], "board.add-item");
  EXPECT_EQ(run.bodies()[0]["events"][1]["properties"]["page"], "deck-editor");
}

// app_started is queued by the start, before the size is reported, yet carries it. The screen
// therefore has to be filled in when the batch is built, not when the event is queued. The report
// must come before the tick, which sends the batch.
TEST(UsageReporterScreen, EventsQueuedBeforeTheScreenIsKnownCarryIt) {
  ReporterHarness run({.stored = settled_record()});
  run.start();
  run.reporter->report_screen(2560, 1440, 2);
  ASSERT_TRUE(run.tick());
  ASSERT_TRUE(run.shutdown());
  EXPECT_EQ(run.bodies().at(0)["events"][0]["properties"]["screen"], "2560x1440@2");
}

// Without a collector address the task still runs through every path that would send: the start,
// more than twice the flush threshold, a click, both switches and a new day.
TEST(UsageReporterNoCollector, AWholeSessionMakesNoRequest) {
  ReporterHarness run({.stored = std::nullopt, .collector = false});
  run.start();
  ASSERT_TRUE(run.tick());
  record_boards(run, 120);
  run.reporter->track_ui_click("board.add-item", "deck-editor");
  run.reporter->set_enabled(false);
  run.reporter->set_enabled(true);
  run.calendar->set(std::chrono::year(2026) / 3 / 10);
  ASSERT_TRUE(run.tick());
  ASSERT_TRUE(run.shutdown());
  EXPECT_TRUE(run.collector.requests().empty());
  // The state goes on being kept although nothing is sent: the heartbeat's day moves forward as
  // usual.
  EXPECT_EQ(run.settings->stored()->last_heartbeat, "2026-03-10");
}

// With no tick and only four events queued, the request comes from the exit flush itself. The
// flush has 300 ms; the 2 s checked below leave room for a slow machine while still ruling out a
// wait for the request's own time-out.
TEST(UsageReporterExit, ASilentCollectorIsGivenUpOnWithinTheLimit) {
  support::log::ScopedCapture logs;
  ReporterHarness run({.stored = settled_record(), .exit_limit = 300ms});
  run.collector.script({{.silent = true}});
  run.start();
  record_boards(run, 3);
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(run.shutdown(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  EXPECT_TRUE(run.ended());
  EXPECT_EQ(logs.find("Usage Analytics gave up sending on exit", "desktop_lib::adapters::usage::reporter").size(), 1u);
}

TEST(UsageReporterExit, ASendUnderWayWhenTheShutdownComesEndsWithinTheLimit) {
  support::log::ScopedCapture logs;
  ReporterHarness run({.stored = settled_record(), .exit_limit = 300ms});
  run.collector.script({{.silent = true}});
  run.start();
  record_boards(run, 49);  // with app_started, 50 queued: a flush that never gets an answer
  // Makes sure the send is under way before the shutdown is asked for. Otherwise the exit flush
  // might make the request, which is the case of the test above.
  ASSERT_TRUE(run.collector.wait_for_requests(1));
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(run.shutdown(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  // Giving up is final: the 50 events are not tried a second time on the way out.
  EXPECT_EQ(run.collector.requests().size(), 1u);
  EXPECT_EQ(logs.find("Usage Analytics gave up sending on exit").size(), 1u);
  // The program's stop joins the blocking pool next: the request given up on must not hold it
  // there until its own time-out (10 s here). Its events stay queued.
  ASSERT_TRUE(run.ended());
  run.blocking.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  EXPECT_EQ(run.state->queue.size(), 50u);
}

// Every thread of the blocking pool busy with work that heeds no exit (slow downloads, a stalled
// disk): what the exit flush hands the pool can only queue behind it, and the flush must not wait
// for it past its limit. Either the save of the counters waits there, or (with analytics switched
// off and the switch-off still owed) the send does.
TEST(UsageReporterExit, WithEveryPoolThreadHeldTheExitFlushStillEndsWithinTheLimit) {
  // `requests` is the total the collector sees, `queued` the events left behind, and `late_writes`
  // the saves that are written only once the pool is free again.
  struct Case {
    std::string name;
    bool switch_off;
    std::size_t requests;
    std::size_t queued;
    int late_writes;
  };
  // First row: app_started is the one request, the three boards stay queued and the counters' save
  // is written late. Second row: app_started and the failed switch-off make two requests, and the
  // switch-off is the one event left, with no save waiting.
  const std::vector<Case> cases = {
      {"the counters' save waits", false, 1, 3, 1},
      {"the owed switch-off's send waits", true, 2, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::log::ScopedCapture logs;
    ReporterHarness run({.stored = settled_record(), .exit_limit = 300ms});
    run.collector.script({{.status = 200}, {.status = 503}});
    run.start();
    ASSERT_TRUE(run.tick());  // sends app_started
    ASSERT_TRUE(run.collector.wait_for_requests(1));
    if (c.switch_off) {
      run.reporter->set_enabled(false);  // its send fails: the switch-off waits for the retry
      ASSERT_TRUE(run.collector.wait_for_requests(2));
      // Handled only after the 503 was seen. The pool must not be held before that, or the row
      // would test a send under way and not one that cannot begin.
      ASSERT_TRUE(run.tick());
    } else {
      record_boards(run, 3);
    }
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Opens once both blockers are running, not just posted. The 2 has to match the threads of the
    // blocking pool: with one thread free, the exit flush would get its work done and the test
    // would show nothing.
    std::latch holding(2);
    for (int i = 0; i < 2; ++i) {
      boost::asio::post(run.blocking, [&holding, released] {
        holding.count_down();
        released.wait();
      });
    }
    holding.wait();
    const int writes_before = run.settings->writes();

    // Kept and checked after the release, so that the two workers are let go whether or not the
    // shutdown was answered.
    const bool answered = run.shutdown(test::slowed(5000ms));
    release.set_value();
    ASSERT_TRUE(answered);
    EXPECT_EQ(logs.find("Usage Analytics gave up sending on exit").size(), 1u);
    ASSERT_TRUE(run.ended());
    // Joined before the counts are read, because a late save is written only during this wait.
    run.blocking.join();
    // A send that had not begun was dropped: nothing more reached the collector, the events stay
    // queued. A save that had to wait was written once the pool came to it.
    EXPECT_EQ(run.collector.requests().size(), c.requests);
    EXPECT_EQ(run.state->queue.size(), c.queued);
    EXPECT_EQ(run.settings->writes(), writes_before + c.late_writes);
  }
}

// The first batch is answered after 150 ms, well after the shutdown is asked for. The exit waits
// for that answer and then sends what was queued meanwhile.
TEST(UsageReporterExit, ASendUnderWayThatAnswersInTimeIsFinishedAndTheRestSent) {
  ReporterHarness run({.stored = settled_record()});
  run.collector.script({{.status = 200, .delay = 150ms}});
  run.start();
  record_boards(run, 49);  // with app_started, 50 queued: a flush
  ASSERT_TRUE(run.collector.wait_for_requests(1));
  // Recorded while the first 50 are on their way, so these two cannot join that batch and have to
  // make up a second one.
  record_boards(run, 2);
  ASSERT_TRUE(run.shutdown());
  ASSERT_EQ(run.collector.requests().size(), 2u);
  EXPECT_EQ(run.bodies()[0]["events"].size(), 50u);
  EXPECT_EQ(run.bodies()[1]["events"].size(), 2u);
}

// The message about giving up belongs to the time limit. A refused connection fails right away,
// and the flush ends with that one failure: a single "not sent" line shows that it was not
// retried.
TEST(UsageReporterExit, ARefusedConnectionEndsTheExitFlushAtOnceWithoutAMessage) {
  support::log::ScopedCapture logs;
  ReporterHarness run({.stored = settled_record(), .refused = true});
  run.start();
  record_boards(run, 3);
  ASSERT_TRUE(run.shutdown(5s));
  EXPECT_FALSE(logs.contains("Usage Analytics gave up sending on exit"));
  EXPECT_EQ(logs.find("Usage Analytics batch not sent", "desktop_lib::adapters::usage::sender").size(), 1u);
}

TEST(UsageReporterExit, TheLastHandleGoneEndsTheTaskAndLaterSendsAreDropped) {
  // However slowly the machine runs, the exit flush has all the time it needs: the deadline's clock
  // stands still.
  ReporterHarness run({.stored = settled_record(), .exit_on_test_clock = true});
  run.start();
  ASSERT_TRUE(run.shutdown());
  ASSERT_TRUE(run.ended());
  // A shutdown asked of an ended task is answered by its reply channel closing.
  EXPECT_TRUE(run.shutdown(2s));
  // Nobody receives any more, so this has to be dropped quietly and neither block nor throw.
  run.reporter->record(UsageEvent{UsageEventKind::BoardCreated});

  ReporterHarness closing({.stored = settled_record(), .exit_on_test_clock = true});
  closing.start();
  record_boards(closing, 2);
  // No shutdown is asked for here: dropping the last handle is the only signal. The task must
  // still flush its queue before ending, so app_started and both boards arrive.
  closing.reporter.reset();
  ASSERT_TRUE(closing.ended());
  EXPECT_EQ(closing.collector.event_names(), (Names{"app_started", "board_created", "board_created"}));
}

// The harness is never started, so reading and marking the notice cannot go through the task's
// channel.
TEST(UsageReporterNotice, ReadAndSetThroughTheStoreWithoutTheTask) {
  ReporterHarness run;
  EXPECT_FALSE(run.reporter->notice_shown());
  auto marked = boost::asio::co_spawn(run.runtime, run.reporter->mark_notice_shown(), boost::asio::use_future);
  ASSERT_EQ(marked.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(marked.get());
  EXPECT_TRUE(run.reporter->notice_shown());
  AnalyticsRecord expected;
  expected.notice_shown = true;
  // Compares the record as a whole, so a save that touched anything besides the notice would fail.
  EXPECT_EQ(run.settings->stored(), expected);
}


// However many counts come while the task is away, they wait as one message ahead of the next
// one, and none is lost.
TEST(UsageReporterCounts, ManyCountsWaitAsOneMessageAheadOfTheNext) {
  // Nothing receives from this channel, which plays the part of a task that is away. The reporter
  // gets null for its last two arguments, since the calls made here only queue messages.
  support::async::Channel<UsageMessage> channel;
  UsageReporter reporter("analytics-1", channel, nullptr, nullptr);
  for (int i = 0; i < 10000; ++i) reporter.record(UsageEvent{UsageEventKind::Press});
  reporter.record(UsageEvent{UsageEventKind::ActionRun, "system.delay"});
  reporter.record(UsageEvent{UsageEventKind::ClientConnected, "phone"});
  reporter.record(UsageEvent{UsageEventKind::BoardCreated});
  reporter.record(UsageEvent{UsageEventKind::EventFired});
  reporter.set_enabled(false);

  std::vector<UsageMessage> waiting;
  while (auto message = channel.try_receive()) waiting.push_back(std::move(*message));
  // One counts message for the 10002 counts before the board, the board, one for the single count
  // after it, and the switch. A later count may not join the first message, because it would then
  // move ahead of the board.
  ASSERT_EQ(waiting.size(), 4u);
  ASSERT_TRUE(std::holds_alternative<CountsMessage>(waiting[0]));
  domain::UsageCountersRecord before_board;
  before_board.presses = 10000;
  before_board.actions_run = {{"system.delay", 1}};
  before_board.clients_connected = {{"phone", 1}};
  EXPECT_EQ(std::get<CountsMessage>(waiting[0]).counts, before_board);
  EXPECT_EQ(std::get<UsageEvent>(waiting[1]).kind, UsageEventKind::BoardCreated);
  ASSERT_TRUE(std::holds_alternative<CountsMessage>(waiting[2]));
  // Holds nothing but the fired event: the totals sent ahead of the board are not repeated.
  domain::UsageCountersRecord before_switch;
  before_switch.events_fired = 1;
  EXPECT_EQ(std::get<CountsMessage>(waiting[2]).counts, before_switch);
  EXPECT_TRUE(std::holds_alternative<SetEnabledMessage>(waiting[3]));
}

// A count made while analytics is off is dropped, one made just after the switch on is kept,
// however late the task gets to the switch.
TEST(UsageReporterCounts, ACountBelongsToTheSwitchStateItWasMadeIn) {
  ReporterHarness run({.enabled = false, .stored = settled_record()});
  run.start();
  ASSERT_TRUE(run.tick());
  run.reporter->record(UsageEvent{UsageEventKind::Press});
  run.reporter->set_enabled(true);
  // Made right after the switch without a tick between, so the task may not have seen the switch
  // yet. The expected 3 leaves out the press made while off; a 4 would mean that one had slipped
  // in.
  for (int i = 0; i < 3; ++i) run.reporter->record(UsageEvent{UsageEventKind::Press});
  run.calendar->set(std::chrono::year(2026) / 3 / 10);
  ASSERT_TRUE(run.tick());
  ASSERT_TRUE(run.shutdown());
  // Looked for in every batch, because the switch-on may leave alone or together with the
  // heartbeat, depending on how fast the task gets to it.
  std::optional<json> heartbeat;
  for (const json& body : run.bodies()) {
    for (const json& event : body["events"]) {
      if (event["event"] == "app_heartbeat") heartbeat = event["properties"];
    }
  }
  ASSERT_TRUE(heartbeat);
  EXPECT_EQ((*heartbeat)["presses"], 3);
}

}  // namespace
}  // namespace korvel::usage
