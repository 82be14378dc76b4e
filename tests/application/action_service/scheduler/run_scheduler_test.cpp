/*
 * Drives RunScheduler with runs built from RunWorld's fakes and checks order, failure and shutdown
 * through the shared journal. The timer's gate holds a run inside its delay, so a test can look at
 * what has and has not happened before letting it go on. The later tests leave the queues out and
 * check the event filter and the payload validation directly, partly through captured log events.
 */
#include "application/action_service/scheduler/run_scheduler.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "application/action_service/run_fakes.hpp"
#include "support/async/spawn.hpp"
#include "support/log/capture.hpp"
#include "test_support/async_run.hpp"

namespace korvel::application::action_service::scheduler {
namespace {

using boost::asio::awaitable;
using domain::Condition;
using domain::ScalarValue;
using domain::Step;
using test_support::run_async;
using test_support::yield_now;
using test_support::runs::RunWorld;
using Lines = std::vector<std::string>;

// The plugin "obs" and event "scene" match the catalog entries of the filter test, which is how
// that payload finds its declarations. The navigator travels with the run because world.deps()
// does not include it.
QueuedRun event_run(const RunWorld& world, std::int32_t event_id, std::vector<Step> steps) {
  QueuedRun run;
  run.steps = std::move(steps);
  run.plugin_id = "obs";
  run.event_type = "scene";
  run.payload = domain::JsonValue::object();
  run.navigator = world.navigator;
  run.event_id = event_id;
  return run;
}

// Waits until the journal holds `count` lines.
awaitable<void> settle(const RunWorld& world, std::size_t count) {
  while (world.journal->all().size() < count) co_await yield_now();
}

// An empty queue means that the run is scheduled outside any queue.
struct Scheduled {
  std::optional<std::int32_t> queue;
  QueuedRun run;
};

// Schedules the runs in order, lets `release` permits through the timer's gate once the journal holds
// `hold` lines, and waits until it holds `total`.
awaitable<void> schedule_all(const RunWorld& world, std::vector<Scheduled> runs, std::size_t hold, int release,
                             std::size_t total) {
  // The scheduler runs on the test's own executor, so the yields below are what give its workers
  // their turns.
  const auto executor = co_await boost::asio::this_coro::executor;
  RunScheduler scheduler(world.deps(executor), executor);
  for (auto& scheduled : runs) {
    const auto result = co_await scheduler.schedule(scheduled.queue, std::move(scheduled.run));
    EXPECT_TRUE(result.has_value());
  }
  co_await settle(world, hold);
  // The extra turns give a run that should be held back the chance to write a line; the check
  // after them would then see more than `hold`.
  for (int i = 0; i < 50; ++i) co_await yield_now();
  EXPECT_EQ(world.journal->all().size(), hold);
  // A test that asks for permits must have set the gate, as it is dereferenced here.
  for (int i = 0; i < release; ++i) world.timer->gate->notify_one();
  co_await settle(world, total);
  // Every run sent is counted done once, whatever became of it.
  co_await scheduler.wait_idle();
  EXPECT_EQ(scheduler.pending_runs(), 0U);
}

TEST(RunScheduler, RunsOfOneQueueFollowEachOtherWhileUnqueuedRunsGoAhead) {
  RunWorld world;
  world.timer->gate = std::make_shared<support::async::Notify>();
  const Step delay = Step::Delay{domain::Duration::from_millis(1000)};
  std::vector<Scheduled> runs;
  runs.push_back({3, event_run(world, 1, {Step::OpenBoard{1, {}}, delay, Step::OpenBoard{2, {}}})});
  runs.push_back({3, event_run(world, 2, {Step::OpenBoard{3, {}}})});
  runs.push_back({std::nullopt, event_run(world, 3, {Step::GoBack{}})});
  // The first run waits in its delay; the unqueued run went ahead, the queued one did not.
  run_async(schedule_all(world, std::move(runs), 3, 1, 5));
  // The first three lines are "open_board 1", the wait of 1000 ms and "go_back". The single permit
  // ends the delay, which adds "open_board 2" and then, from the second run of queue 3,
  // "open_board 3", five in all.
  const Lines lines = world.journal->all();
  ASSERT_EQ(lines.size(), 5U);
  EXPECT_EQ(lines[3], "open_board 2");
  EXPECT_EQ(lines[4], "open_board 3");
  // Counted rather than compared by position, because the unqueued run may come before, between or
  // after the first run's two lines.
  EXPECT_EQ(std::count(lines.begin(), lines.begin() + 3, "go_back"), 1);
}

struct ThrowingResolver final : services::ValueResolver {
  explicit ThrowingResolver(bool standard) : standard(standard) {}
  std::string_view name() const override { return "broken"; }
  awaitable<std::optional<ScalarValue>> resolve(std::optional<std::uint32_t>, const domain::SourceRef&) override {
    if (standard) throw std::runtime_error("resolver broke");
    throw 42;  // not a std::exception
    // Never reached, but it makes the function a coroutine, so the exception appears when the
    // result is awaited and not at the call itself.
    co_return std::nullopt;
  }
  bool standard;
};

TEST(RunScheduler, ARunThatThrowsDoesNotStopItsQueue) {
  // Pairs the resolver's flag with the text expected in the log: what() for a standard exception,
  // a fixed text for anything else.
  const std::pair<bool, const char*> cases[] = {{true, "resolver broke"}, {false, "unknown exception"}};
  for (const auto& [standard, error] : cases) {
    SCOPED_TRACE(error);
    RunWorld world;
    world.resolvers->register_resolver(std::make_shared<ThrowingResolver>(standard));
    // The first run's filter reads a resolver that throws, an exception no step catches.
    QueuedRun bad = event_run(world, 1, {Step::GoBack{}});
    // The group "broken" equals the resolver's name(), so evaluating this predicate calls it.
    bad.filter = Condition{Condition::Predicate{
        domain::SourceRef{"broken", "k", domain::JsonValue::object(), domain::SourceKind::Variable, std::nullopt},
        domain::ComparisonOp::Eq, {1.0}}};
    std::vector<Scheduled> runs;
    runs.push_back({5, std::move(bad)});
    runs.push_back({5, event_run(world, 2, {Step::OpenBoard{9, {}}})});
    world.timer->gate = std::make_shared<support::async::Notify>();
    support::log::ScopedCapture capture;
    run_async(schedule_all(world, std::move(runs), 1, 0, 1));
    // No "go_back" appears, since the filter is read before any step of the bad run, while the
    // second run of queue 5 still takes place.
    EXPECT_EQ(world.journal->all(), (Lines{"open_board 9"}));
    const auto failed = capture.find("Queued event run failed; the queue goes on with its next run");
    ASSERT_EQ(failed.size(), 1U);
    EXPECT_EQ(failed[0].field("error"), error);
  }
}

// Owns the runs but only refers to the scheduler, which must outlive the coroutine.
awaitable<void> schedule_into(RunScheduler& scheduler, std::int32_t queue, std::vector<QueuedRun> runs) {
  for (auto& run : runs) {
    const auto result = co_await scheduler.schedule(queue, std::move(run));
    EXPECT_TRUE(result.has_value());
  }
}

TEST(RunScheduler, RunsOfAWorkerThatIsGoneAreCountedDone) {
  RunWorld world;
  world.timer->gate = std::make_shared<support::async::Notify>();
  // Held by pointer so that the test can destroy the context while the scheduler lives on.
  auto io = std::make_unique<boost::asio::io_context>();
  RunScheduler scheduler(world.deps(io->get_executor()), io->get_executor());
  std::vector<QueuedRun> runs;
  runs.push_back(event_run(world, 1, {Step::Delay{domain::Duration::from_millis(1000)}}));
  runs.push_back(event_run(world, 2, {Step::GoBack{}}));
  runs.push_back(event_run(world, 3, {Step::GoBack{}}));
  support::async::spawn_detached(io->get_executor(), schedule_into(scheduler, 4, std::move(runs)), "schedule");
  // The worker waits in the first run's delay, the other two behind it.
  while (world.journal->all().empty()) ASSERT_EQ(io->run_one(), 1U);
  // Runs whatever is ready without blocking, so the remaining two runs get scheduled. The count of
  // 3 then includes the run that is waiting in its delay.
  io->poll();
  EXPECT_EQ(scheduler.pending_runs(), 3U);

  // The runtime goes away with the worker: its run and the two it never took are all done.
  io.reset();
  EXPECT_EQ(scheduler.pending_runs(), 0U);
  // Only the first run's wait was ever written: destroying the context drops the waiting worker
  // without resuming it, so neither "go_back" happens.
  EXPECT_EQ(world.journal->all(), (Lines{"wait 1000000000ns"}));
}

awaitable<void> filtered_runs(const RunWorld& world) {
  const auto executor = co_await boost::asio::this_coro::executor;
  const auto deps = world.deps(executor);
  const auto live = domain::SourceRef{"obs", "live", domain::JsonValue::object(), domain::SourceKind::Run, "scene"};
  QueuedRun passes = event_run(world, 1, {Step::GoBack{}});
  // Each key but "live" hits a different rule: "5" is text where a number is declared, "extra" is
  // not declared, and null is not a scalar. The second payload holds only "live", so each of the
  // three drops is logged exactly once.
  passes.payload = domain::JsonValue::parse(R"({"live": true, "count": "5", "extra": 1, "name": null})");
  passes.filter = Condition{Condition::Predicate{live, domain::ComparisonOp::Eq, {true}}};
  QueuedRun rejected = event_run(world, 2, {Step::GoBack{}});
  rejected.payload = domain::JsonValue::parse(R"({"live": false})");
  // Must be copied before the first run is moved into execute_queued_run below.
  rejected.filter = passes.filter;
  co_await RunScheduler::execute_queued_run(std::move(passes), deps);
  co_await RunScheduler::execute_queued_run(std::move(rejected), deps);
}

TEST(RunScheduler, TheFilterReadsDeclaredPayloadValuesAndARejectedRunCountsNothing) {
  RunWorld world;
  world.catalog->list.push_back(domain::CatalogPlugin{
      .name = "obs",
      .events = {{.type = "scene",
                  .fields = {{.key = "live", .type = "boolean"},
                             {.key = "count", .type = "number"},
                             {.key = "name", .type = "string"}}}}});
  // Set up before the runs so that it sees what they log.
  support::log::ScopedCapture capture;
  run_async(filtered_runs(world));

  EXPECT_EQ(world.journal->all(), (Lines{"go_back"}));
  // Only the run whose filter passed may record an EventFired; two would mean that the rejected
  // one was counted as well.
  std::size_t fired = 0;
  for (const auto& event : world.usage->events()) fired += event.kind == domain::UsageEventKind::EventFired ? 1 : 0;
  EXPECT_EQ(fired, 1U);
  const auto rejected = capture.find("Event Filter rejected queued run");
  ASSERT_EQ(rejected.size(), 1U);
  EXPECT_EQ(rejected[0].field("event_id"), "2");
  EXPECT_EQ(capture.find("Payload value type disagrees with declaration; dropping").size(), 1U);
  EXPECT_EQ(capture.find("Payload key not declared in event fields[]; dropping").size(), 1U);
  EXPECT_EQ(capture.find("Payload value is non-scalar; dropping").size(), 1U);
}

TEST(ValidateEventPayload, StoresDeclaredScalarsAndIgnoresNonObjects) {
  RunWorld world;
  // Declares "n" twice, as a number and as a string. The test expects the number to be stored and
  // no type mismatch to be logged.
  world.catalog->list.push_back(domain::CatalogPlugin{
      .name = "obs",
      .events = {{.type = "scene", .fields = {{.key = "n", .type = "number"}, {.key = "n", .type = "string"}}}}});
  domain::RunStore store;
  support::log::ScopedCapture capture;
  interpreter::Interpreter::validate_event_payload("obs", "scene", domain::JsonValue::parse(R"({"n": 9007199254740993})"),
                                                   *world.catalog, store);
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the stored value is rounded to
  // 2^53, 9007199254740992.
  EXPECT_EQ(store.get("obs", "scene", "n"), ScalarValue(9007199254740992.0));
  interpreter::Interpreter::validate_event_payload("obs", "scene", domain::JsonValue::array(), *world.catalog, store);
  interpreter::Interpreter::validate_event_payload("obs", "other", domain::JsonValue::object(), *world.catalog, store);
  // The one event comes from "other", which the catalog does not declare. The total also shows
  // that the array payload and the doubled key logged nothing.
  EXPECT_EQ(capture.events().size(), 1U);
  EXPECT_EQ(capture.find("Event has no field declarations; dropping all payload values").size(), 1U);
}

}  // namespace
}  // namespace korvel::application::action_service::scheduler
